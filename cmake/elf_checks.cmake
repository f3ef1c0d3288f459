# SPDX-License-Identifier: MIT
# What the checks of a shipped ELF file (tests/check_library.cmake,
# tests/check_loader.cmake, tools/selfcheck/tests/check_program.cmake) read
# of it, for cmake -P scripts: include(${CMAKE_CURRENT_LIST_DIR}/...).
#   run(<out> <command>...)                 the command's output; fails the
#                                           script if it exits non-zero
#   elf_needed(<out> <readelf> <file>)      the NEEDED entries, in order
#   elf_version_needs(<out> <readelf> <file>)
#                                           every version name of the version
#                                           needs section (GLIBC_2.4,
#                                           GLIBC_ABI_DT_RELR, GCC_3.5, ...)
#   glibc_version(<out> <name>)             2.4 for GLIBC_2.4; empty for a name
#                                           that is no numbered glibc version
#   glibc_versions(<out> <name>...)         the numbered glibc versions among
#                                           the names, in their order
#   highest_version(<out> <version>...)     the newest of them; 0 for none
#   version_above(<out> <floor> <version>)  TRUE if version is newer than floor

include_guard(GLOBAL)

function(run out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed: ${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(elf_needed out readelf file)
  run(dynamic ${readelf} -d ${file})
  string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]]*\\]" lines "${dynamic}")
  set(needed "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ".*\\[([^]]*)\\].*" "\\1" lib "${line}")
    list(APPEND needed ${lib})
  endforeach()
  set(${out} "${needed}" PARENT_SCOPE)
endfunction()

function(elf_version_needs out readelf file)
  run(versions ${readelf} -V -W ${file})
  set(names "")
  string(FIND "${versions}" "Version needs section" at)
  if(at GREATER -1)
    string(SUBSTRING "${versions}" ${at} -1 needs)
    string(FIND "${needs}" "\nVersion " end)
    if(end GREATER 0)
      string(SUBSTRING "${needs}" 0 ${end} needs)
    endif()
    string(REGEX MATCHALL "Name: [^ \t\n]+" lines "${needs}")
    foreach(line IN LISTS lines)
      string(REPLACE "Name: " "" name "${line}")
      list(APPEND names ${name})
    endforeach()
  endif()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

function(glibc_version out name)
  if(name MATCHES "^GLIBC_([0-9]+(\\.[0-9]+)*)$")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

function(glibc_versions out)
  set(versions "")
  foreach(name IN LISTS ARGN)
    glibc_version(v "${name}")
    if(NOT v STREQUAL "")
      list(APPEND versions ${v})
    endif()
  endforeach()
  set(${out} "${versions}" PARENT_SCOPE)
endfunction()

function(highest_version out)
  set(highest 0)
  foreach(v IN LISTS ARGN)
    if(v VERSION_GREATER highest)
      set(highest ${v})
    endif()
  endforeach()
  set(${out} ${highest} PARENT_SCOPE)
endfunction()

function(version_above out floor version)
  if(version VERSION_GREATER floor)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()
