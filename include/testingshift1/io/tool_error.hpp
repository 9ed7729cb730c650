// The library's one error under the names the tools gave it.
#pragma once

#include "testingshift1/error.hpp"

namespace tools {

using tool_error = ts1::error;
using ts1::with_reason;

}  // namespace tools
