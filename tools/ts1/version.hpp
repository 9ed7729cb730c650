// The program's version and the source revision it was built from.
#pragma once

#include <string>

namespace ts1_cli {

// "ts1 VERSION (source revision REVISION)" and a line feed.
std::string version_text();

}  // namespace ts1_cli
