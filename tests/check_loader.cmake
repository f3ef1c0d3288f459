# SPDX-License-Identifier: MIT
# Checks that the shipped library asks nothing of the unit's dynamic loader
# that the oldest C library of its target lacks:
#   cmake -DLIBRARY=... -DREADELF=... -DABI=armhf|armel|mipsel|i386|amd64 -DMAX_GLIBC=2.4
#         -P check_loader.cmake
# ABI names the target's float ABI and ELF header flags as Debian's
# architecture of that name has them. Fails, naming each finding, on:
#   - no DT_HASH: glibc before 2.5, and uClibc-ng built without GNU hash
#     support, look symbols up only through it and find none without it;
#   - DT_RELR (glibc 2.36), STB_GNU_UNIQUE symbols (2.11), STT_GNU_IFUNC
#     symbols or IRELATIVE relocations (glibc 2.10 on x86, later elsewhere);
#   - a PT_TLS segment: thread-local storage in a dlopen'ed library is a
#     loader feature that old and small C libraries lack or get wrong;
#   - DT_TEXTREL: the loader must write the code pages, which hardened
#     kernels and loaders refuse;
#   - an executable stack, asked for by PT_GNU_STACK with X or by its
#     absence: glibc then makes every thread's stack of the host executable,
#     or refuses the dlopen;
#   - DT_RPATH or DT_RUNPATH: a search path of the build machine's;
#   - a needed symbol version above GLIBC_<MAX_GLIBC>, or one that is no
#     numbered glibc version;
#   - ELF header flags (and on MIPS the FP ABI of .MIPS.abiflags) other than
#     the target's: the loader refuses a library of the other float ABI.

cmake_policy(SET CMP0057 NEW)  # if(IN_LIST)

foreach(v LIBRARY READELF ABI MAX_GLIBC)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "check_loader.cmake needs -D${v}=...")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/elf_checks.cmake)
macro(readelf out)
  run(${out} ${READELF} ${ARGN} ${LIBRARY})
endmacro()

set(failures "")
macro(fail text)
  string(APPEND failures "  ${text}\n")
endmacro()

# The dynamic section, tag by tag.
readelf(dynamic -dW)
set(tags "")
string(REGEX MATCHALL "\\(([A-Za-z0-9_]+)\\)[ \t]+([^\n]*)" entries "${dynamic}")
foreach(entry IN LISTS entries)
  string(REGEX MATCH "^\\(([A-Za-z0-9_]+)\\)[ \t]+(.*)$" _ "${entry}")
  set(tag ${CMAKE_MATCH_1})
  set(value "${CMAKE_MATCH_2}")
  list(APPEND tags ${tag})
  if(tag STREQUAL "FLAGS" AND value MATCHES "TEXTREL")
    fail("DT_FLAGS has TEXTREL: relocations in the code pages")
  elseif(tag STREQUAL "RPATH" OR tag STREQUAL "RUNPATH")
    string(REGEX REPLACE "^[^[]*\\[(.*)\\][ \t]*$" "\\1" path "${value}")
    fail("DT_${tag} ${path}: a library search path of the build's")
  endif()
endforeach()
if(NOT "HASH" IN_LIST tags)
  set(have "")
  foreach(t IN ITEMS GNU_HASH MIPS_XHASH)
    if(t IN_LIST tags)
      string(APPEND have " DT_${t}")
    endif()
  endforeach()
  fail("no DT_HASH (hash tables:${have}): a loader without GNU hash support finds no symbol")
endif()
foreach(t IN ITEMS RELR RELRSZ RELRENT)
  if(t IN_LIST tags)
    fail("DT_${t}: packed relative relocations, read only from glibc 2.36")
    break()
  endif()
endforeach()
if("TEXTREL" IN_LIST tags)
  fail("DT_TEXTREL: relocations in the code pages")
endif()

# Program headers: thread-local storage and the stack.
readelf(segments -lW)
if(segments MATCHES "\n[ \t]+TLS[ \t]")
  fail("PT_TLS: thread-local storage")
