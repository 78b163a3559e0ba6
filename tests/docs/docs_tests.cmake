# SPDX-License-Identifier: Apache-2.0
# The documentation test: every example of the Markdown files and of the manual pages'
# EXAMPLES, run against the programs of this build; and every Markdown link resolved.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# The programs sit side by side in one folder, which the examples find on PATH.
add_test(NAME qxb_docs
         COMMAND Python3::Interpreter ${QXB_ROOT}/tests/docs/run_docs.py ${QXB_ROOT} $<TARGET_FILE_DIR:qxb>)
# It runs host programs (bash, openocd, sigrok-cli, jq) beside the project's.
set_tests_properties(qxb_docs PROPERTIES LABELS host-only TIMEOUT 600)

add_test(NAME qxb_docs_links COMMAND Python3::Interpreter ${QXB_ROOT}/tests/docs/check_links.py ${QXB_ROOT})
