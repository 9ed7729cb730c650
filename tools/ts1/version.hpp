// The program's version and the source revision it was built from.
#pragma once

#include <string>

namespace ts1_cli {

// "ts1 VERSION (source revision REVISION)" and a line feed.
std::string version_text();
// The same without the line feed, as a manifest records it.
std::string version_line();

}  // namespace ts1_cli
