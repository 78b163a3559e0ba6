// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_APP_PREFLIGHT_H
#define QXB_APP_PREFLIGHT_H

#include <optional>
#include <string>

#include "app/options.h"
#include "port/port.h"
#include "report/run_report.h"

namespace qxb::app {

// What the player would print and end with for a run that the preflight refuses.
struct PreflightRefusal {
    // The player's result code: negative.
    int result = 0;
    // The player's own lines for it: its start-up (the banner, the echo of -f), the
    // progress line of the file that fails, that result's lines and the summary; nothing
    // of what the files before it or its own commands print.
    std::string player_lines;
    // The file that fails, as typed, and its place among the files the player is given
    // (from 0).
    std::string file;
    std::size_t file_index = 0;
    // The --explain report on the failure, where one was asked for.
    std::string explain;
    // The facts of the failure, where --report was asked for.
    std::optional<report::Failure> failure;
};

// Why no file was played on `port`: "refused before the first TCK: ...".
std::string refusal_text(const PreflightRefusal &refusal, const std::string &port);

struct PreflightResult {
    std::optional<PreflightRefusal> refusal;
    // Where the preflight itself could not be made; then nothing may be played.
    std::string error;
};

// The player's whole run (every file, in order, with the state that one file leaves the
// next) played first on a virtual board of its own, every compare answered as the file
// expects and a USERCODE check as a fresh device's, so that the files read what a run on
// the board would read. A file that fails there fails on any board, but only once the
// player has played it up to the fault (the CRC is compared after the whole file): the
// run is refused then. `board` is the port the run is for; it is not touched. The player's
// state is at its load-time values before and after.
PreflightResult preflight(const HostOptions &options, const port::Port &board);

}  // namespace qxb::app

#endif
