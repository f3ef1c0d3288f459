# SPDX-License-Identifier: MIT
# Runs a check that must fail, and fails unless it does and its output names
# every expected finding.
#   cmake -DCHECK=script.cmake -DARGS=-Da=1|-Db=2 -DEXPECT=x|y -P expect_rejection.cmake
string(REPLACE "|" ";" args "${ARGS}")
string(REPLACE "|" ";" expected "${EXPECT}")
execute_process(COMMAND ${CMAKE_COMMAND} ${args} -P ${CHECK} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
set(text "${out}${err}")
if(rc EQUAL 0)
  message(FATAL_ERROR "${CHECK} accepted what it must reject:\n${text}")
endif()
set(missing "")
foreach(e IN LISTS expected)
  string(FIND "${text}" "${e}" at)
  if(at EQUAL -1)
    string(APPEND missing "  ${e}\n")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "${CHECK} failed without naming:\n${missing}its output:\n${text}")
endif()
message(STATUS "rejected as expected:\n${text}")
