# SPDX-License-Identifier: Apache-2.0
# The FTDI port: the interface-file reader, the MPSSE command stream and the lines over
# one seam to the cable (ftdi/mpsse_link.h). It needs no libftdi1: its tests run in every
# build, against a model of the engine.
add_library(qxb_ftdi STATIC
  ${QXB_ROOT}/src/ftdi/adapter_config.cpp
  ${QXB_ROOT}/src/ftdi/mpsse.cpp
  ${QXB_ROOT}/src/ftdi/mpsse_stream.cpp
  ${QXB_ROOT}/src/ftdi/ftdi_lines.cpp
  ${QXB_ROOT}/src/ftdi/ftdi_port.cpp
)
qxb_public_headers(qxb_ftdi)
target_link_libraries(qxb_ftdi PUBLIC qxb_port qxb_sim)
