# The fuzz harness: the whole player on one file, as `qxb file.qxb` plays it. libFuzzer
# drives it in the fuzz build; the tests replay its findings and the sweep through it.
add_library(qxb_fuzz_harness STATIC ${QXB_ROOT}/tests/fuzz/player_target.cpp)
target_include_directories(qxb_fuzz_harness PUBLIC ${QXB_ROOT}/tests/fuzz)
target_link_libraries(qxb_fuzz_harness PUBLIC qxb_app)

if(QXB_FUZZ)
  add_executable(qxb_fuzz_player ${QXB_ROOT}/tests/fuzz/fuzz_player.cpp)
  target_link_libraries(qxb_fuzz_player PRIVATE qxb_fuzz_harness)
  target_link_options(qxb_fuzz_player PRIVATE -fsanitize=fuzzer)
endif()

if(BUILD_TESTING)
  add_executable(qxb_fuzz_tests ${QXB_ROOT}/tests/fuzz/test_fuzz_inputs.cpp)
  target_link_libraries(qxb_fuzz_tests PRIVATE qxb_fuzz_harness GTest::gtest_main)
  target_compile_definitions(qxb_fuzz_tests PRIVATE QXB_FUZZ_DIR="${QXB_ROOT}/tests/fuzz"
                                                    QXB_EXAMPLES_DIR="${QXB_ROOT}/examples")
  if(CMAKE_CROSSCOMPILING)
    target_compile_definitions(qxb_fuzz_tests PRIVATE QXB_SWEEP_FEW_VALUES=1)
  endif()
  gtest_discover_tests(qxb_fuzz_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS fuzz-inputs)
endif()
