# SPDX-License-Identifier: MIT
# What t0225-selfcheck needs of the unit, from its dynamic section and
# version needs: the libraries NEEDED exactly, no symbol version above the
# floor, no __libc_start_main (whose only versions in a C library of today
# are above every floor), nothing of a C++ run-time.
#   cmake -DPROGRAM=... -DREADELF=... "-DNEEDED=libdl.so.2;libc.so.6" [-DMAX_GLIBC=2.4]
#         -P check_program.cmake
function(run out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed: ${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(failures "")
run(dynamic ${READELF} -d ${PROGRAM})
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]]*\\]" lines "${dynamic}")
set(needed "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE ".*\\[([^]]*)\\].*" "\\1" lib "${line}")
  list(APPEND needed ${lib})
endforeach()
if(NOT needed STREQUAL NEEDED)
  string(APPEND failures "NEEDED is '${needed}', expected '${NEEDED}'\n")
endif()

run(versions ${READELF} -V -W ${PROGRAM})
string(REGEX MATCHALL "Name: GLIBC_[0-9.]+" names "${versions}")
set(highest 0)
foreach(name IN LISTS names)
  string(REGEX REPLACE "Name: GLIBC_" "" v "${name}")
  if(v VERSION_GREATER highest)
    set(highest ${v})
  endif()
  if(DEFINED MAX_GLIBC AND v VERSION_GREATER MAX_GLIBC)
    string(APPEND failures "needs GLIBC_${v}, newer than GLIBC_${MAX_GLIBC}\n")
  endif()
endforeach()

run(symbols ${READELF} --dyn-syms -W ${PROGRAM})
foreach(bad IN ITEMS __libc_start_main _ZN _ZS _Zd _Zn __cxa_ _Unwind_ __gxx_ __stack_chk_fail)
  string(FIND "${symbols}" " ${bad}" at)
  if(at GREATER_EQUAL 0)
    string(REGEX MATCH " ${bad}[^ \n]*" sym "${symbols}")
    string(APPEND failures "imports${sym}\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${PROGRAM}:\n${failures}")
endif()
message(STATUS "${PROGRAM}: needs ${needed}, at most GLIBC_${highest}")
