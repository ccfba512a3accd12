# Installs the project into a scratch prefix, checks that only the public headers went into it,
# then builds the examples there as an outside project would, once through find_package(pfh) and
# once through pkg-config, and runs each on a generated directory file: every build must print
# the same lines.
# Called with BUILD_DIR, CONFIG, DIR, BINDIR, LIBDIR, INCLUDEDIR, MANDIR, DATAROOTDIR, EXAMPLES
# (the examples' folder), MAKE_SAMPLE, VERSION, GENERATOR, MAKE_PROGRAM, C_COMPILER,
# CXX_COMPILER, COMPILER_ID, PKG_CONFIG (empty when missing), and "|"-separated PUBLIC_HEADERS
# (names), INTERNAL_FILES (names of pfh/src's files) and FLAGS (added to every compile and link).
cmake_minimum_required(VERSION 3.25)
foreach(list IN ITEMS PUBLIC_HEADERS INTERNAL_FILES FLAGS)
  string(REPLACE "|" ";" ${list} "${${list}}")
endforeach()
set(prefix "${DIR}/prefix")
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")

execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --config "${CONFIG}"
                        --prefix "${prefix}"
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

# The installed headers are exactly the public ones; nothing of pfh/src is anywhere.
file(GLOB_RECURSE installed RELATIVE "${prefix}/${INCLUDEDIR}" "${prefix}/${INCLUDEDIR}/*")
set(expected "")
foreach(name IN LISTS PUBLIC_HEADERS)
  list(APPEND expected "pfh/${name}")
endforeach()
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed headers: ${installed}\nexpected: ${expected}")
endif()
file(GLOB_RECURSE everything RELATIVE "${prefix}" "${prefix}/*")
foreach(path IN LISTS everything)
  get_filename_component(name "${path}" NAME)
  if(name IN_LIST INTERNAL_FILES)
    message(FATAL_ERROR "an internal file was installed: ${path}")
  endif()
endforeach()

# The installed commands start without help from the environment: a shared library is found
# through their run path, relative to where they are.
foreach(command IN ITEMS pfh header_splitter)
  if(EXISTS "${prefix}/${BINDIR}/${command}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH
                            "${prefix}/${BINDIR}/${command}" --version
                    INPUT_FILE /dev/null OUTPUT_VARIABLE out ERROR_VARIABLE out
                    RESULT_VARIABLE status)
    if(command STREQUAL "pfh" AND NOT (status EQUAL 0 AND out STREQUAL "pfh ${VERSION}\n"))
      message(FATAL_ERROR "the installed pfh --version: status ${status}:\n${out}")
    elseif(out MATCHES "error while loading shared libraries")
      message(FATAL_ERROR "the installed ${command} does not start:\n${out}")
    endif()
  endif()
endforeach()

# With the commands come their manual pages and pfh's bash completion, where man and
# bash-completion look for them.
if(EXISTS "${prefix}/${BINDIR}/pfh")
  foreach(path IN ITEMS "${MANDIR}/man1/pfh.1" "${MANDIR}/man1/header_splitter.1"
                        "${DATAROOTDIR}/bash-completion/completions/pfh")
    if(NOT EXISTS "${prefix}/${path}")
      message(FATAL_ERROR "not installed: ${path}")
    endif()
  endforeach()
endif()

set(runs "")
# Runs one built example the way the in-tree tests do, in its own folder.
function(run_example label program)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${prefix}/${LIBDIR}"
                          ${CMAKE_COMMAND} -DEXAMPLE=${program} -DMAKE_SAMPLE=${MAKE_SAMPLE}
                          -DDIR=${DIR}/run-${label} -P ${CMAKE_CURRENT_LIST_DIR}/run-example.cmake
                  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT out MATCHES "6 headers, 2 skipped runs.*repair: success")
    message(FATAL_ERROR "${label}: status ${status}:\n${out}")
  endif()
  set(out_${label} "${out}" PARENT_SCOPE)
  set(runs ${runs} ${label} PARENT_SCOPE)
