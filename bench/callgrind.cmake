# SPDX-License-Identifier: Apache-2.0
# The callgrind regression check (bench/callgrind_check.sh), for native builds without the
# sanitizers only: instruction counts belong to one compiler, build type and processor.
find_program(QXB_VALGRIND valgrind)
if(QXB_VALGRIND AND TARGET qxbasm AND NOT QXB_SANITIZE AND NOT CMAKE_CROSSCOMPILING)
  set(QXB_CALLGRIND_KEY "${CMAKE_CXX_COMPILER_ID}-${CMAKE_CXX_COMPILER_VERSION}-${CMAKE_BUILD_TYPE}-${CMAKE_SYSTEM_PROCESSOR}")
  add_test(NAME qxb_callgrind_count
           COMMAND bash ${QXB_ROOT}/bench/callgrind_check.sh $<TARGET_FILE_DIR:qxb> ${QXB_CALLGRIND_KEY})
  set_tests_properties(qxb_callgrind_count PROPERTIES LABELS "callgrind;host-only" SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()
