# Writes OUT, a C++ source that defines page_style() and page_script() from
# the files STYLE and SCRIPT. The script's "@name@" marks stay as they are:
# the page writer fills in the run's constants (fill_constants in
# html_page.hpp). The text goes in as raw string literals of at
# most 16000 bytes each, under the length every compiler accepts.
function(raw_pieces file out_var)
  file(READ ${file} text)
  string(FIND "${text}" ")ts1asset\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} contains the raw string delimiter )ts1asset\"")
  endif()
  string(LENGTH "${text}" n)
  set(pieces "")
  set(pos 0)
  while(pos LESS n)
    string(SUBSTRING "${text}" ${pos} 16000 piece)
    string(APPEND pieces "    out += R\"ts1asset(${piece})ts1asset\";\n")
    math(EXPR pos "${pos} + 16000")
  endwhile()
  set(${out_var} "${pieces}" PARENT_SCOPE)
endfunction()

raw_pieces(${STYLE} style_pieces)
raw_pieces(${SCRIPT} script_pieces)
set(source "// Generated from page.css and page.js by embed_assets.cmake; do not edit.
#include \"page_assets.hpp\"

namespace ts1::report {

std::string page_style() {
    std::string out;
${style_pieces}    return out;
}

std::string page_script() {
    std::string out;
${script_pieces}    return out;
}

}  // namespace ts1::report
")
file(WRITE ${OUT} "${source}")
