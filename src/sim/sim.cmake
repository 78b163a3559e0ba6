# SPDX-License-Identifier: Apache-2.0
# The simulated chain, the chain file and the trace: no part of the player or the port.
# Expects QXB_ROOT, the top of the source tree, and the nlohmann_json package already found.
if(NOT DEFINED QXB_ROOT)
  message(FATAL_ERROR "sim.cmake: set QXB_ROOT to the top of the source tree before including it")
endif()

add_library(qxb_sim STATIC
  ${QXB_ROOT}/src/sim/chain_config.cpp
  ${QXB_ROOT}/src/sim/sim_chain.cpp
  ${QXB_ROOT}/src/sim/vcd_trace.cpp
  ${QXB_ROOT}/src/sim/level_history.cpp
  ${QXB_ROOT}/src/sim/scan_log.cpp
  ${QXB_ROOT}/src/sim/answering_lines.cpp
)
qxb_public_headers(qxb_sim)
target_compile_features(qxb_sim PUBLIC cxx_std_17)
target_link_libraries(qxb_sim PUBLIC qxb_common qxb_tap PRIVATE nlohmann_json::nlohmann_json)
