# Runs header_splitter on a generated sample in a scratch folder, shows the pieces it wrote and
# lists the first piece with pfh. Called by the `demo` target with SPLITTER, PFH, MAKE_SAMPLE and
# DIR set.
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")
execute_process(COMMAND "${MAKE_SAMPLE}" "${DIR}/PFHDIR.PFH" 300 COMMAND_ERROR_IS_FATAL ANY)
file(SIZE "${DIR}/PFHDIR.PFH" input_size)
message("Sample directory file: ${DIR}/PFHDIR.PFH (${input_size} bytes)")
file(WRITE "${DIR}/answer.txt" "y")
execute_process(COMMAND "${SPLITTER}" WORKING_DIRECTORY "${DIR}" INPUT_FILE "${DIR}/answer.txt"
                RESULT_VARIABLE status)
file(REMOVE "${DIR}/answer.txt")
message("header_splitter ended with status ${status}; the pieces:")
file(GLOB pieces RELATIVE "${DIR}" "${DIR}/KW__*.PFH")
list(SORT pieces)
foreach(piece IN LISTS pieces)
  file(SIZE "${DIR}/${piece}" size)
  message("  ${piece}  ${size} bytes")
endforeach()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "header_splitter failed")
endif()
message("\n$ pfh list KW__0000.PFH")
execute_process(COMMAND "${PFH}" list KW__0000.PFH WORKING_DIRECTORY "${DIR}"
                COMMAND_ERROR_IS_FATAL ANY)
