# SPDX-License-Identifier: Apache-2.0
# The simulated chain served over remote_bitbang: the protocol and the sockets, apart from
# qxbsim's command line, so tests can drive the protocol without a socket.
add_library(qxb_rbbserver STATIC
  ${QXB_ROOT}/src/rbbserver/served_chain.cpp
  ${QXB_ROOT}/src/rbbserver/server.cpp
)
qxb_public_headers(qxb_rbbserver)
target_link_libraries(qxb_rbbserver PUBLIC qxb_sim)
