# SPDX-License-Identifier: Apache-2.0
# The libraries. Which library uses which is the layer picture in src/layers.cmake; read
# it first.
#
# Headers are included by folder ("port/port.h", "sim/sim_chain.h"), but no target sees src/
# as a whole. Each library's include folder is made in the build tree and holds links to its
# own folders only:
#
#   build/include/qxb_port/port                    -> src/port
#   build/include/qxb_gpio_regs/gpio/gpio_regs.h   -> src/gpio/gpio_regs.h
#
# A header is thus reachable only through a link to its library: target_link_libraries is
# the one road to it (qxb_public_headers, cmake/layers.cmake). After all targets exist,
# qxb_check_links() compares their links with the picture.
include(${QXB_ROOT}/cmake/layers.cmake)
include(${QXB_ROOT}/src/layers.cmake)

# The one header the player calls downward through, answered by a port.
add_library(qxb_platform INTERFACE)
qxb_public_headers(qxb_platform)

# The register map of the processor's GPIO controller: the player's driver and the
# emulated controller of the port both need it.
add_library(qxb_gpio_regs INTERFACE)
qxb_public_headers(qxb_gpio_regs)

# Small helpers shared outside the player (bits, hex digits, files, the files a program
# reads and writes).
add_library(qxb_common STATIC ${QXB_ROOT}/src/common/input_file.cpp ${QXB_ROOT}/src/common/output_file.cpp
  ${QXB_ROOT}/src/common/standard_streams.cpp)
qxb_public_headers(qxb_common)

# The player: the byte-code core over the pin layer and the GPIO driver.
add_library(qxb_player STATIC
  ${QXB_ROOT}/src/scanplay_ui/getbyte.cpp
  ${QXB_ROOT}/src/scanplay_ui/memmanager.cpp
  ${QXB_ROOT}/src/scanplay_ui/scanplay.cpp
  ${QXB_ROOT}/src/scanplay_ui/tables.cpp
  ${QXB_ROOT}/src/scanplay_ui/qxb_main.cpp
  ${QXB_ROOT}/src/scanplay_core/registers.cpp
  ${QXB_ROOT}/src/scanplay_core/dispatcher.cpp
  ${QXB_ROOT}/src/scanplay_core/datafield.cpp
  ${QXB_ROOT}/src/scanplay_core/loops.cpp
  ${QXB_ROOT}/src/scanplay_core/text.cpp
  ${QXB_ROOT}/src/scanplay_core/tap.cpp
  ${QXB_ROOT}/src/scanplay_core/shift.cpp
  ${QXB_ROOT}/src/scanplay_core/read.cpp
  ${QXB_ROOT}/src/scanplay_core/watch.cpp
  ${QXB_ROOT}/src/hardware/hardware.cpp
  ${QXB_ROOT}/src/gpio/gpio.cpp
)
qxb_public_headers(qxb_player)
# The player leaves the platform calls open: a program links it with a port (qxb_port).
target_link_libraries(qxb_player PUBLIC qxb_platform qxb_gpio_regs)

include(${QXB_ROOT}/src/tap/tap.cmake)
include(${QXB_ROOT}/src/sim/sim.cmake)
include(${QXB_ROOT}/src/port/port.cmake)
include(${QXB_ROOT}/src/ftdi/ftdi.cmake)
include(${QXB_ROOT}/src/ftdi_usb/ftdi_usb.cmake)
include(${QXB_ROOT}/src/bytecode/bytecode.cmake)
include(${QXB_ROOT}/src/svf/svf.cmake)
include(${QXB_ROOT}/src/rbbserver/rbbserver.cmake)
include(${QXB_ROOT}/src/report/report.cmake)
include(${QXB_ROOT}/src/app/app.cmake)
