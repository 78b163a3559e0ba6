# SPDX-License-Identifier: Apache-2.0
# The programs: each main is a thin shell over its library.
add_executable(qxb ${QXB_ROOT}/tools/qxb.cpp)
target_link_libraries(qxb PRIVATE qxb_app qxb_common)

add_executable(qxbasm ${QXB_ROOT}/tools/qxbasm.cpp)
target_link_libraries(qxbasm PRIVATE qxb_bytecode qxb_common)

add_executable(qxbdis ${QXB_ROOT}/tools/qxbdis.cpp)
target_link_libraries(qxbdis PRIVATE qxb_bytecode qxb_common)

add_executable(svf2qxb ${QXB_ROOT}/tools/svf2qxb.cpp)
target_link_libraries(svf2qxb PRIVATE qxb_svf qxb_bytecode qxb_sim qxb_common)

add_executable(qxbsim ${QXB_ROOT}/tools/qxbsim.cpp)
target_link_libraries(qxbsim PRIVATE qxb_rbbserver qxb_sim qxb_common)

# One version for every program: the project's.
foreach(tool qxbasm qxbdis svf2qxb qxbsim)
  target_compile_definitions(${tool} PRIVATE QXB_VERSION="${PROJECT_VERSION}")
endforeach()
