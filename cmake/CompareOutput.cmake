# Runs PROGRAM (through EMULATOR when set: a command line, words separated by
# spaces) and compares its standard output, byte for byte, with the file
# GOLDEN.  Fails on a non-zero exit as well.
separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
execute_process(COMMAND ${emulator} ${PROGRAM}
  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} exited with ${status}\n${errors}")
endif()
string(REPLACE "\r\n" "\n" output "${output}")
file(READ ${GOLDEN} expected)
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "output of ${PROGRAM} differs from ${GOLDEN}:\n${output}")
endif()
message(STATUS "output matches ${GOLDEN}")
