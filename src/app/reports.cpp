// SPDX-License-Identifier: Apache-2.0
#include "app/reports.h"

#include <ctime>
#include <utility>

#include "app/options.h"
#include "app/run.h"
#include "report/writers.h"
#include "scanplay_ui/scanplay_ui.h"

namespace qxb::app {

namespace {

// The files the player is given, as it shows them, in the order it plays them.
std::vector<std::string> player_files(const std::vector<std::string> &args)
{
    std::vector<std::string> files;
    for (const std::size_t i : player_file_indexes(args))
        files.push_back(player_lower_case(args[i]));
    return files;
}

std::string utc_now()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    char text[32] = "";
    // Where the time cannot be converted, the text stays empty.
    if (gmtime_r(&now, &parts) != nullptr)
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

}  // namespace

// Fills in what both kinds of run share; the two public forms below delegate to it and then add
// the player's run or the refusal.
RunReports::RunReports(const HostOptions &options, const std::vector<std::string> &args) : options_(options)
{
    std::string version = version_line();
    // The version line may end in a newline, which does not belong in a report field.
    if (!version.empty() && version.back() == '\n')
        version.pop_back();
    run_.program_version = version;
    run_.version = QXB_VERSION;
    run_.command_line = args;
    run_.port = options.port;
    run_.timestamp = utc_now();
}

RunReports::RunReports(const HostOptions &options, const std::vector<std::string> &args, port::Port &port,
                       std::vector<report::ChainDevice> chain)
    : RunReports(options, args)
{
    if (options.port == "virtual")
        run_.chain = std::move(chain);
    bool html = false;
    // One HTML report among several is enough to set the flag, as a single recorder serves them
    // all.
    for (const std::string &path : options.report_files)
        html = html || report::report_kind(path) == report::ReportKind::html;
    recorder_ = std::make_unique<report::Recorder>(port, player_files(options.player_args), html);
}

// For a run that ends at the preflight. It makes no recorder, so after_player(), which uses one,
// must not follow; write() can be called directly.
RunReports::RunReports(const HostOptions &options, const std::vector<std::string> &args, const port::Port &port,
                       const PreflightRefusal &refusal)
    : RunReports(options, args)
{
    refused_ = true;
    player_status_ = refusal.result;
    port_failed_ = port.failed();
    run_ended_ = port.run_ended();
    const std::vector<std::string> files = player_files(options.player_args);
    for (std::size_t k = 0; k < files.size(); ++k) {
        report::FileRun file;
        file.shown = files[k];
        // A failed port outranks the refusal: then no file is marked as refused, and the return
        // below leaves the refusal text, failure and summary unset. Files not marked here get
        // their reason in write().
        file.refused = k == refusal.file_index && !port_failed_;
        if (file.refused)
            file.result = refusal.result;
        run_.files.push_back(std::move(file));
    }
    if (port_failed_)
        return;
    run_.refused = refusal_text(refusal, options.port);
    run_.failure = refusal.failure;
    char text[32] = {0};
    error_handler(static_cast<short>(refusal.result), text);
    run_.summary = text;
}

void RunReports::after_player(int status, const port::Port &port, std::optional<report::Failure> failure,
                              const std::string &dry_run)
{
    // The recorder is emptied into the run and then dropped, so this method can be called only
    // once, and before write().
    recorder_->fill(run_);
    recorder_.reset();
    player_status_ = status;
    port_failed_ = port.failed();
    run_ended_ = port.run_ended();
    if (!port_failed_)
        run_.failure = std::move(failure);
    run_.dry_run = dry_run;
    // After a fault of the port the player's own verdict is not the board's.
    if (run_ended_ && !port_failed_ && status < 0) {
        char text[32] = {0};
        error_handler(static_cast<short>(status), text);
        run_.summary = text;
    }
}

bool RunReports::write(OutputFiles &outputs, int status, const std::string &error, std::string &fault)
{
    run_.status = status;
    run_.error = error;
    // An error passed in is kept. This text stands in only where the port held but the player
    // never reached its end, which would otherwise be judged by its status alone.
    if (!port_failed_ && !run_ended_ && run_.error.empty())
        run_.error = "the player ended before its summary (status " + std::to_string(status) + "): its output says why";
    for (report::FileRun &file : run_.files) {
        if (file.played || file.refused)
            continue;
        // The order of the tests matters, since several can hold at once: a failed port explains
        // more than a refusal, and a refusal more than a player that did not end.
        file.skipped = port_failed_  ? "the port failed before it"
                       : refused_    ? "the run was refused before the first TCK"
                       : !run_ended_ ? "the player ended before it"
                                     : "an earlier file failed";
    }
    // An error outranks the player's status: a status of -2 gives "fail" with an empty error, but
    // "error" with one set.
    run_.outcome = !run_.error.empty() ? "error" : player_status_ < 0 ? "fail" : "pass";
    bool ok = true;
    for (const std::string &path : options_.report_files) {
        // Paths and opened files are paired by order alone, so the reports must have been added to
        // `outputs` in the order of report_files. Otherwise a report's text would land in
        // another's file.
        std::optional<OutputFile> file = outputs.take("--report");
        if (!file)
            continue;
        const std::string text = report::report_text(*report::report_kind(path), run_);
        std::string problem;
        const bool written = fwrite(text.data(), 1, text.size(), file->file()) == text.size();
        // commit() stands first so that it runs, and can fill in `problem`, even after a short
        // write.
        if (!file->commit(problem) || !written) {
            // Keeps the first fault for the caller, while the loop goes on so that one bad report
            // does not cost the others.
            if (ok)
                fault = problem.empty() ? path + ": cannot write" : problem;
            ok = false;
        }
    }
    return ok;
}

}  // namespace qxb::app
