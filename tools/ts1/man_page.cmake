# Writes OUT, the manual page of PROGRAM, with help2man: the name and
# commands from "ts1 --help", each command's whole help as a section.
set(sections "[name]\nts1 \\- scan protein sequences with the window network\n")
foreach(command scan plan merge train evaluate)
  execute_process(COMMAND ${PROGRAM} ${command} --help OUTPUT_VARIABLE help RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "ts1 ${command} --help failed")
  endif()
  # The help goes in unfilled, line by line; roff takes a
  # leading dot or quote as a request and a backslash as an escape.
  string(REPLACE "\\" "\\e" help "${help}")
  string(REGEX REPLACE "\n([.'])" "\n\\\\&\\1" help "${help}")
  string(APPEND sections "\n[${command} command]\n.nf\n${help}\n.fi\n")
endforeach()
get_filename_component(dir ${OUT} DIRECTORY)
set(include ${dir}/ts1-man-include.txt)
file(WRITE ${include} "${sections}")
execute_process(COMMAND ${HELP2MAN} --no-info --section=1 --include=${include} --output=${OUT} ${PROGRAM}
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "help2man failed")
endif()
