// SPDX-License-Identifier: Apache-2.0
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <utility>

#include "app/board.h"
#include "app/dry_run.h"
#include "app/explain.h"
#include "app/options.h"
#include "app/output_files.h"
#include "app/preflight.h"
#include "app/progress.h"
#include "app/reports.h"
#include "app/scan.h"
#include "app/status.h"
#include "app/svf_places.h"
#include "common/files.h"
#include "gpio/gpio.h"
#include "port/port.h"
#include "scanplay_core/watch.h"
#include "scanplay_ui/scanplay_ui.h"

namespace qxb::app {

namespace {

void print_stats(const port::Port &port, uint64_t tck_hz)
{
    const port::PortStats stats = port.stats();
    printf("Stats: %" PRIu64 " TCK pulses, %" PRIu64 " register accesses, %" PRIu64 ".%06" PRIu64 " s",
           stats.tck_pulses, stats.accesses, stats.ns / 1000000000u, (stats.ns / 1000u) % 1000000u);
    // Under a cap, the fastest the clock ran: its shortest period.
    // A cable's engine keeps its own clock: the rate it was set to.
    if (!port.rate_note().empty())
        printf(", %s", port.rate_note().c_str());
    else if (tck_hz != 0 && stats.fastest_tck_period_ns != 0)
        printf(", TCK up to %" PRIu64 " Hz (cap %" PRIu64 " Hz)", 1000000000u / stats.fastest_tck_period_ns, tck_hz);
    else if (tck_hz != 0)
        printf(", TCK cap %" PRIu64 " Hz", tck_hz);
    printf("\n");
}

bool ends_with(const std::string &name, const char *suffix)
{
    const size_t n = strlen(suffix);
    return name.size() >= n && name.compare(name.size() - n, n, suffix) == 0;
}

// The argument the player refused for its extension, where that is an SVF file: the one
// thing to tell a user who has not compiled it yet.
void hint_at_svf(const std::vector<std::string> &args)
{
    for (const size_t i : player_file_indexes(args)) {
        const std::string lower = player_lower_case(args[i]);
        if (ends_with(lower, ".qxb"))
            continue;
        if (ends_with(lower, ".svf")) {
            // After the player's own error line, where both streams go to one file.
            fflush(stdout);
            fprintf(stderr, "qxb: %s is SVF; compile it first: svf2qxb %s\n", args[i].c_str(), args[i].c_str());
        }
        return;
    }
}

// Plain `qxb` gets the player's usage and `qxb -h` its refusal of a name without .qxb;
// both were asking for help, which is one line away.
void point_to_help(const std::vector<std::string> &args)
{
    if (args.size() == 1 || (args.size() == 2 && player_lower_case(args[1]) == "-h")) {
        fflush(stdout);
        fprintf(stderr, "qxb: the options of this build: qxb --help; all of them: man qxb\n");
    }
}

// The player opens the lower-cased name first: where the name as typed is another file,
// the user is told which of the two was played.
void note_shadowed_file(const HostOptions &options, const port::Port &port, const char *opened)
{
    const std::optional<std::string> typed = typed_file_name(options, opened);
    if (!typed)
        return;
    struct stat st {};
    if (::stat(typed->c_str(), &st) != 0 || same_file(opened, *typed))
        return;
    port.before_console();
    fprintf(stderr, "qxb: played \"%s\" (the name lower-cased), not \"%s\" as typed: they are two different files\n",
            opened, typed->c_str());
}

// The output files, checked all together against the files the run reads before the
// board opens. The chain of --write-chain is written only once the scan has found one.
bool prepare_outputs(const HostOptions &options, OutputFiles &outputs, OutputFiles &chain_output, std::string &error)
{
    if (options.trace_file)
        outputs.add("--trace", *options.trace_file);
    if (options.scans_file)
        outputs.add("--scans", *options.scans_file);
    for (const std::string &path : options.report_files)
        outputs.add("--report", path);
    if (!options.write_chain_file)
        return true;
    OutputFiles every;
    if (options.trace_file)
        every.add("--trace", *options.trace_file);
    if (options.scans_file)
        every.add("--scans", *options.scans_file);
    every.add("--write-chain", *options.write_chain_file);
    if (!every.check(files_read(options), error))
        return false;
    chain_output.add("--write-chain", *options.write_chain_file);
    return true;
}

// The player on its arguments, with what the options set around it; `report` gets what
// --explain and --dry-run say after the summary, `reports` what the --report files need,
// `misfit` whether a dry run found that the file does not fit the chain. Returns the
// player's status.
int play(const HostOptions &options, const std::vector<std::string> &args, BoardOpen &opened, SvfPlaces &places,
         std::string &report, std::unique_ptr<RunReports> &reports, bool &misfit)
{
    port::Port &port = *opened.port;
    const bool reporting = !options.report_files.empty();
    // A report tells what --explain does, printed or not.
    if (options.explain || reporting)
        arm_explain(port);
    std::unique_ptr<DryRun> dry_run;
    if (opened.answering != nullptr)
        dry_run = std::make_unique<DryRun>(*opened.answering, options.dry_run, options.chain_file,
                                           [&places] { return places.current(true); });
    // After the dry run, whose hooks it passes every read on to.
    if (reporting)
        reports = std::make_unique<RunReports>(options, args, port, std::move(opened.chain));
    std::unique_ptr<ProgressLine> progress;
    if (options.progress == ProgressMode::always ||
        (options.progress == ProgressMode::terminal && isatty(fileno(stderr))))
        progress = std::make_unique<ProgressLine>(port, stderr);
    // The scan log and the progress line name the SVF line of a file that svf2qxb made.
    if (opened.scans || progress) {
        g_ucScanPlayWatch |= WATCH_OFFSETS;
        if (opened.scans)
            opened.scans->annotate([&places] { return places.current(); });
        if (progress)
            progress->show_places(&places);
    }
    port.on_open([&options, &port](const char *name) { note_shadowed_file(options, port, name); });
    port::PortBinding binding(port);
    std::vector<std::string> player_args = options.player_args;
    std::vector<char *> player_argv;
    for (std::string &arg : player_args)
        player_argv.push_back(arg.data());
    player_argv.push_back(nullptr);
    const int status = qxb_main(static_cast<int>(player_args.size()), player_argv.data());
    if (status == 1) {
        hint_at_svf(options.player_args);
        point_to_help(options.player_args);
    }
    // The notes name the file by the player's arguments, which end here.
    Explanation explained;
    if ((options.explain || reporting) && !port.failed())
        explained = explain_run(status, port, reporting);
    if (options.explain)
        report = explained.text;
    std::string dry_report;
    if (dry_run && port.run_ended()) {
        dry_report = dry_run->report(port.stats(), options.tck_hz, status);
        // A file that played through but does not fit the chain has not passed the check.
        if (dry_run->misfit(status))
            misfit = true;
    }
    report += dry_report;
    if (reports)
        reports->after_player(status, port, std::move(explained.facts), dry_report);
    dry_run.reset();
    g_ucScanPlayWatch = 0;
    return status;
}

// A run the preflight refused: the board gets the player's pin set-up and nothing more,
// the console the player's lines for the result. Returns the player's result.
int refuse(const HostOptions &options, BoardOpen &opened, const PreflightRefusal &refusal, std::string &report)
{
    port::Port &port = *opened.port;
    {
        port::PortBinding binding(port);
        gpio_config(GPIO_PIN_TDI, GPIO_OUT, GPIO_SEL, GPIO_OUT_1);
        gpio_config(GPIO_PIN_TCK, GPIO_OUT, GPIO_SEL, GPIO_OUT_1);
        gpio_config(GPIO_PIN_TMS, GPIO_OUT, GPIO_SEL, GPIO_OUT_1);
        gpio_config(GPIO_PIN_TDO, GPIO_IN, GPIO_SEL, GPIO_OUT_1);
        // As the player does before its summary: nothing is shown before the board has
        // taken the set-up.
        platform_board_sync();
        if (port.failed())
            return refusal.result;
        platform_console_write(refusal.player_lines.data(), refusal.player_lines.size());
        port.end_of_run();
    }
    fflush(stdout);
    fprintf(stderr, "qxb: %s: %s\n", refusal.file.c_str(), refusal_text(refusal, options.port).c_str());
    report = refusal.explain;
    return refusal.result;
}

// The port finished and the scan log closed, then the reports, the stats and any error of
// the finish (its text into `error_line`). Returns the run's status.
int finish(const HostOptions &options, BoardOpen &opened, int status, const std::string &report, bool misfit,
           std::string &error_line)
{
    port::Port &port = *opened.port;
    std::string error;
    // The log takes no part in the output; it is complete once the port is finished.
    const auto finish_scans = [&opened]() {
        return !opened.scans || opened.scans->finish();
    };
    if (port.failed()) {
        // The player has ended on its own, silent since the fault: the run cannot be
        // trusted, so no summary and no stats, only the fault.
        error_line = port.fault().message();
        printf("Error: %s\n", error_line.c_str());
        port.finish(error);
        finish_scans();
        return kStatusPortFailed;
    }
    bool finished = port.finish(error);
    if (!finish_scans() && finished) {
        error = opened.scans->error();
        finished = false;
    }
    fputs(report.c_str(), stdout);
    if (options.stats && port.run_ended())
        print_stats(port, options.tck_hz);
    if (!finished) {
        error_line = error;
        printf("Error: %s\n", error.c_str());
        // A failure keeps its own status; a pass is no pass without all of its outputs.
        if (player_passed(status))
            status = port.failed() ? kStatusPortFailed : kStatusNotWritten;
    } else if (misfit && player_passed(status)) {
        error_line = "option --dry-run: the file does not fit the chain of " + *options.chain_file +
                     " (see misfit above)";
        printf("Error: %s\n", error_line.c_str());
        status = kStatusRefused;
    }
    return status & 0xFF;
}

// The run itself; returns its status.
int run(const std::vector<std::string> &args)
{
    const OptionsResult parsed = parse_host_options(args);
    if (!parsed.options) {
        printf("Error: %s\n", parsed.error.c_str());
        return kStatusRefused;
    }
    const HostOptions &options = *parsed.options;
    if (options.help) {
        fputs(host_help_text(), stdout);
        return 0;
    }
    if (options.version) {
        fputs(version_line().c_str(), stdout);
        return 0;
    }

    // Before the board: the scan log asks it for places as long as the log lives.
    SvfPlaces places;
    // Ctrl-C in a long run leaves no half-written output beside the old file.
    remove_temporaries_on_signals();
    OutputFiles outputs;
    OutputFiles chain_output;
    {
        std::string error;
        if (!prepare_outputs(options, outputs, chain_output, error)) {
            printf("Error: %s\n", error.c_str());
            return kStatusRefused;
        }
    }
    BoardOpen opened = open_board(options, outputs);
    if (!opened.port) {
        printf("Error: %s\n", opened.error.c_str());
        return opened.error_status;
    }

    // The chain file is opened with the other outputs, before the scan: a file that cannot be
    // made is found before the chain is touched.
    if (options.write_chain_file) {
        std::string error;
        if (!chain_output.open(error)) {
            printf("Error: option --write-chain: %s\n", error.c_str());
            opened.port->finish(error);
            return kStatusRefused;
        }
    }

    int status;
    std::string report;
    std::unique_ptr<RunReports> reports;
    bool misfit = false;
    g_ucScanPlayWatch = 0;
    if (options.scan) {
        status = run_scan(*opened.port, options.write_chain_file ? &chain_output : nullptr);
    } else if (opened.port->drives_real_chain() && !options.no_preflight) {
        PreflightResult checked = preflight(options, *opened.port);
        if (!checked.error.empty()) {
            printf("Error: %s\n", checked.error.c_str());
            std::string error;
            opened.port->finish(error);
            return kStatusRefused;
        }
        if (checked.refusal) {
            status = refuse(options, opened, *checked.refusal, report);
            // A station keeps a record of the refused run too.
            if (!options.report_files.empty())
                reports = std::make_unique<RunReports>(options, args, *opened.port, *checked.refusal);
        } else
            status = play(options, args, opened, places, report, reports, misfit);
    } else {
        status = play(options, args, opened, places, report, reports, misfit);
    }
    std::string error_line;
    status = finish(options, opened, status, report, misfit, error_line);
    if (reports) {
        std::string fault;
        if (!reports->write(outputs, status, error_line, fault)) {
            printf("Error: %s\n", fault.c_str());
            // A pass is no pass without all of its outputs; a failure keeps its status.
            if (player_passed(status))
                status = kStatusNotWritten;
        }
    }
    return status;
}

}  // namespace

std::string version_line()
{
    // The player's version text without the version tool's "$VER: " tag.
    std::string player = VerStr;
    if (player.compare(0, 6, "$VER: ") == 0)
        player.erase(0, 6);
    return "qxb " QXB_VERSION " (" + player + ")\n";
}

int run_qxb(const std::vector<std::string> &args)
{
    int status = run(args);
    // The report is the run's result: where standard output could not take all of it, a
    // run that passed is not reported as passed. Standard error is all that is left.
    errno = 0;
    const bool flushed = fflush(stdout) == 0;
    const int cause = errno;
    if (!flushed || ferror(stdout)) {
        if (!flushed && cause != 0)
            fprintf(stderr, "qxb: cannot write standard output: %s\n", strerror(cause));
        else
            fputs("qxb: cannot write standard output\n", stderr);
        clearerr(stdout);
        if (player_passed(status))
            status = kStatusNotWritten;
    }
    return status;
}

}  // namespace qxb::app