endfunction()

# find_package(pfh) from the scratch prefix and nowhere else, in a C and C++ project and in a
# C-only one.
string(REPLACE ";" " " flags "${FLAGS}")
foreach(languages IN ITEMS "C;CXX" "C")
  string(REPLACE ";" "-" tag "cmake-${languages}")
  set(consumer "${DIR}/${tag}")
  execute_process(COMMAND ${CMAKE_COMMAND} -S "${EXAMPLES}/consumer" -B "${consumer}"
                          -G "${GENERATOR}" -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
                          -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
                          -DCMAKE_BUILD_TYPE=${CONFIG} -DCMAKE_PREFIX_PATH=${prefix}
                          "-DCONSUMER_LANGUAGES=${languages}" "-DCMAKE_C_FLAGS=${flags}"
                          "-DCMAKE_CXX_FLAGS=${flags}" "-DCMAKE_EXE_LINKER_FLAGS=${flags}"
                  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the find_package consumer (${languages}) does not configure:\n${out}")
  endif()
  file(STRINGS "${consumer}/CMakeCache.txt" found REGEX "^pfh_DIR:")
  if(NOT found STREQUAL "pfh_DIR:PATH=${prefix}/${LIBDIR}/cmake/pfh")
    message(FATAL_ERROR "find_package(pfh) found another pfh: ${found}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build "${consumer}" --config "${CONFIG}"
                  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the find_package consumer (${languages}) does not build:\n${out}")
  endif()
  set(programs list_and_repair)
  if(languages MATCHES "CXX")
    list(APPEND programs list_and_repair_cpp)
  endif()
  foreach(name IN LISTS programs)
    file(GLOB program "${consumer}/${name}" "${consumer}/${name}.exe"
         "${consumer}/${CONFIG}/${name}.exe")
    run_example(${tag}-${name} "${program}")
  endforeach()
endforeach()

# pkg-config, with the compilers called directly as a makefile would.
if(NOT PKG_CONFIG)
  message("pkg-config half skipped: pkg-config is missing")
elseif(NOT COMPILER_ID MATCHES "GNU|Clang")
  message("pkg-config half skipped: ${COMPILER_ID} takes other options")
else()
  set(ENV{PKG_CONFIG_PATH} "${prefix}/${LIBDIR}/pkgconfig")
  execute_process(COMMAND "${PKG_CONFIG}" --modversion pfh OUTPUT_VARIABLE found
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  if(NOT found STREQUAL VERSION)
    message(FATAL_ERROR "pkg-config gives version ${found}, not ${VERSION}")
  endif()
  execute_process(COMMAND "${PKG_CONFIG}" --cflags --libs pfh OUTPUT_VARIABLE pc
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(pc UNIX_COMMAND "${pc}")
  foreach(language IN ITEMS c cpp)
    if(language STREQUAL c)
      set(compile "${C_COMPILER}" -std=c11)
    else()
      set(compile "${CXX_COMPILER}" -std=c++20)
    endif()
    set(program "${DIR}/pkg-config-${language}")
    execute_process(COMMAND ${compile} ${FLAGS} "${EXAMPLES}/list_and_repair.${language}"
                            -o "${program}" ${pc}
                    OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "the ${language} example does not build with `pkg-config --cflags "
                          "--libs pfh` (${pc}):\n${out}")
    endif()
    run_example(pkg-config-${language} "${program}")
  endforeach()
endif()

list(GET runs 0 first)
foreach(label IN LISTS runs)
  if(NOT out_${label} STREQUAL out_${first})
    message(FATAL_ERROR "${label} prints other lines than ${first}:\n${out_${label}}\n"
                        "${first}:\n${out_${first}}")
  endif()
endforeach()
message("installed headers: ${installed}\nbuilt and ran: ${runs}\n${out_${first}}")
file(REMOVE_RECURSE "${DIR}")
