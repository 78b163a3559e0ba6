# SPDX-License-Identifier: Apache-2.0
# Tests of qxbasm, qxbdis and their library. Expects QXB_ROOT, the targets of
# tools/tools.cmake and include(GoogleTest) already done.
add_executable(qxb_tools_tests
  ${QXB_ROOT}/tests/tools/test_codec.cpp
  ${QXB_ROOT}/tests/tools/test_assembler.cpp
  ${QXB_ROOT}/tests/tools/test_disassembler.cpp
  ${QXB_ROOT}/tests/tools/test_round_trip.cpp
  ${QXB_ROOT}/tests/tools/test_cli.cpp
  ${QXB_ROOT}/tests/tools/test_output_file.cpp
)
target_link_libraries(qxb_tools_tests PRIVATE qxb_bytecode qxb_common GTest::gtest_main)
target_include_directories(qxb_tools_tests PRIVATE ${QXB_ROOT}/tests/support)
# The executables run under the emulator too when the suite is cross-built.
string(REPLACE ";" " " QXB_TOOLS_EMULATOR "${CMAKE_CROSSCOMPILING_EMULATOR}")
target_compile_definitions(qxb_tools_tests PRIVATE
  QXBASM_PATH="$<TARGET_FILE:qxbasm>"
  QXBDIS_PATH="$<TARGET_FILE:qxbdis>"
  QXB_PLAYER_PATH="$<TARGET_FILE:qxb>"
  QXB_TOOLS_EMULATOR="${QXB_TOOLS_EMULATOR}"
  QXB_TOOLS_FIXTURES_DIR="${QXB_ROOT}/tests/tools/fixtures"
  QXB_EXAMPLES_DIR="${QXB_ROOT}/examples"
)
add_dependencies(qxb_tools_tests qxbasm qxbdis qxb)
gtest_discover_tests(qxb_tools_tests DISCOVERY_MODE PRE_TEST)