endif()
if(segments MATCHES "\n[ \t]+GNU_STACK[ \t]+0x[0-9a-f]+ 0x[0-9a-f]+ 0x[0-9a-f]+ 0x[0-9a-f]+ 0x[0-9a-f]+ ([RWE ]+) ")
  string(STRIP "${CMAKE_MATCH_1}" stack_flags)
  if(stack_flags MATCHES "E")
    fail("executable stack: PT_GNU_STACK is ${stack_flags}")
  endif()
else()
  fail("executable stack: no PT_GNU_STACK, so the loader assumes one")
endif()

# Symbols of the dynamic and the full symbol table, and IRELATIVE
# relocations, which an IFUNC of local binding leaves without a symbol.
readelf(symbols -sW)
string(REGEX MATCHALL "\n[ \t]*[0-9]+: [0-9a-f]+[ \t]+[0-9a-fx]+ [A-Z_]+[ \t]+[A-Z_]+[ \t]+[A-Z_]+[ \t]+[A-Z0-9_]+[ \t]+[^\n]+"
       symbol_lines "${symbols}")
set(seen "")
foreach(line IN LISTS symbol_lines)
  string(REGEX MATCH ": [0-9a-f]+[ \t]+[0-9a-fx]+ ([A-Z_]+)[ \t]+([A-Z_]+)[ \t]+[A-Z_]+[ \t]+[A-Z0-9_]+[ \t]+([^\n]+)"
         _ "${line}")
  set(type ${CMAKE_MATCH_1})
  set(bind ${CMAKE_MATCH_2})
  set(name "${CMAKE_MATCH_3}")
  if(bind STREQUAL "UNIQUE" AND NOT "unique ${name}" IN_LIST seen)
    list(APPEND seen "unique ${name}")
    fail("STB_GNU_UNIQUE symbol ${name}")
  endif()
  if(type STREQUAL "IFUNC" AND NOT "ifunc ${name}" IN_LIST seen)
    list(APPEND seen "ifunc ${name}")
    fail("STT_GNU_IFUNC symbol ${name}")
  endif()
endforeach()
# Where readelf has no name for the GNU types (MIPS), type 10, STT_LOOS, is
# STT_GNU_IFUNC and binding 10, STB_LOOS, is STB_GNU_UNIQUE.
string(REGEX MATCHALL "<OS specific>: 10[ \t]+[A-Z_]+[ \t]+[A-Z_]+[ \t]+[A-Z0-9_]+[ \t]+[^\n]+" os_types
       "${symbols}")
foreach(line IN LISTS os_types)
  string(REGEX REPLACE ".*[ \t]([^ \t]+)$" "\\1" name "${line}")
  if(NOT "ifunc ${name}" IN_LIST seen)
    list(APPEND seen "ifunc ${name}")
    fail("STT_GNU_IFUNC symbol ${name}")
  endif()
endforeach()
string(REGEX MATCHALL "\n[ \t]*[0-9]+: [0-9a-f]+[ \t]+[0-9a-fx]+ [A-Z_]+[ \t]+<OS specific>: 10[ \t][^\n]+"
       os_binds "${symbols}")
foreach(line IN LISTS os_binds)
  string(REGEX REPLACE ".*[ \t]([^ \t]+)$" "\\1" name "${line}")
  if(NOT "unique ${name}" IN_LIST seen)
    list(APPEND seen "unique ${name}")
    fail("STB_GNU_UNIQUE symbol ${name}")
  endif()
endforeach()
readelf(relocations -rW)
if(relocations MATCHES "R_[A-Z0-9]+_IRELATIVE")
  fail("STT_GNU_IFUNC: ${CMAKE_MATCH_0} relocations")
endif()

