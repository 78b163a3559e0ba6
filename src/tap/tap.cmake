# SPDX-License-Identifier: Apache-2.0
# The TAP controller for everything outside the player: its states, names, next states and
# the moves between them.
add_library(qxb_tap STATIC ${QXB_ROOT}/src/tap/controller.cpp)
qxb_public_headers(qxb_tap)
target_compile_features(qxb_tap PUBLIC cxx_std_17)
