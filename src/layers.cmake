# SPDX-License-Identifier: Apache-2.0
# The layer picture, declared once: each library and program with the folders (or single
# headers) its sources live in, and the libraries it uses. Rows from the top down; a use
# always points to a lower row:
#
#   the programs     qxb  qxbasm  qxbdis  svf2qxb  qxbsim               (tools/)
#   their libraries  qxb_app  qxb_svf  qxb_rbbserver
#                    qxb_report  qxb_ftdi_usb
#                    qxb_ftdi  qxb_bytecode
#                    qxb_port
#                    qxb_player  qxb_sim
#   the base         qxb_platform  qxb_gpio_regs  qxb_common  qxb_tap
#
# The build reads it twice: qxb_public_headers() gives each library an include folder that
# holds only its own folders, and qxb_check_links() stops the configure where a target links
# other libraries than these. The test qxb_layers reads every #include against it
# (cmake/check_layers.cmake) and fails on a cycle.

# qxb_layer(NAME PATHS path... [USES library...]), defined in cmake/layers.cmake.
set(QXB_LAYERS "")
qxb_layer(qxb_common    PATHS src/common)
qxb_layer(qxb_platform  PATHS src/platform)
qxb_layer(qxb_gpio_regs PATHS src/gpio/gpio_regs.h)
qxb_layer(qxb_tap       PATHS src/tap)
qxb_layer(qxb_player    PATHS src/scanplay_ui src/scanplay_core src/hardware src/gpio
                        USES  qxb_platform qxb_gpio_regs)
qxb_layer(qxb_sim       PATHS src/sim        USES qxb_common qxb_tap)
qxb_layer(qxb_port      PATHS src/port       USES qxb_platform qxb_gpio_regs qxb_sim qxb_common)
qxb_layer(qxb_ftdi      PATHS src/ftdi       USES qxb_port qxb_sim)
qxb_layer(qxb_ftdi_usb  PATHS src/ftdi_usb   USES qxb_ftdi)
qxb_layer(qxb_bytecode  PATHS src/bytecode   USES qxb_player qxb_common)
qxb_layer(qxb_svf       PATHS src/svf        USES qxb_bytecode qxb_player qxb_common qxb_tap)
qxb_layer(qxb_rbbserver PATHS src/rbbserver  USES qxb_sim)
qxb_layer(qxb_report    PATHS src/report     USES qxb_player qxb_port qxb_sim qxb_bytecode qxb_common qxb_tap)
qxb_layer(qxb_app       PATHS src/app        USES qxb_player qxb_port qxb_ftdi qxb_ftdi_usb qxb_sim qxb_bytecode
                                                  qxb_common qxb_report)

qxb_layer(qxb           PATHS tools/qxb.cpp     USES qxb_app qxb_common)
qxb_layer(qxbasm        PATHS tools/qxbasm.cpp  USES qxb_bytecode qxb_common)
qxb_layer(qxbdis        PATHS tools/qxbdis.cpp  USES qxb_bytecode qxb_common)
qxb_layer(svf2qxb       PATHS tools/svf2qxb.cpp USES qxb_svf qxb_bytecode qxb_sim qxb_common)
qxb_layer(qxbsim        PATHS tools/qxbsim.cpp  USES qxb_rbbserver qxb_sim qxb_common)
