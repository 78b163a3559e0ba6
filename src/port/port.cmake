# SPDX-License-Identifier: Apache-2.0
# The ports: the port object with its observer, the buses under it (the emulated
# controller, the mapped registers, the remote_bitbang client) and the platform calls
# of the player, answered by the bound port.
add_library(qxb_port STATIC
  ${QXB_ROOT}/src/port/port.cpp
  ${QXB_ROOT}/src/port/platform_standins.cpp
  ${QXB_ROOT}/src/port/boards.cpp
  ${QXB_ROOT}/src/port/clock.cpp
  ${QXB_ROOT}/src/port/emulated_gpio.cpp
  ${QXB_ROOT}/src/port/mmio_bus.cpp
  ${QXB_ROOT}/src/port/device_tree.cpp
  ${QXB_ROOT}/src/port/remote_bitbang.cpp
)
qxb_public_headers(qxb_port)
target_link_libraries(qxb_port PUBLIC qxb_platform qxb_gpio_regs qxb_sim qxb_common)
