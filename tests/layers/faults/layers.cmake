# SPDX-License-Identifier: Apache-2.0
# A picture whose tree breaks it once in each way the check knows.
set(QXB_LAYERS "")
qxb_layer(low    PATHS src/low)
qxb_layer(high   PATHS src/high   USES low)
qxb_layer(idle   PATHS src/idle   USES low)
qxb_layer(ring_a PATHS src/ring_a USES ring_b)
qxb_layer(ring_b PATHS src/ring_b USES ring_a)
