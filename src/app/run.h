// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_APP_RUN_H
#define QXB_APP_RUN_H

#include <string>
#include <vector>

namespace qxb::app {

// One run of the host build: the extension options, the port, then the player.
// Returns the exit status (the player's result reduced to 8 bits).
int run_qxb(const std::vector<std::string> &args);

// The line of --version.
std::string version_line();

}  // namespace qxb::app

#endif
