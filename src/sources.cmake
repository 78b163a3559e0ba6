# The layers, each linked only to those below it:
#
#   programs (tools/*.cpp): qxb, qxbasm, qxbdis, svf2qxb, qxbsim
#     qxb_app        src/app        qxb's entry, extension options, board set-up, reports
#     qxb_svf        src/svf        the SVF compiler
#     qxb_rbbserver  src/rbbserver  the simulated chain served over remote_bitbang
#       qxb_bytecode   src/bytecode   the byte-code's description, decoder and text form
#         qxb_player     src/scanplay_ui, scanplay_core, hardware, gpio: the player, which
#                        calls down only through src/platform/platform.h
#       qxb_port       src/port       the port object, the buses, the platform calls
#         qxb_sim        src/sim        the simulated chain, the chain file, the trace
#           qxb_common     src/common     small helpers (bits, hex digits, files)
#
# qxb_player leaves the platform calls open: a program links it with a port (qxb_port).

# The one header the player calls downward through, and the helpers shared with the tools.
add_library(qxb_platform INTERFACE)
target_include_directories(qxb_platform INTERFACE ${QXB_ROOT}/src)

# The player: the byte-code core over the pin layer and the GPIO driver.
add_library(qxb_player STATIC
  ${QXB_ROOT}/src/scanplay_ui/getbyte.cpp
  ${QXB_ROOT}/src/scanplay_ui/crc.cpp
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
target_link_libraries(qxb_player PUBLIC qxb_platform)

add_library(qxb_common INTERFACE)
target_include_directories(qxb_common INTERFACE ${QXB_ROOT}/src)

include(${QXB_ROOT}/src/sim/sim.cmake)
include(${QXB_ROOT}/src/port/port.cmake)
include(${QXB_ROOT}/src/bytecode/bytecode.cmake)
include(${QXB_ROOT}/src/svf/svf.cmake)
include(${QXB_ROOT}/src/rbbserver/rbbserver.cmake)
include(${QXB_ROOT}/src/app/app.cmake)
