# SPDX-License-Identifier: MIT
# Read by ctest after the discovered tests (the directory's
# TEST_INCLUDE_FILES, in the order they were added): the programs whose tests
# read files and write text, with no clock and no pty, get the label
# "steady" beside "tools" (as the sigrok tests have it, set where they are
# added). The mutation run gives a test so labelled one
# try where it gives a test against the clock three (scripts/mutate).
foreach(test IN LISTS t0225_monitor_analysis_test_TESTS t0225_dissector_test_TESTS t0225_verdict_test_TESTS)
  set_tests_properties("${test}" PROPERTIES LABELS "tools;steady")
endforeach()
