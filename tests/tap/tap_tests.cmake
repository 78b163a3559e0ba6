# SPDX-License-Identifier: Apache-2.0
# Tests of the shared TAP controller.
add_executable(qxb_tap_tests ${QXB_ROOT}/tests/tap/test_tap.cpp)
target_link_libraries(qxb_tap_tests PRIVATE qxb_tap GTest::gtest_main)
gtest_discover_tests(qxb_tap_tests DISCOVERY_MODE PRE_TEST)