# Symbol versions the library needs.
elf_version_needs(names ${READELF} ${LIBRARY})
foreach(n IN LISTS names)
  glibc_version(v ${n})
  if(v STREQUAL "")
    fail("needs ${n}, no numbered glibc version of the floor GLIBC_${MAX_GLIBC}")
  else()
    version_above(above ${MAX_GLIBC} ${v})
    if(above)
      fail("needs ${n}, above the floor GLIBC_${MAX_GLIBC}")
    endif()
  endif()
endforeach()

# The ELF header's flags, by the target's ABI.
readelf(header -hW)
if(NOT header MATCHES "Flags:[ \t]+(0x[0-9a-f]+)([^\n]*)")
  message(FATAL_ERROR "${LIBRARY}: no Flags in readelf -h")
endif()
set(flags_text "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
math(EXPR flags "${CMAKE_MATCH_1}")
if(ABI STREQUAL "armhf" OR ABI STREQUAL "armel")
  # EF_ARM_EABI_VER5 in the top byte; EF_ARM_ABI_FLOAT_HARD (0x400) or
  # EF_ARM_ABI_FLOAT_SOFT (0x200), exactly one of them.
  math(EXPR eabi "${flags} & 0xff000000")
  math(EXPR float_bits "${flags} & 0x600")
  if(ABI STREQUAL "armhf")
    set(want_float 0x400)
    set(want_text "hard-float")
  else()
    set(want_float 0x200)
    set(want_text "soft-float")
  endif()
  if(NOT eabi EQUAL 0x05000000 OR NOT float_bits EQUAL want_float)
    fail("e_flags ${flags_text}: ${ABI} needs Version5 EABI, ${want_text} ABI")
  endif()
elseif(ABI STREQUAL "mipsel")
  # o32 (EF_MIPS_ABI_O32), at most MIPS32 release 2 (EF_MIPS_ARCH), no
  # 64-bit FPU registers (EF_MIPS_FP64), the legacy NaN encoding (no
  # EF_MIPS_NAN2008), no microMIPS; and the FP ABI of .MIPS.abiflags hard
  # float, double precision or FPXX, as Debian's mipsel builds.
  math(EXPR arch "${flags} & 0xf0000000")
  math(EXPR abi_bits "${flags} & 0x0000f000")
  math(EXPR bad_bits "${flags} & 0x02000600")
  if(NOT (arch EQUAL 0 OR arch EQUAL 0x10000000 OR arch EQUAL 0x50000000 OR arch EQUAL 0x70000000)
     OR NOT abi_bits EQUAL 0x1000 OR NOT bad_bits EQUAL 0)
    fail("e_flags ${flags_text}: mipsel needs o32, at most mips32r2, no fp64, nan2008 or microMIPS")
  endif()
  readelf(attributes -AW)
  if(NOT attributes MATCHES "\nFP ABI: ([^\n]*)")
    fail("no FP ABI in .MIPS.abiflags")
  else()
    set(fp_abi "${CMAKE_MATCH_1}")
    if(NOT fp_abi MATCHES "^Hard float \\((double precision|32-bit CPU, Any FPU)\\)$")
      fail("FP ABI '${fp_abi}': mipsel needs hard float, double precision or FPXX")
    endif()
  endif()
elseif(ABI STREQUAL "i386" OR ABI STREQUAL "amd64")
  if(NOT flags EQUAL 0)
    fail("e_flags ${flags_text}: ${ABI} defines no flags")
  endif()
else()
  message(FATAL_ERROR "check_loader.cmake: unknown ABI '${ABI}'")
endif()

if(failures)
  message(FATAL_ERROR "${LIBRARY}: not loadable by every loader of the floor:\n${failures}")
endif()
set(hash_tables "")
foreach(t IN ITEMS HASH GNU_HASH MIPS_XHASH)
  if(t IN_LIST tags)
    list(APPEND hash_tables DT_${t})
  endif()
endforeach()
list(JOIN hash_tables ", " hash_tables)
message(STATUS "${LIBRARY}: ${hash_tables}; e_flags ${flags_text}; versions up to GLIBC_${MAX_GLIBC}")
