# SPDX-License-Identifier: MIT
# Instructions per poll cycle and per floor, counted by callgrind: each is
# run N1 and N2 times, and the difference of the totals over N2 - N1 is the
# cost of one, net of start-up and set-up. Deterministic for one binary on
# one machine; the C library's memset variant follows the CPU.
#   cmake -DVALGRIND=... -DPROGRAM=poll_loop -DOUT_DIR=... -P count_instructions.cmake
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
