# SPDX-License-Identifier: MIT
# Instructions per poll cycle and per floor, counted by callgrind: each is
# run N1 and N2 times, and the difference of the totals over N2 - N1 is the
# cost of one, net of start-up and set-up. Deterministic for one binary on
# one machine; the C library's memset variant follows the CPU.
#   cmake -DVALGRIND=... -DPROGRAM=poll_loop -DOUT_DIR=... [-DSTATED=docs/performance.md]
#         -P count_instructions.cmake
# With STATED, fails when the cycle costs more instructions than the figure
# that file states, in the line this script prints
# (`instructions per poll cycle: N; ...`): a change that makes the cycle
# dearer either wins the instructions back or states its figure.
set(n1 100)
set(n2 1100)

function(instructions out what n)
  set(file "${OUT_DIR}/callgrind.${what}.${n}")
  execute_process(COMMAND ${VALGRIND} --tool=callgrind --callgrind-out-file=${file} ${PROGRAM} --count ${what} ${n}
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "callgrind of ${PROGRAM} --count ${what} ${n} failed:\n${err}")
  endif()
  file(STRINGS "${file}" totals REGEX "^(summary|totals): [0-9]+")
  list(GET totals 0 line)
  string(REGEX REPLACE "^[a-z]+: ([0-9]+).*" "\\1" ir "${line}")
  set(${out} "${ir}" PARENT_SCOPE)
endfunction()

foreach(what cycle floor)
  instructions(a ${what} ${n1})
  instructions(b ${what} ${n2})
  math(EXPR per_${what} "(${b} - ${a}) / (${n2} - ${n1})")
endforeach()
math(EXPR ratio_x100 "(100 * ${per_cycle} + ${per_floor} / 2) / ${per_floor}")
math(EXPR whole "${ratio_x100} / 100")
math(EXPR frac "${ratio_x100} % 100")
if(frac LESS 10)
  set(frac "0${frac}")
endif()
message(STATUS "instructions per poll cycle: ${per_cycle}; per floor: ${per_floor}; ratio ${whole}.${frac}")

if(DEFINED STATED)
  file(READ "${STATED}" stated_text)
  string(REGEX MATCHALL "instructions per poll cycle: [0-9]+" stated_lines "${stated_text}")
  list(LENGTH stated_lines stated_count)
  if(NOT stated_count EQUAL 1)
    message(FATAL_ERROR "${STATED} states the cycle's instructions ${stated_count} times, not once")
  endif()
  string(REGEX REPLACE "^.*: " "" stated_cycle "${stated_lines}")
  if(per_cycle GREATER stated_cycle)
    message(FATAL_ERROR "the poll cycle takes ${per_cycle} instructions, more than the ${stated_cycle} "
                        "${STATED} states: win them back, or measure again and state the new figures")
  endif()
  message(STATUS "within the ${stated_cycle} instructions per cycle ${STATED} states")
endif()
