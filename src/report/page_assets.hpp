// The page's style sheet and script, compiled in from page.css and page.js.
#pragma once

#include <string>

namespace report_html {

std::string page_style();
std::string page_script();

}  // namespace report_html
