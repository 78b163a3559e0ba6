# SPDX-License-Identifier: Apache-2.0
# Tests of the ports' own parts: the device tree behind the mmio port and the
# remote_bitbang client against a peer in the test. They run in the cross build too.
add_executable(qxb_port_tests
  ${QXB_ROOT}/tests/port/test_device_tree.cpp
  ${QXB_ROOT}/tests/port/test_rbb_client.cpp
  ${QXB_ROOT}/tests/port/test_clock.cpp
  ${QXB_ROOT}/tests/port/test_emulated_gpio.cpp
  ${QXB_ROOT}/tests/port/test_mmio_bus.cpp
)
target_link_libraries(qxb_port_tests PRIVATE qxb_port GTest::gtest_main GTest::gmock)
target_compile_definitions(qxb_port_tests PRIVATE QXB_DEVICE_TREES="${QXB_ROOT}/tests/data/devicetree")
gtest_discover_tests(qxb_port_tests DISCOVERY_MODE PRE_TEST)
