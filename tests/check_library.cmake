# SPDX-License-Identifier: MIT
# Checks the shipped library's interface to the unit: what it needs at run
# time and what it exports.
#   cmake -DLIBRARY=... -DREADELF=... -DNM=... -DEXPORTS=a,b [-DMAX_GLIBC=2.4] [-DLIBC_ONLY=OFF]
#         [-DALSO_NEEDED=ld-linux.so.3] [-DABSENT=f,g] -P check_library.cmake
# ABSENT names functions the library must not hold at all, exported or
# local, by their demangled names without arguments (codec::Data_Open): the
# code no entry point reaches. It reads the symbol table of the library as
# built, which must list the entry points.
# LIBC_ONLY=OFF is for instrumented builds, which link the sanitizer's
# run-time libraries: the C library must then be among the NEEDED entries,
# not the only one. ALSO_NEEDED names the C library's dynamic loader where
# a distribution's flags bind a symbol of it (a stack protector's canary,
# __stack_chk_guard, lives in ld-linux.so.3 on ARM). Exports and imports
# are checked the same either way.

cmake_policy(SET CMP0057 NEW)  # if(IN_LIST)

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/elf_checks.cmake)

set(failures "")

# Run-time dependencies: the C library and nothing else.
elf_needed(needed ${READELF} ${LIBRARY})
if(NOT DEFINED LIBC_ONLY OR LIBC_ONLY)
  set(allowed libc.so.6 ${ALSO_NEEDED})
  set(others ${needed})
  list(REMOVE_ITEM others ${allowed})
  if(NOT "libc.so.6" IN_LIST needed OR others)
    string(APPEND failures "NEEDED is '${needed}', expected only libc.so.6\n")
  endif()
elseif(NOT "libc.so.6" IN_LIST needed)
  string(APPEND failures "NEEDED is '${needed}', without libc.so.6\n")
endif()

# Exported symbols: exactly the entry points.
run(defined ${NM} -D --defined-only ${LIBRARY})
set(exported "")
string(REPLACE "\n" ";" defined_lines "${defined}")
foreach(line IN LISTS defined_lines)
  if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
    set(sym "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "@.*" "" sym "${sym}")
    list(APPEND exported ${sym})
  endif()
endforeach()
list(SORT exported)
string(REPLACE "," ";" expected "${EXPORTS}")
list(SORT expected)
if(NOT exported STREQUAL expected)
  string(APPEND failures "exports are '${exported}', expected '${expected}'\n")
endif()

# Functions no entry point reaches: not in the library.
if(DEFINED ABSENT)
  run(symbols ${NM} -C --defined-only ${LIBRARY})
  string(REPLACE "," ";" first_export "${EXPORTS}")
  list(GET first_export 0 first_export)
  if(NOT symbols MATCHES " ${first_export}\n")
    string(APPEND failures "no symbol table: ${first_export} is not listed\n")
  endif()
  string(REPLACE "," ";" absent "${ABSENT}")
  foreach(name IN LISTS absent)
    string(REGEX REPLACE "([][^$.*+?()|\\])" "\\\\\\1" pattern "${name}")
    if(symbols MATCHES " ${pattern}(\\(|\n)")
      string(APPEND failures "holds ${name}, which no entry point reaches\n")
    endif()
  endforeach()
endif()

# Imports: no allocation, nothing from a C++ runtime, and no glibc symbol
# version newer than the unit's.
run(undefined ${NM} -D --undefined-only ${LIBRARY})
string(REPLACE "\n" ";" undefined_lines "${undefined}")
set(versions "")
foreach(line IN LISTS undefined_lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    continue()
  endif()
  string(REGEX REPLACE "^[A-Za-z] " "" sym "${line}")
  string(REGEX REPLACE "@.*" "" name "${sym}")
  # Allocation: the malloc family, the C functions that return malloc'ed
  # memory, raw memory from the kernel, and C++ new and delete.
  if(name MATCHES "^(malloc|calloc|realloc|reallocarray|free|aligned_alloc|posix_memalign|memalign|valloc|pvalloc|strdup|strndup|asprintf|vasprintf|mmap|mmap64|sbrk|brk|_Znw.*|_Zna.*|_Zdl.*|_Zda.*|__cxa_.*|_Unwind_.*|__gxx_.*)$"
     AND NOT name STREQUAL "__cxa_finalize")
    string(APPEND failures "imports ${sym}\n")
  endif()
  if(sym MATCHES "@GLIBC_([0-9.]+)")
    set(v ${CMAKE_MATCH_1})
    list(APPEND versions ${v})
    if(DEFINED MAX_GLIBC)
      version_above(above ${MAX_GLIBC} ${v})
      if(above)
        string(APPEND failures "imports ${sym}, newer than GLIBC_${MAX_GLIBC}\n")
      endif()
    endif()
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${LIBRARY}:\n${failures}")
endif()
highest_version(highest ${versions})
message(STATUS "${LIBRARY}: needs ${needed}, at most GLIBC_${highest}; exports ${exported}")
