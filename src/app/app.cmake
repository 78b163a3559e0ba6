# SPDX-License-Identifier: Apache-2.0
# The program above the player: extension options, board set-up, the run and its lines.
add_library(qxb_app STATIC
  ${QXB_ROOT}/src/app/options.cpp
  ${QXB_ROOT}/src/app/board.cpp
  ${QXB_ROOT}/src/app/output_files.cpp
  ${QXB_ROOT}/src/app/run.cpp
  ${QXB_ROOT}/src/app/explain.cpp
  ${QXB_ROOT}/src/app/progress.cpp
  ${QXB_ROOT}/src/app/scan.cpp
  ${QXB_ROOT}/src/app/makers.cpp
  ${QXB_ROOT}/src/app/dry_run.cpp
  ${QXB_ROOT}/src/app/file_work.cpp
  ${QXB_ROOT}/src/app/preflight.cpp
  ${QXB_ROOT}/src/app/svf_places.cpp
  ${QXB_ROOT}/src/app/reports.cpp
)
qxb_public_headers(qxb_app)
target_compile_definitions(qxb_app PRIVATE QXB_VERSION="${PROJECT_VERSION}")
# The player before the port: the port answers the player's platform calls.
target_link_libraries(qxb_app PUBLIC qxb_player qxb_port qxb_ftdi qxb_ftdi_usb qxb_sim qxb_common)
# --explain shows commands as qxbdis prints them.
target_link_libraries(qxb_app PRIVATE qxb_bytecode qxb_report)

