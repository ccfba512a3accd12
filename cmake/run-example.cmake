# Runs an example on a generated directory file with junk before and between its headers, so
# that skipped runs show, and fails unless it exits with status 0. When PFH_COMMAND is given,
# `pfh verify` must then find the new file's header in agreement with the file. The output is
# echoed for the test's PASS_REGULAR_EXPRESSION.
# Called with EXAMPLE, MAKE_SAMPLE, DIR and optionally PFH_COMMAND and EMULATOR ("|"-separated).
string(REPLACE "|" ";" emulator "${EMULATOR}")
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")
execute_process(COMMAND ${emulator} "${MAKE_SAMPLE}" "${DIR}/sample.pfh" 3
                COMMAND_ERROR_IS_FATAL ANY)
file(WRITE "${DIR}/junk.txt" "not a header\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E cat "${DIR}/junk.txt" "${DIR}/sample.pfh"
                        "${DIR}/junk.txt" "${DIR}/sample.pfh"
                OUTPUT_FILE "${DIR}/PFHDIR.PFH" COMMAND_ERROR_IS_FATAL ANY)

execute_process(COMMAND ${emulator} "${EXAMPLE}" "${DIR}/PFHDIR.PFH" "${DIR}/NEW.PFH"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
message("${out}${err}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${EXAMPLE} ended with status ${status}")
endif()
if(PFH_COMMAND)
  execute_process(COMMAND ${emulator} "${PFH_COMMAND}" verify "${DIR}/NEW.PFH"
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "pfh verify finds the repaired header wrong (status ${status}):\n${out}${err}")
  endif()
endif()
file(REMOVE_RECURSE "${DIR}")
