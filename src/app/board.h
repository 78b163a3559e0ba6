// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_APP_BOARD_H
#define QXB_APP_BOARD_H

#include <memory>
#include <string>

#include "app/options.h"
#include "app/output_files.h"
#include "app/status.h"
#include "port/port.h"
#include "report/run_report.h"
#include "sim/answering_lines.h"
#include "sim/scan_log.h"

namespace qxb::app {

struct BoardOpen {
    // Before the port, so the chain that writes to it goes first; on the heap, so the
    // chain's pointer to it survives moves of this result.
    std::unique_ptr<sim::ScanLog> scans;
    std::unique_ptr<port::Port> port;
    // The chain's lines of a dry run, owned by the port; else null.
    sim::AnsweringLines *answering = nullptr;
    // The devices of the virtual board's chain, for a report; empty on a real port.
    std::vector<report::ChainDevice> chain;
    std::string error;
    // The status of the error: an option or file refused, or a port that cannot be opened.
    int error_status = kStatusRefused;
};

// The port the extension options ask for, with its chain and trace; or the error that
// prevents it, naming the option, file or port. `outputs` holds every file the run
// writes (the trace among them): checked before the port is opened, opened after it.
BoardOpen open_board(const HostOptions &options, OutputFiles &outputs);

}  // namespace qxb::app

#endif
