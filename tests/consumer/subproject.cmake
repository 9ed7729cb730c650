# Configures the consumer project PROJECT in BUILD with testingShift1's
# SOURCE as a subfolder of its own, with the compiler CXX and no build
# type, and checks that it configures (the targets found by their package
# names) and that testingShift1 left the project's build type as it was.
file(REMOVE_RECURSE ${BUILD})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${PROJECT} -B ${BUILD} -DTS1_SOURCE_DIR=${SOURCE}
                        -DCMAKE_CXX_COMPILER=${CXX}
                OUTPUT_FILE ${BUILD}-configure.log ERROR_VARIABLE errors RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the project does not configure with testingShift1 as a subfolder:\n${errors}")
endif()
file(STRINGS ${BUILD}/CMakeCache.txt build_type REGEX "^CMAKE_BUILD_TYPE:")
if(NOT build_type MATCHES "^CMAKE_BUILD_TYPE:[A-Z]*=$")
  message(FATAL_ERROR "testingShift1 set the enclosing project's build type: ${build_type}")
endif()
message(STATUS "the consumer project configures with testingShift1 as a subfolder")
