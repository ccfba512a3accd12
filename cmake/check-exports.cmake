# Fails unless the shared library exports, unmangled, every function and object that the public
# headers mark PFH_EXPORT, and nothing with a C++ name.
# It carries the version in its name (libpfh.so.1.0.0) beside its link for the major one.
# Given SYMBOLS (debian/libpfh1.symbols), the names it exports are those the file lists, so that
# a change of the interface is seen here rather than only when the Debian packages are built.
# Called with NM, LIBRARY, VERSION, SOVERSION, HEADERS ("|"-separated paths) and SYMBOLS.
cmake_minimum_required(VERSION 3.25)
get_filename_component(library_dir "${LIBRARY}" DIRECTORY)
get_filename_component(library_name "${LIBRARY}" NAME)
if(NOT library_name MATCHES "\\.so\\.${VERSION}$" OR
   NOT EXISTS "${library_dir}/libpfh.so.${SOVERSION}")
  message(FATAL_ERROR "${LIBRARY} is not named libpfh.so.${VERSION} beside libpfh.so.${SOVERSION}")
endif()

string(REPLACE "|" ";" headers "${HEADERS}")
set(declared "")
foreach(header IN LISTS headers)
  file(READ "${header}" text)
  # An open bracket in a list element would join it with the next: arrays are told by "(" too.
  string(REPLACE "[" "(" text "${text}")
  string(REGEX MATCHALL "PFH_EXPORT[^;{]*[ *]pfh_[a-z0-9_]+ *\\(" marked "${text}")
  foreach(declaration IN LISTS marked)
    string(REGEX REPLACE ".*[ *](pfh_[a-z0-9_]+) *\\($" "\\1" name "${declaration}")
    list(APPEND declared ${name})
  endforeach()
endforeach()
list(LENGTH declared count)
if(count EQUAL 0)
  message(FATAL_ERROR "no PFH_EXPORT declarations found in ${headers}")
endif()

execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}" OUTPUT_VARIABLE symbols
                COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(exported "")
set(mangled "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND exported ${name})
  if(name MATCHES "^_Z")
    list(APPEND mangled ${name})
  endif()
endforeach()

set(missing "")
foreach(name IN LISTS declared)
  if(NOT name IN_LIST exported)
    list(APPEND missing ${name})
  endif()
endforeach()
if(missing OR mangled)
  message(FATAL_ERROR "${LIBRARY}:\nnot exported: ${missing}\nexported with a C++ name: ${mangled}")
endif()

if(SYMBOLS)
  file(STRINGS "${SYMBOLS}" entries REGEX "^ [^ ]+@Base ")
  set(listed "")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^ ([^ ]+)@Base .*" "\\1" name "${entry}")
    list(APPEND listed ${name})
  endforeach()
  set(unlisted "")
  foreach(name IN LISTS exported)
    if(NOT name IN_LIST listed)
      list(APPEND unlisted " ${name}@Base VERSION")
    endif()
  endforeach()
  set(gone "")
  foreach(name IN LISTS listed)
    if(NOT name IN_LIST exported)
      list(APPEND gone ${name})
    endif()
  endforeach()
  if(unlisted OR gone)
    list(JOIN unlisted "\n" unlisted)
    message(FATAL_ERROR "${SYMBOLS} does not list what ${LIBRARY} exports, and the Debian "
            "build would fail.\nAdd the new names, VERSION being the release that brings "
            "them:\n${unlisted}\nNo longer exported, which breaks callers and needs a new "
            "soname: ${gone}")
  endif()
endif()
message("${LIBRARY} exports all ${count} public names unmangled")
