# SPDX-License-Identifier: MIT
# cmake --install into a prefix of the test's own, as a user without root
# installs into ~/.local; then the installed host-sim runs with nothing but
# the installation: it finds the driver in ../lib and sensor-sim beside it.
# What is installed is stripped, and the Wireshark dissector and the sigrok
# decoder come along.
#   cmake -DBUILD_DIR=<build> -DPREFIX=<prefix> -P install_test.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}${err}")
endif()
foreach(program host-sim sensor-sim frame-tool)
  if(NOT EXISTS ${PREFIX}/bin/${program})
    message(FATAL_ERROR "${PREFIX}/bin/${program} not installed:\n${out}")
  endif()
endforeach()
file(GLOB_RECURSE driver ${PREFIX}/lib*/libtemperature0225.so)
if(NOT driver)
  message(FATAL_ERROR "the driver was not installed under ${PREFIX}/lib:\n${out}")
endif()
# Stripped: no symbol table and no debug information left in what is
# installed (their section names stand in the section header string table).
foreach(file ${PREFIX}/bin/host-sim ${PREFIX}/bin/sensor-sim ${PREFIX}/bin/frame-tool ${driver})
  file(STRINGS ${file} sections REGEX "^\\.(symtab|debug_info)$")
  if(sections)
    message(FATAL_ERROR "${file} is installed unstripped: it has ${sections}")
  endif()
endforeach()
# The dissector and the sigrok decoder, each beside the facts the build
# wrote for it.
foreach(file lib/wireshark/plugins/t0225.lua lib/wireshark/plugins/t0225_facts.lua
             share/libsigrokdecode/decoders/t0225/pd.py share/libsigrokdecode/decoders/t0225/__init__.py
             share/libsigrokdecode/decoders/t0225/facts.py)
  if(NOT EXISTS ${PREFIX}/${file} OR IS_SYMLINK ${PREFIX}/${file})
    message(FATAL_ERROR "${file} was not installed in ${PREFIX} as a file of its own:\n${out}")
  endif()
endforeach()

execute_process(COMMAND ${PREFIX}/bin/host-sim --count 2 --interval 0 --sim-baud 0 --format jsonl
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
string(REGEX MATCHALL "\"result\":\"ok\"" ok "${out}")
list(LENGTH ok polls)
if(NOT rc EQUAL 0 OR NOT polls EQUAL 2)
  message(FATAL_ERROR "the installed host-sim (${rc}):\n${out}${err}")
endif()
execute_process(COMMAND ${PREFIX}/bin/frame-tool decode "~20010002600A0000000992FBB0\\r"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
if(NOT rc EQUAL 0 OR NOT out MATCHES "temperature 24.5")
  message(FATAL_ERROR "the installed frame-tool (${rc}):\n${out}${err}")
endif()
file(REMOVE_RECURSE ${PREFIX})
message(STATUS "installed and run from ${PREFIX}: ${driver}")
