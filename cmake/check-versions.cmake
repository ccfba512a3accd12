# Fails unless every place that states the release gives the project's version: `pfh --version`,
# the newest numbered section of CHANGELOG.md, the upstream part of the Debian version (1.0.0 of
# 1.0.0-1) and, where pkg-config is found, the pkg-config file of the build.
# Called with VERSION, PFH, SOURCE_DIR, PC_DIR and PKG_CONFIG (empty when missing).
cmake_minimum_required(VERSION 3.25)
set(found "")

execute_process(COMMAND "${PFH}" --version OUTPUT_VARIABLE out RESULT_VARIABLE status)
string(STRIP "${out}" out)
list(APPEND found "pfh --version: '${out}'")
if(NOT status EQUAL 0 OR NOT out STREQUAL "pfh ${VERSION}")
  set(wrong TRUE)
endif()

file(STRINGS "${SOURCE_DIR}/CHANGELOG.md" sections REGEX "^## [0-9]")
list(GET sections 0 newest)
string(REGEX REPLACE "^## ([^ ]+).*" "\\1" newest "${newest}")
list(APPEND found "CHANGELOG.md: '${newest}'")
if(NOT newest STREQUAL VERSION)
  set(wrong TRUE)
endif()

file(STRINGS "${SOURCE_DIR}/debian/changelog" entry LIMIT_COUNT 1)
string(REGEX REPLACE "^pfh \\(([^)]*)\\).*" "\\1" debian "${entry}")
string(REGEX REPLACE "-[^-]*$" "" upstream "${debian}")
list(APPEND found "debian/changelog: '${debian}'")
if(NOT upstream STREQUAL VERSION)
  set(wrong TRUE)
endif()

if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} "${PC_DIR}")
  execute_process(COMMAND "${PKG_CONFIG}" --modversion pfh OUTPUT_VARIABLE pc
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  list(APPEND found "pkg-config: '${pc}'")
  if(NOT status EQUAL 0 OR NOT pc STREQUAL VERSION)
    set(wrong TRUE)
  endif()
endif()

list(JOIN found "\n  " found)
if(wrong)
  message(FATAL_ERROR "the version is ${VERSION}, but:\n  ${found}")
endif()
message("all give ${VERSION}:\n  ${found}")
