add_library(qxb_host STATIC
  ${QXB_ROOT}/src/host/clock.cpp
  ${QXB_ROOT}/src/host/seam.cpp
  ${QXB_ROOT}/src/host/pin_monitor.cpp
  ${QXB_ROOT}/src/host/emulated_gpio.cpp
  ${QXB_ROOT}/src/host/options.cpp
  ${QXB_ROOT}/src/host/board.cpp
  ${QXB_ROOT}/src/host/run.cpp
  ${QXB_ROOT}/src/host/remote_bitbang.cpp
  ${QXB_ROOT}/src/host/mmio_bus.cpp
  ${QXB_ROOT}/src/host/device_tree.cpp
)
target_include_directories(qxb_host PUBLIC ${QXB_ROOT}/src)
target_link_libraries(qxb_host PUBLIC qxb_sim)
