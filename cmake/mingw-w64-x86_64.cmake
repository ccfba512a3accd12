# Cross-compiles for 64-bit Windows with MinGW-w64 (the POSIX-threads flavour, which std::thread
# and GoogleTest need). Programs are linked statically so that they need no MinGW DLLs, and run
# through Wine where it is installed (by wine-runner.sh), so that CTest can run the tests here.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PFH_MINGW_PREFIX x86_64-w64-mingw32)
find_program(CMAKE_CXX_COMPILER NAMES ${PFH_MINGW_PREFIX}-g++-posix ${PFH_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${PFH_MINGW_PREFIX}-gcc-posix ${PFH_MINGW_PREFIX}-gcc)
find_program(CMAKE_RC_COMPILER NAMES ${PFH_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PFH_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Debian's wine64 package installs its loader outside PATH; the wine package adds the wrapper.
# The runner starts a program again when Wine did not start it at all.
find_program(PFH_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CACHE)
if(PFH_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR sh ${CMAKE_CURRENT_LIST_DIR}/wine-runner.sh ${PFH_WINE})
endif()
