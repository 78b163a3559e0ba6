// SPDX-License-Identifier: Apache-2.0
#include "app/preflight.h"

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "app/dry_run.h"
#include "app/explain.h"
#include "hardware/hardware.h"
#include "port/boards.h"
#include "scanplay_core/scanplay_core.h"
#include "scanplay_core/watch.h"
#include "scanplay_ui/scanplay_ui.h"
#include "sim/chain_config.h"

namespace qxb::app {

namespace {

constexpr size_t kNone = std::string::npos;

// Where the parts of the player's output lie in the captured console.
struct ConsoleMarks {
    const std::string *console = nullptr;
    // The first file's progress line: what comes before it is the player's start-up.
    size_t first_file = kNone;
    // The current file's progress line, and where its result's own lines begin (the first
    // write once its commands have ended: the CRC lines, else the summary).
    size_t file = kNone;
    size_t file_line_end = kNone;
    size_t result_lines = kNone;
    std::string typed;
    // The files begun so far.
    size_t files = 0;
};

ConsoleMarks *the_marks = nullptr;

void on_file(const char *name)
{
    ConsoleMarks &marks = *the_marks;
    static const char kOpening[] = "Processing virtual machine file (";
    const size_t line = strlen(kOpening) + strlen(name) + strlen(")......\n\n");
    const size_t end = marks.console->size();
    marks.file = end >= line && marks.console->compare(end - line, strlen(kOpening), kOpening) == 0 ? end - line : end;
    marks.file_line_end = end;
    if (marks.first_file == kNone)
        marks.first_file = marks.file;
    marks.result_lines = kNone;
    marks.typed = g_pszFileAsTyped != nullptr ? g_pszFileAsTyped : name;
    ++marks.files;
}

void on_console()
{
    ConsoleMarks &marks = *the_marks;
    if (marks.file != kNone && marks.result_lines == kNone && g_ucWatchFileEnded)
        marks.result_lines = marks.console->size();
}

}  // namespace

std::string refusal_text(const PreflightRefusal &refusal, const std::string &port)
{
    char text[32] = {0};
    error_handler(static_cast<short>(refusal.result), text);
    return std::string("refused before the first TCK: the preflight on the virtual board ends in \"") + text +
           "\"; no file was played on " + port;
}

PreflightResult preflight(const HostOptions &options, const port::Port &board)
{
    PreflightResult result;
    sim::AnsweringLines *lines = nullptr;
    // The board check as the run's port answers it.
    std::unique_ptr<port::Port> port = port::answering_port(sim::builtin_chain(), board.machine_id(), nullptr, lines);
    std::string console;
    ConsoleMarks marks;
    marks.console = &console;
    the_marks = &marks;
    port->capture_console(&console);
    port->on_console(on_console);

    // Kept until the report on them is made.
    std::vector<std::string> player_args = options.player_args;
    std::vector<char *> argv;
    for (std::string &arg : player_args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    const uint16_t frequency = g_usCpu_Frequency;
    int status = 0;
    {
        if (options.explain || !options.report_files.empty())
            arm_explain(*port);
        DryRun dry_run(*lines, DryRunAnswer::fresh);
        g_pfnScanPlayFile = on_file;
        g_pfnScanPlayProgress = nullptr;
        g_ucScanPlayWatch |= WATCH_PROGRESS;
        port::PortBinding binding(*port);
        status = qxb_main(static_cast<int>(argv.size() - 1), argv.data());
    }
    g_ucScanPlayWatch &= static_cast<uint8_t>(~WATCH_PROGRESS);
    g_pfnScanPlayFile = nullptr;

    if (port->failed()) {
        result.error = "the preflight on the virtual board could not be made: " + port->fault().message();
    } else if (status < 0 && status != -5 && marks.first_file != kNone) {
        // A failure of a file; -5 is the player's own refusal of -f, before any file.
        PreflightRefusal refusal;
        refusal.result = status;
        const size_t tail = marks.result_lines != kNone ? marks.result_lines : marks.file_line_end;
        refusal.player_lines = console.substr(0, marks.first_file) +
                               console.substr(marks.file, marks.file_line_end - marks.file) + console.substr(tail);
        refusal.file = marks.typed;
        refusal.file_index = marks.files - 1;
        const bool reporting = !options.report_files.empty();
        if (options.explain || reporting) {
            Explanation explained = explain_run(status, *port, reporting);
            if (options.explain)
                refusal.explain = std::move(explained.text);
            refusal.failure = std::move(explained.facts);
        }
        result.refusal = std::move(refusal);
    }
    g_ucScanPlayWatch = 0;
    the_marks = nullptr;
    g_usCpu_Frequency = frequency;
    scanPlayFreeMem();
    scanPlayRestoreLoadState();
    return result;
}

}  // namespace qxb::app
