# SPDX-License-Identifier: Apache-2.0
# Tests of svf2qxb and its library. Expects QXB_ROOT, the targets of tools/tools.cmake and
# include(GoogleTest) already done.
# The vendor SVF files are not part of the tree: by default shared/svf beside its folder.
# Where the folder is missing, the tests that read them are skipped and say where it goes.
get_filename_component(_qxb_svf_corpus "${QXB_ROOT}/../shared/svf" ABSOLUTE)
set(QXB_SVF_CORPUS "${_qxb_svf_corpus}" CACHE PATH "The folder of vendor SVF files the tests compile")

add_executable(qxb_svf_tests
  ${QXB_ROOT}/tests/svf/test_compiler.cpp
  ${QXB_ROOT}/tests/svf/test_play.cpp
  ${QXB_ROOT}/tests/svf/test_dry_run.cpp
  ${QXB_ROOT}/tests/svf/test_map.cpp
  ${QXB_ROOT}/tests/svf/test_padding.cpp
  ${QXB_ROOT}/tests/svf/test_value.cpp
  ${QXB_ROOT}/tests/svf/test_standard_streams.cpp
)
target_link_libraries(qxb_svf_tests PRIVATE qxb_svf GTest::gtest_main)
target_include_directories(qxb_svf_tests PRIVATE ${QXB_ROOT}/tests/support)
string(REPLACE ";" " " QXB_SVF_EMULATOR "${CMAKE_CROSSCOMPILING_EMULATOR}")
target_compile_definitions(qxb_svf_tests PRIVATE
  SVF2QXB_PATH="$<TARGET_FILE:svf2qxb>"
  QXB_PLAYER_PATH="$<TARGET_FILE:qxb>"
  QXBDIS_PATH="$<TARGET_FILE:qxbdis>"
  QXB_TOOLS_EMULATOR="${QXB_SVF_EMULATOR}"
  QXB_SVF_CORPUS_DIR="${QXB_SVF_CORPUS}"
  QXB_SVF_CHAINS_DIR="${QXB_ROOT}/tests/svf/chains"
  QXB_SVF_DIFFERENTIAL_DIR="${QXB_ROOT}/tests/svf/differential"
  QXB_EXAMPLES_DIR="${QXB_ROOT}/examples"
)
add_dependencies(qxb_svf_tests svf2qxb qxb qxbdis)
gtest_discover_tests(qxb_svf_tests DISCOVERY_MODE PRE_TEST)

# Needs script(1), a program of the build machine: left out of the cross run.
add_executable(qxb_svf_progress_tests ${QXB_ROOT}/tests/svf/test_progress.cpp)
target_link_libraries(qxb_svf_progress_tests PRIVATE GTest::gtest_main)
target_compile_definitions(qxb_svf_progress_tests PRIVATE SVF2QXB_PATH="$<TARGET_FILE:svf2qxb>"
                           QXB_PLAYER_PATH="$<TARGET_FILE:qxb>" QXB_EXAMPLES_DIR="${QXB_ROOT}/examples")
add_dependencies(qxb_svf_progress_tests svf2qxb qxb)
add_test(NAME qxb_svf_progress_tests COMMAND qxb_svf_progress_tests)
set_tests_properties(qxb_svf_progress_tests PROPERTIES LABELS host-only)

# The differential test: OpenOCD on qxbsim against qxb on the virtual board, file by file.
# OpenOCD is a program of the build host: left out of the cross run.
if(TARGET qxb_process_support)
  add_executable(qxb_svf_openocd_tests ${QXB_ROOT}/tests/svf/test_differential.cpp)
  target_link_libraries(qxb_svf_openocd_tests PRIVATE qxb_process_support GTest::gtest_main)
  target_compile_definitions(qxb_svf_openocd_tests PRIVATE
    QXBSIM_PATH="$<TARGET_FILE:qxbsim>"
    QXBSIM_EMULATOR=""
    SVF2QXB_PATH="$<TARGET_FILE:svf2qxb>"
    QXB_PLAYER_PATH="$<TARGET_FILE:qxb>"
    QXB_SVF_CORPUS_DIR="${QXB_SVF_CORPUS}"
    QXB_SVF_CHAINS_DIR="${QXB_ROOT}/tests/svf/chains"
    QXB_SVF_DIFFERENTIAL_DIR="${QXB_ROOT}/tests/svf/differential"
    QXB_EXAMPLES_DIR="${QXB_ROOT}/examples"
  )
  add_dependencies(qxb_svf_openocd_tests qxbsim svf2qxb qxb)
  # OpenOCD gives up when the server falls behind its writes: these run alone, not beside
  # a loaded machine's other tests.
  gtest_discover_tests(qxb_svf_openocd_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS host-only TIMEOUT 300 RUN_SERIAL TRUE)
endif()
