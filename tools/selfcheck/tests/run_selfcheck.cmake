# SPDX-License-Identifier: MIT
# Runs t0225-selfcheck and checks its exit code and output.
#   cmake -DPROGRAM=... [-DEMULATOR=a|b|c] [-DLIBRARY=path] [-DBESIDE=library]
#         -DRC=n ["-DEXPECT=regex|regex"] [-DGOLDEN=file] [-DFAULT=name]
#         [-DELF_HEADER=hex] [-DARGUMENTS=a|b] -DWORK=dir -P run_selfcheck.cmake
# GOLDEN: the whole output (standard output, then standard error) must be
# that file's text, once the parts that name the build are put back as
# placeholders: the program's own first line "t0225-selfcheck <BUILD>", the
# LIBRARY path "<LIBRARY>", the identification line's text "<IDENT>" and
# this build's Debian architecture (ARCH) "<ARCH>". FAULT: the fault the
# faulty driver puts in (T0225_FAULT). ELF_HEADER: the bytes, in hex, of a
# file written to WORK/header.so and checked as the LIBRARY. ARGUMENTS: the
# command line, in place of LIBRARY.
# BESIDE: copy the program and that library into WORK and run it there
# without an argument, as from an unpacked bundle. ALONE: the program copied
# into WORK without a library, run without an argument. EMPTY_ARGUMENT: run
# with "" as its one argument.
foreach(v PROGRAM RC WORK)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "run_selfcheck.cmake needs -D${v}=...")
  endif()
endforeach()
string(REPLACE "|" ";" emulator "${EMULATOR}")
string(REPLACE "|" ";" expect "${EXPECT}")
string(REPLACE "|" ";" arguments "${ARGUMENTS}")
if(DEFINED FAULT)
  set(emulator ${CMAKE_COMMAND} -E env T0225_FAULT=${FAULT} ${emulator})
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(program ${PROGRAM})
set(args "")
if(DEFINED ELF_HEADER)
  # Written with printf's octal escapes: a CMake string holds no NUL.
  string(LENGTH "${ELF_HEADER}" hex_len)
  set(octal "")
  math(EXPR last "${hex_len} - 1")
  foreach(i RANGE 0 ${last} 2)
    string(SUBSTRING "${ELF_HEADER}" ${i} 2 byte)
    math(EXPR b "0x${byte}")
    math(EXPR d0 "${b} / 64")
    math(EXPR d1 "${b} / 8 % 8")
    math(EXPR d2 "${b} % 8")
    string(APPEND octal "\\${d0}${d1}${d2}")
  endforeach()
  set(LIBRARY ${WORK}/header.so)
  execute_process(COMMAND printf "${octal}" OUTPUT_FILE ${LIBRARY} RESULT_VARIABLE printf_rc)
  file(SIZE ${LIBRARY} size)
  math(EXPR want "${hex_len} / 2")
  if(NOT printf_rc EQUAL 0 OR NOT size EQUAL want)
    message(FATAL_ERROR "writing ${LIBRARY}: printf exit ${printf_rc}, ${size} bytes of ${want}")
  endif()
endif()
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
if(DEFINED ARGUMENTS)
  set(args ${arguments})
endif()

if(EMPTY_ARGUMENT)
  execute_process(COMMAND ${emulator} ${program} "" WORKING_DIRECTORY ${WORK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
else()
  execute_process(COMMAND ${emulator} ${program} ${args} WORKING_DIRECTORY ${WORK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
endif()
message("${out}${err}")
# EXPECT is matched against standard output, then standard error.
set(out "${out}${err}")
set(failures "")
if(NOT rc STREQUAL RC)
  string(APPEND failures "exit code ${rc}, expected ${RC}\n")
endif()
foreach(re IN LISTS expect)
  if(NOT out MATCHES "${re}")
    string(APPEND failures "no line matches '${re}'\n")
  endif()
endforeach()
if(DEFINED GOLDEN)
  set(text "${out}")
  if(DEFINED LIBRARY)
    string(REPLACE "${LIBRARY}" "<LIBRARY>" text "${text}")
  endif()
  string(REGEX REPLACE "^t0225-selfcheck [^\n]*" "t0225-selfcheck <BUILD>" text "${text}")
  string(REGEX REPLACE "\nidentification: [^\n]*" "\nidentification: <IDENT>" text "${text}")
  if(DEFINED ARCH)
    string(REPLACE "names ${ARCH}" "names <ARCH>" text "${text}")
    string(REPLACE "name ${ARCH}" "name <ARCH>" text "${text}")
  endif()
  set(golden "")
  if(EXISTS ${GOLDEN})
    file(READ ${GOLDEN} golden)
  endif()
  if(NOT text STREQUAL golden)
    file(WRITE ${WORK}/output.txt "${text}")
    execute_process(COMMAND diff -u ${GOLDEN} ${WORK}/output.txt OUTPUT_VARIABLE diff)
    string(APPEND failures "the output differs from ${GOLDEN} (- golden, + output):\n${diff}")
  endif()
endif()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
file(REMOVE_RECURSE ${WORK})
