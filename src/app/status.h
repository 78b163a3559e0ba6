// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_APP_STATUS_H
#define QXB_APP_STATUS_H

namespace qxb::app {

// The exit statuses of qxb's own outcomes. The player's are its result codes reduced to 8
// bits (0 and 1 for a pass, 250 to 255 for a failure); these are none of them, so that a
// script can tell a run that never reached the board from one the board answered.

// An extension option, the chain file or an output file refused before anything is played.
constexpr int kStatusRefused = 2;
// The port could not be opened, or failed during the run (a server gone, no answer), or
// the scan found no chain on it.
constexpr int kStatusPortFailed = 3;
// The run ended, but not all it was to write was written: its report on standard output,
// the trace, the scan log or the chain file.
constexpr int kStatusNotWritten = 4;

// A player's status that counts as a pass: the run went through (1: the device already
// holds the design).
constexpr bool player_passed(int status)
{
    return status == 0 || status == 1;
}

}  // namespace qxb::app

#endif
