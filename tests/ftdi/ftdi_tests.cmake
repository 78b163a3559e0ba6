# SPDX-License-Identifier: Apache-2.0
# The FTDI port without a cable: OpenOCD's interface files, the command stream, and the port
# over a model of the MPSSE engine. None needs libftdi1: they run in the cross build too.
add_library(qxb_mpsse_model STATIC ${QXB_ROOT}/tests/support/mpsse_model.cpp)
target_include_directories(qxb_mpsse_model PUBLIC ${QXB_ROOT}/tests/support)
target_link_libraries(qxb_mpsse_model PUBLIC qxb_ftdi qxb_sim)

add_executable(qxb_ftdi_tests
  ${QXB_ROOT}/tests/ftdi/test_adapter_config.cpp
  ${QXB_ROOT}/tests/ftdi/test_mpsse_stream.cpp
  ${QXB_ROOT}/tests/ftdi/test_ftdi_port.cpp
)
target_link_libraries(qxb_ftdi_tests PRIVATE qxb_mpsse_model qxb_test_support qxb_svf GTest::gtest_main)
target_include_directories(qxb_ftdi_tests PRIVATE ${QXB_ROOT}/tests/svf)
target_compile_definitions(qxb_ftdi_tests PRIVATE
  QXB_EXAMPLES_DIR="${QXB_ROOT}/examples"
  QXB_FUZZ_CORPUS_DIR="${QXB_ROOT}/tests/fuzz/corpus"
  QXB_SVF_CORPUS_DIR="${QXB_SVF_CORPUS}"
  QXB_SVF_CHAINS_DIR="${QXB_ROOT}/tests/svf/chains"
  QXB_FTDI_USB=$<BOOL:${LIBFTDI1_FOUND}>)
gtest_discover_tests(qxb_ftdi_tests DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 300)
