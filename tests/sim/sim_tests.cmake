# SPDX-License-Identifier: Apache-2.0
# Tests of the simulated chain, the chain file and the trace. Expects QXB_ROOT, the
# targets qxb_sim and GTest::gtest_main, and include(GoogleTest) already done.
if(NOT DEFINED QXB_ROOT)
  message(FATAL_ERROR "sim_tests.cmake: set QXB_ROOT to the top of the source tree before including it")
endif()

add_executable(qxb_sim_tests
  ${QXB_ROOT}/tests/sim/test_sim_chain.cpp
  ${QXB_ROOT}/tests/sim/test_chain_file.cpp
  ${QXB_ROOT}/tests/sim/test_vcd_trace.cpp
  ${QXB_ROOT}/tests/sim/test_scan_log.cpp
  ${QXB_ROOT}/tests/sim/test_answering_lines.cpp
  ${QXB_ROOT}/tests/sim/test_level_history.cpp
)
target_link_libraries(qxb_sim_tests PRIVATE qxb_sim qxb_tap GTest::gtest_main GTest::gmock)
gtest_discover_tests(qxb_sim_tests DISCOVERY_MODE PRE_TEST)

# sigrok-cli judges a trace independently; it runs only on the build host, so the label
# lets a cross run under an emulator leave it out (ctest -LE host-only).
add_executable(qxb_sigrok_tests ${QXB_ROOT}/tests/sim/test_vcd_sigrok.cpp)
target_link_libraries(qxb_sigrok_tests PRIVATE qxb_sim GTest::gtest_main GTest::gmock)
add_test(NAME qxb_sigrok_tests COMMAND qxb_sigrok_tests)
set_tests_properties(qxb_sigrok_tests PROPERTIES LABELS host-only)
