# SPDX-License-Identifier: Apache-2.0
# Tests of qxbsim: the protocol in process, the server as a program with real sockets,
# and real clients (qxb over rbb; OpenOCD on the build host only).
add_library(qxb_process_support STATIC ${QXB_ROOT}/tests/qxbsim/process.cpp)
target_include_directories(qxb_process_support PUBLIC ${QXB_ROOT}/tests/qxbsim)
target_compile_features(qxb_process_support PUBLIC cxx_std_17)

string(REPLACE ";" " " QXBSIM_EMULATOR "${CMAKE_CROSSCOMPILING_EMULATOR}")
set(QXBSIM_TEST_DEFINITIONS
  QXBSIM_PATH="$<TARGET_FILE:qxbsim>"
  QXBSIM_EMULATOR="${QXBSIM_EMULATOR}"
  QXBSIM_FIXTURES_DIR="${QXB_ROOT}/tests/qxbsim/fixtures"
  QXB_EXAMPLES_DIR="${QXB_ROOT}/examples"
)

add_executable(qxbsim_tests
  ${QXB_ROOT}/tests/qxbsim/test_session.cpp
  ${QXB_ROOT}/tests/qxbsim/test_server.cpp
  ${QXB_ROOT}/tests/qxbsim/test_clients.cpp
  ${QXB_ROOT}/tests/qxbsim/test_preflight.cpp
)
target_link_libraries(qxbsim_tests PRIVATE qxb_rbbserver qxb_process_support qxb_test_support qxb_bytecode
                                           nlohmann_json::nlohmann_json GTest::gtest_main)
target_compile_definitions(qxbsim_tests PRIVATE ${QXBSIM_TEST_DEFINITIONS} QXB_PLAYER_PATH="$<TARGET_FILE:qxb>")
add_dependencies(qxbsim_tests qxbsim qxb)
# Every wait inside is bounded; the limit catches anything that is not.
gtest_discover_tests(qxbsim_tests DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 120)

# OpenOCD is a program of the build host: left out of the cross run.
add_executable(qxbsim_openocd_tests ${QXB_ROOT}/tests/qxbsim/test_openocd.cpp)
target_link_libraries(qxbsim_openocd_tests PRIVATE qxb_process_support GTest::gtest_main)
target_compile_definitions(qxbsim_openocd_tests PRIVATE ${QXBSIM_TEST_DEFINITIONS} QXB_PLAYER_PATH="$<TARGET_FILE:qxb>")
add_dependencies(qxbsim_openocd_tests qxbsim qxb)
add_test(NAME qxbsim_openocd_tests COMMAND qxbsim_openocd_tests)
set_tests_properties(qxbsim_openocd_tests PROPERTIES LABELS host-only TIMEOUT 120 RUN_SERIAL TRUE)
