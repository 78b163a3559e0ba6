# SPDX-License-Identifier: Apache-2.0
# The SVF compiler: reader, TAP paths, the compiler and its byte-code sink, the run of svf2qxb.
add_library(qxb_svf STATIC
  ${QXB_ROOT}/src/svf/player_moves.cpp
  ${QXB_ROOT}/src/svf/value.cpp
  ${QXB_ROOT}/src/svf/padding.cpp
  ${QXB_ROOT}/src/svf/reader.cpp
  ${QXB_ROOT}/src/svf/sink.cpp
  ${QXB_ROOT}/src/svf/compiler.cpp
  ${QXB_ROOT}/src/svf/svf2qxb.cpp
  ${QXB_ROOT}/src/svf/outputs.cpp
)
qxb_public_headers(qxb_svf)
target_link_libraries(qxb_svf PUBLIC qxb_bytecode qxb_tap qxb_common PRIVATE qxb_player)
