# SPDX-License-Identifier: Apache-2.0
# The documentation test: every example of the Markdown files and of the manual pages'
# EXAMPLES, run against the programs of this build; and every Markdown link resolved.
# Debian's python3 first; the command is a path, not a target, so that a cross build runs
# it on the build machine and not under the target's emulator.
find_program(QXB_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(QXB_PYTHON3 python3 REQUIRED)

# The programs sit side by side in one folder, which the examples find on PATH.
add_test(NAME qxb_docs COMMAND ${QXB_PYTHON3} ${QXB_ROOT}/tests/docs/run_docs.py ${QXB_ROOT} $<TARGET_FILE_DIR:qxb>)
# It runs the build's programs beside the host's (bash, openocd, sigrok-cli, jq).
set_tests_properties(qxb_docs PROPERTIES LABELS host-only TIMEOUT 600)

add_test(NAME qxb_docs_links COMMAND ${QXB_PYTHON3} ${QXB_ROOT}/tests/docs/check_links.py ${QXB_ROOT})

# The runner and the link check on documents made faulty on purpose: each fault is found.
add_test(NAME qxb_docs_runner
         COMMAND ${QXB_PYTHON3} ${QXB_ROOT}/tests/docs/test_run_docs.py ${QXB_ROOT} $<TARGET_FILE_DIR:qxb>)
set_tests_properties(qxb_docs_runner PROPERTIES LABELS host-only)
