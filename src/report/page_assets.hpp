// The page's style sheet and script, compiled in from page.css and page.js.
#pragma once

#include <string>

namespace ts1::report {

std::string page_style();
std::string page_script();

}  // namespace ts1::report
