# Splits one sample directory file with a native header_splitter and with a cross-built one run
# through an emulator, and fails unless both leave the same files and print the same lines (the
# Windows build ends its lines with CR LF) with the same exit statuses. A second run in each
# folder must refuse alike, since the first piece now exists.
# Called with NATIVE_SPLITTER, NATIVE_MAKE_SAMPLE, SPLITTER, EMULATOR ("|"-separated) and DIR.
foreach(tool IN ITEMS NATIVE_SPLITTER NATIVE_MAKE_SAMPLE)
  if(NOT EXISTS "${${tool}}")
    message("no native build: ${${tool}} is missing; build the default preset first")
    return()
  endif()
endforeach()
string(REPLACE "|" ";" emulator "${EMULATOR}")

file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}/native" "${DIR}/cross")
execute_process(COMMAND "${NATIVE_MAKE_SAMPLE}" "${DIR}/native/PFHDIR.PFH" 1000
                COMMAND_ERROR_IS_FATAL ANY)
file(COPY "${DIR}/native/PFHDIR.PFH" DESTINATION "${DIR}/cross")
file(WRITE "${DIR}/answer.txt" "y")

set(failed FALSE)
foreach(round IN ITEMS first second)
  execute_process(COMMAND "${NATIVE_SPLITTER}" WORKING_DIRECTORY "${DIR}/native"
                  INPUT_FILE "${DIR}/answer.txt" OUTPUT_VARIABLE native_out
                  RESULT_VARIABLE native_status)
  execute_process(COMMAND ${emulator} "${SPLITTER}" WORKING_DIRECTORY "${DIR}/cross"
                  INPUT_FILE "${DIR}/answer.txt" OUTPUT_VARIABLE cross_out
                  RESULT_VARIABLE cross_status)
  string(REPLACE "\r\n" "\n" cross_lines "${cross_out}")
  if(NOT native_status STREQUAL cross_status)
    message(SEND_ERROR "${round} run: exit status ${native_status} native, ${cross_status} cross-built")
    set(failed TRUE)
  endif()
  if(NOT native_out STREQUAL cross_lines)
    message(SEND_ERROR "${round} run prints other lines.\nNative:\n${native_out}\nCross-built:\n${cross_lines}")
    set(failed TRUE)
  endif()
  if(round STREQUAL first)
    set(first_out "${native_out}")
    set(first_status ${native_status})
  endif()
endforeach()

file(GLOB native_files RELATIVE "${DIR}/native" "${DIR}/native/*")
file(GLOB cross_files RELATIVE "${DIR}/cross" "${DIR}/cross/*")
list(SORT native_files)
list(SORT cross_files)
if(NOT native_files STREQUAL cross_files)
  message(SEND_ERROR "other files.\nNative: ${native_files}\nCross-built: ${cross_files}")
  set(failed TRUE)
endif()
list(LENGTH native_files count)
foreach(name IN LISTS native_files)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${DIR}/native/${name}"
                          "${DIR}/cross/${name}"
                  RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(SEND_ERROR "${name} differs")
    set(failed TRUE)
  endif()
endforeach()
if(count LESS 3 OR NOT first_status EQUAL 0)
  message(SEND_ERROR "the sample did not split into several pieces (status ${first_status}, files ${native_files})")
  set(failed TRUE)
endif()
if(failed)
  message(FATAL_ERROR "the cross-built header_splitter differs from the native one")
endif()
message("Both builds wrote the same ${count} files and printed the same lines:\n${first_out}")
file(REMOVE_RECURSE "${DIR}")
