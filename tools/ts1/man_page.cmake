# Writes OUT, the manual page of PROGRAM, with help2man: the name and
# commands from "ts1 --help", the scan command's whole help as a section.
execute_process(COMMAND ${PROGRAM} scan --help OUTPUT_VARIABLE scan_help RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "ts1 scan --help failed")
endif()
# The help goes in unfilled, line by line; roff takes a
# leading dot or quote as a request and a backslash as an escape.
string(REPLACE "\\" "\\e" scan_help "${scan_help}")
string(REGEX REPLACE "\n([.'])" "\n\\\\&\\1" scan_help "${scan_help}")
get_filename_component(dir ${OUT} DIRECTORY)
set(include ${dir}/ts1-man-include.txt)
file(WRITE ${include} "[name]\nts1 \\- scan protein sequences with the window network\n\n[scan command]\n.nf\n${scan_help}\n.fi\n")
execute_process(COMMAND ${HELP2MAN} --no-info --section=1 --include=${include} --output=${OUT} ${PROGRAM}
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "help2man failed")
endif()
