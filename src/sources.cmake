# The player: the byte-code core over the pin layer and the GPIO driver.
add_library(qxb_player STATIC
  ${QXB_ROOT}/src/scanplay_ui/getbyte.cpp
  ${QXB_ROOT}/src/scanplay_ui/memmanager.cpp
  ${QXB_ROOT}/src/scanplay_ui/scanplay.cpp
  ${QXB_ROOT}/src/scanplay_ui/qxb_main.cpp
  ${QXB_ROOT}/src/scanplay_core/registers.cpp
  ${QXB_ROOT}/src/scanplay_core/dispatcher.cpp
  ${QXB_ROOT}/src/scanplay_core/datafield.cpp
  ${QXB_ROOT}/src/scanplay_core/loops.cpp
  ${QXB_ROOT}/src/scanplay_core/text.cpp
  ${QXB_ROOT}/src/scanplay_core/tap.cpp
  ${QXB_ROOT}/src/scanplay_core/shift.cpp
  ${QXB_ROOT}/src/scanplay_core/read.cpp
  ${QXB_ROOT}/src/hardware/hardware.cpp
  ${QXB_ROOT}/src/gpio/gpio.cpp
)
target_include_directories(qxb_player PUBLIC ${QXB_ROOT}/src)

# The host port: bus seam, emulated controller, simulated chain, trace, options.
include(${QXB_ROOT}/src/host/sim.cmake OPTIONAL)
include(${QXB_ROOT}/src/host/host.cmake)
target_link_libraries(qxb_player PUBLIC qxb_host)
# run_qxb calls the player's entry: the two libraries need each other.
target_link_libraries(qxb_host PUBLIC qxb_player)

add_executable(qxb ${QXB_ROOT}/src/host/main.cpp)
target_link_libraries(qxb PRIVATE qxb_player)
