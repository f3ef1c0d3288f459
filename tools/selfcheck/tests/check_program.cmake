# SPDX-License-Identifier: MIT
# What t0225-selfcheck needs of the unit, from its dynamic section and
# version needs: the libraries NEEDED exactly, no symbol version above the
# floor, no __libc_start_main (whose only versions in a C library of today
# are above every floor), nothing of a C++ run-time.
#   cmake -DPROGRAM=... -DREADELF=... "-DNEEDED=libdl.so.2;libc.so.6" [-DMAX_GLIBC=2.4]
#         -P check_program.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../../cmake/elf_checks.cmake)

set(failures "")
elf_needed(needed ${READELF} ${PROGRAM})
if(NOT needed STREQUAL NEEDED)
  string(APPEND failures "NEEDED is '${needed}', expected '${NEEDED}'\n")
endif()

elf_version_needs(names ${READELF} ${PROGRAM})
glibc_versions(versions ${names})
highest_version(highest ${versions})
foreach(v IN LISTS versions)
  if(DEFINED MAX_GLIBC)
    version_above(above ${MAX_GLIBC} ${v})
    if(above)
      string(APPEND failures "needs GLIBC_${v}, newer than GLIBC_${MAX_GLIBC}\n")
    endif()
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
