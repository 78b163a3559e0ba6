# SPDX-License-Identifier: Apache-2.0
# What every program shares: --help and --version, the form of the tools' messages, the
# manual pages and the bash completion. Expects QXB_ROOT, the programs' targets and
# include(GoogleTest) already done.
add_executable(qxb_conventions_tests ${QXB_ROOT}/tests/conventions/test_conventions.cpp)
target_link_libraries(qxb_conventions_tests PRIVATE GTest::gtest_main)
target_include_directories(qxb_conventions_tests PRIVATE ${QXB_ROOT}/tests/support)
string(REPLACE ";" " " QXB_CONVENTIONS_EMULATOR "${CMAKE_CROSSCOMPILING_EMULATOR}")
target_compile_definitions(qxb_conventions_tests PRIVATE
  QXB_PLAYER_PATH="$<TARGET_FILE:qxb>"
  SVF2QXB_PATH="$<TARGET_FILE:svf2qxb>"
  QXBASM_PATH="$<TARGET_FILE:qxbasm>"
  QXBDIS_PATH="$<TARGET_FILE:qxbdis>"
  QXBSIM_PATH="$<TARGET_FILE:qxbsim>"
  QXB_TOOLS_EMULATOR="${QXB_CONVENTIONS_EMULATOR}"
  QXB_VERSION="${PROJECT_VERSION}"
  QXB_MAN_SOURCE_DIR="${QXB_ROOT}/man"
  QXB_COMPLETION_FILE="${QXB_ROOT}/completion/qxb.bash"
)
add_dependencies(qxb_conventions_tests qxb svf2qxb qxbasm qxbdis qxbsim)
gtest_discover_tests(qxb_conventions_tests DISCOVERY_MODE PRE_TEST)

# Every page as groff and man read it: a warning is a fault.
add_test(NAME qxb_man_pages_lint
         COMMAND bash ${QXB_ROOT}/tests/conventions/lint_man_pages.sh ${QXB_MAN_DIR})
