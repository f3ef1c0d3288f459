# SPDX-License-Identifier: MIT
# Test programs that start threads or fork, on a target whose qemu-user
# cannot run them (the toolchain file then sets T0225_NATIVE_RUNNER: the
# target's dynamic loader with its C library, which this machine's kernel
# runs directly).
#
#   t0225_clone_tests(<target> <out-var>)
#
# runs the target's tests through T0225_NATIVE_RUNNER when the kernel runs
# the target's programs, and otherwise leaves in <out-var> the test
# properties that disable them, so that ctest lists them as not run. Without
# T0225_NATIVE_RUNNER, nothing changes: the tests run under the emulator.
if(T0225_NATIVE_RUNNER AND NOT DEFINED T0225_NATIVE_RUNS)
  execute_process(COMMAND ${T0225_NATIVE_RUNNER} --version RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(rc EQUAL 0)
    set(runs ON)
  else()
    set(runs OFF)
    message(WARNING "This kernel does not run ${CMAKE_SYSTEM_PROCESSOR} programs: the tests that start "
                    "threads or fork cannot run under qemu-user here and are disabled")
  endif()
  set(T0225_NATIVE_RUNS ${runs} CACHE BOOL "The kernel runs the target's programs through T0225_NATIVE_RUNNER")
endif()

function(t0225_clone_tests target out)
  set(${out} "" PARENT_SCOPE)
  if(NOT T0225_NATIVE_RUNNER)
    return()
  endif()
  if(T0225_NATIVE_RUNS)
    set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${T0225_NATIVE_RUNNER})
  else()
    set(${out} DISABLED TRUE PARENT_SCOPE)
  endif()
endfunction()
