# Runs PROGRAM (through EMULATOR when set), which crashes on purpose, and
# passes when it ends with a failing status within SECONDS seconds.
execute_process(COMMAND ${EMULATOR} ${PROGRAM} TIMEOUT ${SECONDS}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(status STREQUAL "0")
  message(FATAL_ERROR "${PROGRAM} crashed, yet its status says success:\n${output}")
elseif(status MATCHES "timeout")
  message(FATAL_ERROR "${PROGRAM} crashed and had not ended after ${SECONDS} s:\n${output}")
endif()
message(STATUS "the crash ended the program with: ${status}")
