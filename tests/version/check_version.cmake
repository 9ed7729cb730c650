# Checks that every place which repeats the release's version gives VERSION:
# the first line of debian/changelog, the newest entry of CHANGELOG.md, the
# "version:" of CITATION.cff, and TS1 --version (when TS1 is given).
set(failures "")
macro(expect what actual)
  if(NOT "${actual}" STREQUAL "${VERSION}")
    string(APPEND failures "${what} gives '${actual}', not ${VERSION}\n")
  endif()
endmacro()

file(STRINGS ${SOURCE}/debian/changelog first LIMIT_COUNT 1)
# A native package: its version is the release's, with no Debian revision.
string(REGEX MATCH "^testingshift1 \\(([^)]+)\\)" _ "${first}")
expect("debian/changelog" "${CMAKE_MATCH_1}")

file(STRINGS ${SOURCE}/CHANGELOG.md entries REGEX "^## ")
list(GET entries 0 newest)
string(REGEX MATCH "^## ([0-9.]+)" _ "${newest}")
expect("CHANGELOG.md's newest entry" "${CMAKE_MATCH_1}")

file(STRINGS ${SOURCE}/CITATION.cff cff_version REGEX "^version:")
string(REGEX MATCH "^version: \"?([^\"]+)\"?$" _ "${cff_version}")
expect("CITATION.cff" "${CMAKE_MATCH_1}")

if(TS1)
  execute_process(COMMAND ${TS1} --version OUTPUT_VARIABLE line RESULT_VARIABLE failed)
  string(REGEX MATCH "^ts1 ([^ ]+) " _ "${line}")
  expect("ts1 --version" "${CMAKE_MATCH_1}")
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "version ${VERSION} everywhere")
