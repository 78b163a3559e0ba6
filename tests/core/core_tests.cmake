# SPDX-License-Identifier: Apache-2.0
add_library(qxb_test_support STATIC ${QXB_ROOT}/tests/support/test_board.cpp)
target_include_directories(qxb_test_support PUBLIC ${QXB_ROOT}/tests/support)
target_link_libraries(qxb_test_support PUBLIC qxb_app GTest::gtest)

add_executable(qxb_core_tests
  ${QXB_ROOT}/tests/core/test_byte_source.cpp
  ${QXB_ROOT}/tests/core/test_memmanager.cpp
  ${QXB_ROOT}/tests/core/test_numbers_and_fields.cpp
  ${QXB_ROOT}/tests/core/test_tap.cpp
  ${QXB_ROOT}/tests/core/test_shift_read.cpp
  ${QXB_ROOT}/tests/core/test_loops_text.cpp
  ${QXB_ROOT}/tests/core/test_gpio_pins.cpp
)
target_link_libraries(qxb_core_tests PRIVATE qxb_test_support GTest::gtest_main)
# The byte order of the target, as the compiler reports it to CMake (3.20 or later).
if(CMAKE_CXX_BYTE_ORDER STREQUAL "BIG_ENDIAN")
  target_compile_definitions(qxb_core_tests PRIVATE QXB_TARGET_BIG_ENDIAN=1)
elseif(CMAKE_CXX_BYTE_ORDER STREQUAL "LITTLE_ENDIAN")
  target_compile_definitions(qxb_core_tests PRIVATE QXB_TARGET_BIG_ENDIAN=0)
else()
  message(FATAL_ERROR "the tests need the byte order of the target: CMake 3.20 or later")
endif()
gtest_discover_tests(qxb_core_tests DISCOVERY_MODE PRE_TEST)

add_executable(qxb_cli_tests ${QXB_ROOT}/tests/cli/test_cli.cpp)
target_link_libraries(qxb_cli_tests PRIVATE qxb_test_support qxb_bytecode GTest::gtest_main)
gtest_discover_tests(qxb_cli_tests DISCOVERY_MODE PRE_TEST)
target_sources(qxb_cli_tests PRIVATE ${QXB_ROOT}/tests/cli/test_trace.cpp ${QXB_ROOT}/tests/cli/test_ports.cpp
                                     ${QXB_ROOT}/tests/cli/test_files.cpp)
# A few cases run the program itself (under the emulator when cross-built).
string(REPLACE ";" " " QXB_CLI_EMULATOR "${CMAKE_CROSSCOMPILING_EMULATOR}")
target_compile_definitions(qxb_cli_tests PRIVATE QXB_PLAYER_PATH="$<TARGET_FILE:qxb>"
                                                 QXB_EMULATOR="${QXB_CLI_EMULATOR}")
add_dependencies(qxb_cli_tests qxb)

# Needs sigrok-cli, a program of the build machine: left out of the cross run.
add_executable(qxb_trace_sigrok_tests ${QXB_ROOT}/tests/cli/test_trace_sigrok.cpp)
target_link_libraries(qxb_trace_sigrok_tests PRIVATE qxb_test_support GTest::gtest_main)
add_test(NAME qxb_trace_sigrok_tests COMMAND qxb_trace_sigrok_tests)
set_tests_properties(qxb_trace_sigrok_tests PROPERTIES LABELS host-only)

add_executable(qxb_example_tests ${QXB_ROOT}/tests/cli/test_examples.cpp ${QXB_ROOT}/tests/cli/test_late_reads.cpp
                                 ${QXB_ROOT}/tests/cli/test_gpio_shadow.cpp)
target_link_libraries(qxb_example_tests PRIVATE qxb_test_support qxb_bytecode GTest::gtest_main)
target_compile_definitions(qxb_example_tests PRIVATE QXB_EXAMPLES_DIR="${QXB_ROOT}/examples")
gtest_discover_tests(qxb_example_tests DISCOVERY_MODE PRE_TEST)

add_executable(qxb_explain_tests ${QXB_ROOT}/tests/cli/test_explain.cpp)
target_link_libraries(qxb_explain_tests PRIVATE qxb_test_support qxb_bytecode GTest::gtest_main)
target_compile_definitions(qxb_explain_tests PRIVATE QXB_EXAMPLES_DIR="${QXB_ROOT}/examples"
                                                     QXB_SVF_CHAINS_DIR="${QXB_ROOT}/tests/svf/chains")
gtest_discover_tests(qxb_explain_tests DISCOVERY_MODE PRE_TEST)

add_executable(qxb_dry_run_tests ${QXB_ROOT}/tests/cli/test_dry_run.cpp)
target_link_libraries(qxb_dry_run_tests PRIVATE qxb_test_support qxb_bytecode GTest::gtest_main)
target_compile_definitions(qxb_dry_run_tests PRIVATE QXB_EXAMPLES_DIR="${QXB_ROOT}/examples")
gtest_discover_tests(qxb_dry_run_tests DISCOVERY_MODE PRE_TEST)
