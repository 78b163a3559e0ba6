# SPDX-License-Identifier: Apache-2.0
# The run report: what a run records for it, the facts of a failure, and the HTML, JSON and
# JUnit XML written from them.
add_library(qxb_report STATIC
  ${QXB_ROOT}/src/report/recorder.cpp
  ${QXB_ROOT}/src/report/failure.cpp
  ${QXB_ROOT}/src/report/chain.cpp
  ${QXB_ROOT}/src/report/markup.cpp
  ${QXB_ROOT}/src/report/json_report.cpp
  ${QXB_ROOT}/src/report/junit_report.cpp
  ${QXB_ROOT}/src/report/html_report.cpp
)
qxb_public_headers(qxb_report)
target_link_libraries(qxb_report PUBLIC qxb_player qxb_port qxb_sim qxb_bytecode qxb_common qxb_tap
                                 PRIVATE nlohmann_json::nlohmann_json)
