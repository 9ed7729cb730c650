# Writes OUT, the manual page of PROGRAM, with help2man from the program's
# --help. The companion tools have no --version, so the release's version
# is given (VERSION) and NAME_LINE is the page's one-line description.
execute_process(COMMAND ${HELP2MAN} --no-info --section=1 "--name=${NAME_LINE}"
                        "--version-string=${VERSION}" --output=${OUT} ${PROGRAM}
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "help2man failed for ${PROGRAM}")
endif()
