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

# The readers of the reports: xmllint and junitparser for the JUnit XML, headless Chromium
# for the page. Debian's python3 (the modules are Debian packages); programs of the build
# machine, so left out of the cross run. A missing reader skips the test with a message.
find_program(QXB_DEBIAN_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(QXB_DEBIAN_PYTHON3 AND NOT CMAKE_CROSSCOMPILING)
  foreach(part junit browser)
    add_test(NAME qxb_report_${part}
             COMMAND ${QXB_DEBIAN_PYTHON3} ${QXB_ROOT}/tests/report/check_reports.py --part ${part}
                     --qxb $<TARGET_FILE:qxb> --svf2qxb $<TARGET_FILE:svf2qxb> --examples ${QXB_ROOT}/examples
                     --corpus ${QXB_SVF_CORPUS} --chains ${QXB_ROOT}/tests/svf/chains
                     --xsd ${QXB_ROOT}/tests/report/junit.xsd --out ${CMAKE_BINARY_DIR}/report-screenshots)
    set_tests_properties(qxb_report_${part} PROPERTIES LABELS host-only SKIP_RETURN_CODE 77 TIMEOUT 300)
  endforeach()
endif()
