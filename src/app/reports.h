// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_APP_REPORTS_H
#define QXB_APP_REPORTS_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/output_files.h"
#include "app/preflight.h"
#include "port/port.h"
#include "report/recorder.h"
#include "report/run_report.h"

namespace qxb::app {

// The --report files of a run: armed before the player, told what the run said after it,
// written once its status is known.
class RunReports {
public:
    // Before the player: `chain` is the virtual board's, empty on a real port.
    RunReports(const HostOptions &options, const std::vector<std::string> &args, port::Port &port,
               std::vector<report::ChainDevice> chain);

    // A run the preflight refused, after the refusal was shown on `port`: no file was
    // played on the board; the refused one has the result the preflight ended in.
    RunReports(const HostOptions &options, const std::vector<std::string> &args, const port::Port &port,
               const PreflightRefusal &refusal);

    // After the player, while its notes name the file: the facts of its failure, with
    // --explain's text of them.
    void after_player(int status, const port::Port &port, std::optional<report::Failure> failure,
                      const std::string &dry_run);

    // Writes every report through its output; returns false with the message of the first
    // that could not be written.
    bool write(OutputFiles &outputs, int status, const std::string &error, std::string &fault);

private:
    RunReports(const HostOptions &options, const std::vector<std::string> &args);

    const HostOptions &options_;
    report::RunReport run_;
    std::unique_ptr<report::Recorder> recorder_;
    bool port_failed_ = false;
    bool run_ended_ = false;
    int player_status_ = 0;
    bool refused_ = false;
};

}  // namespace qxb::app

#endif
