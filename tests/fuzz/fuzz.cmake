# SPDX-License-Identifier: Apache-2.0
# The fuzz harnesses: the whole player on one file, as `qxb file.qxb` plays it, and one
# target per parser (the SVF compiler, the text form, the chain file, qxbsim's protocol, the
# FTDI port's interface files).
# libFuzzer drives them in the fuzz build; the tests replay their findings and seeds.
add_library(qxb_fuzz_harness STATIC ${QXB_ROOT}/tests/fuzz/player_target.cpp)
target_include_directories(qxb_fuzz_harness PUBLIC ${QXB_ROOT}/tests/fuzz)
target_link_libraries(qxb_fuzz_harness PUBLIC qxb_app)

add_library(qxb_fuzz_checks STATIC
  ${QXB_ROOT}/tests/fuzz/svf_target.cpp
  ${QXB_ROOT}/tests/fuzz/text_target.cpp
  ${QXB_ROOT}/tests/fuzz/chain_target.cpp
  ${QXB_ROOT}/tests/fuzz/rbb_target.cpp
  ${QXB_ROOT}/tests/fuzz/adapter_target.cpp
)
target_include_directories(qxb_fuzz_checks PUBLIC ${QXB_ROOT}/tests/fuzz)
target_link_libraries(qxb_fuzz_checks PUBLIC qxb_svf qxb_bytecode qxb_rbbserver qxb_ftdi qxb_sim qxb_tap qxb_common)

if(QXB_FUZZ)
  add_executable(qxb_fuzz_player ${QXB_ROOT}/tests/fuzz/fuzz_player.cpp)
  target_link_libraries(qxb_fuzz_player PRIVATE qxb_fuzz_harness)
  target_link_options(qxb_fuzz_player PRIVATE -fsanitize=fuzzer)
  foreach(pair svf:check_svf text:check_text_form chain:check_chain_file rbb:check_rbb_stream
               adapter:check_adapter_file)
    string(REPLACE ":" ";" pair ${pair})
    list(GET pair 0 name)
    list(GET pair 1 check)
    add_executable(qxb_fuzz_${name} ${QXB_ROOT}/tests/fuzz/fuzz_check.cpp)
    target_compile_definitions(qxb_fuzz_${name} PRIVATE QXB_FUZZ_CHECK=${check})
    target_link_libraries(qxb_fuzz_${name} PRIVATE qxb_fuzz_checks)
    target_link_options(qxb_fuzz_${name} PRIVATE -fsanitize=fuzzer)
  endforeach()
endif()

if(BUILD_TESTING)
  add_executable(qxb_fuzz_tests ${QXB_ROOT}/tests/fuzz/test_fuzz_inputs.cpp)
  target_link_libraries(qxb_fuzz_tests PRIVATE qxb_fuzz_harness qxb_fuzz_checks GTest::gtest_main)
  target_compile_definitions(qxb_fuzz_tests PRIVATE QXB_FUZZ_DIR="${QXB_ROOT}/tests/fuzz"
                                                    QXB_EXAMPLES_DIR="${QXB_ROOT}/examples")
  if(CMAKE_CROSSCOMPILING)
    target_compile_definitions(qxb_fuzz_tests PRIVATE QXB_SWEEP_FEW_VALUES=1)
  endif()
  gtest_discover_tests(qxb_fuzz_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS fuzz-inputs)
endif()
