# SPDX-License-Identifier: MIT
# Runs t0225-selfcheck and checks its exit code and output.
#   cmake -DPROGRAM=... [-DEMULATOR=a|b|c] [-DLIBRARY=path] [-DBESIDE=library]
#         -DRC=n "-DEXPECT=regex|regex" -DWORK=dir -P run_selfcheck.cmake
# BESIDE: copy the program and that library into WORK and run it there
# without an argument, as from an unpacked bundle. ALONE: the program copied
# into WORK without a library, run without an argument. EMPTY_ARGUMENT: run
# with "" as its one argument.
foreach(v PROGRAM RC EXPECT WORK)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "run_selfcheck.cmake needs -D${v}=...")
  endif()
endforeach()
string(REPLACE "|" ";" emulator "${EMULATOR}")
string(REPLACE "|" ";" expect "${EXPECT}")

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(program ${PROGRAM})
set(args "")
if(DEFINED BESIDE)
  file(COPY ${PROGRAM} DESTINATION ${WORK})
  file(COPY_FILE ${BESIDE} ${WORK}/libtemperature0225.so)
  get_filename_component(name ${PROGRAM} NAME)
  set(program ${WORK}/${name})
elseif(ALONE)
  file(COPY ${PROGRAM} DESTINATION ${WORK})
  get_filename_component(name ${PROGRAM} NAME)
  set(program ${WORK}/${name})
elseif(DEFINED LIBRARY)
  set(args ${LIBRARY})
endif()

if(EMPTY_ARGUMENT)
  execute_process(COMMAND ${emulator} ${program} "" WORKING_DIRECTORY ${WORK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(out "${out}${err}")
else()
  execute_process(COMMAND ${emulator} ${program} ${args} WORKING_DIRECTORY ${WORK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
endif()
message("${out}${err}")
set(failures "")
if(NOT rc STREQUAL RC)
  string(APPEND failures "exit code ${rc}, expected ${RC}\n")
endif()
foreach(re IN LISTS expect)
  if(NOT out MATCHES "${re}")
    string(APPEND failures "no line matches '${re}'\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
file(REMOVE_RECURSE ${WORK})
