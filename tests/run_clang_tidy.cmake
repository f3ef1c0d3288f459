# SPDX-License-Identifier: MIT
# Runs clang-tidy (the project's .clang-tidy) over the given sources with
# the build's compile commands, minus the g++-only options clang does not
# know. Fails on any finding.
#   cmake -DCLANG_TIDY=... -DBUILD_DIR=... -DSOURCES=a.cpp|b.cpp -P run_clang_tidy.cmake
string(REPLACE "|" ";" sources "${SOURCES}")
if(NOT EXISTS "${BUILD_DIR}/compile_commands.json")
  message(FATAL_ERROR "${BUILD_DIR}/compile_commands.json is missing: configure with CMAKE_EXPORT_COMPILE_COMMANDS ON")
endif()
file(READ "${BUILD_DIR}/compile_commands.json" commands)
string(REGEX REPLACE " -fcallgraph-info=[a-z,]*" "" commands "${commands}")
set(db "${BUILD_DIR}/clang-tidy")
file(WRITE "${db}/compile_commands.json" "${commands}")
execute_process(COMMAND ${CLANG_TIDY} -p ${db} --quiet ${sources} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "clang-tidy reported findings (exit ${rc})")
endif()
