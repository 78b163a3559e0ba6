# SPDX-License-Identifier: Apache-2.0
# --report: the reports of whole runs, against --explain and the run without them.
add_executable(qxb_report_tests ${QXB_ROOT}/tests/report/test_reports.cpp)
target_link_libraries(qxb_report_tests PRIVATE qxb_test_support qxb_report nlohmann_json::nlohmann_json
                                               GTest::gtest_main)
string(REPLACE ";" " " QXB_REPORT_EMULATOR "${CMAKE_CROSSCOMPILING_EMULATOR}")
target_compile_definitions(qxb_report_tests PRIVATE
  QXB_EXAMPLES_DIR="${QXB_ROOT}/examples"
  QXB_SVF_CORPUS_DIR="${QXB_SVF_CORPUS}"
  QXB_SVF_CHAINS_DIR="${QXB_ROOT}/tests/svf/chains"
  SVF2QXB_PATH="$<TARGET_FILE:svf2qxb>"
  QXB_TOOLS_EMULATOR="${QXB_REPORT_EMULATOR}"
)
add_dependencies(qxb_report_tests svf2qxb)
gtest_discover_tests(qxb_report_tests DISCOVERY_MODE PRE_TEST)
