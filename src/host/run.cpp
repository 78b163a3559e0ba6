/*
 * Carries one run from the arguments to the exit status: it parses the options, opens the board,
 * binds it to the seam and calls the player. A PortError thrown under the player ends the run here
 * with status 1. Otherwise the trace is finished before the stats and the final status are
 * settled.
 */
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "host/run.h"

#include "host/board.h"
#include "host/options.h"
#include "host/port_error.h"
#include "host/seam.h"
#include "scanplay_ui/scanplay_ui.h"

namespace qxb::host {

namespace {

void print_stats(const Board &board, const Seam &seam, const Clock &clock)
{
    const uint64_t ns = clock.now_ns();
    // The fraction is cut, not rounded: 1234567890 ns prints as 1.234567 s.
    printf("Stats: %" PRIu64 " TCK pulses, %" PRIu64 " register accesses, %" PRIu64 ".%06" PRIu64 " s\n",
           board.monitor().tck_pulses(), seam.accesses, ns / 1000000000u, (ns / 1000u) % 1000000u);
}

}  // namespace

int run_qxb(const std::vector<std::string> &args)
{
    const OptionsResult parsed = parse_host_options(args);
    if (!parsed.options) {
        printf("Error: %s\n", parsed.error.c_str());
        return 1;
    }
    const HostOptions &options = *parsed.options;
    if (options.help) {
        fputs(host_help_text(), stdout);
        return 0;
    }

    BoardOpen opened = open_board(options);
    if (!opened.board) {
        printf("Error: %s\n", opened.error.c_str());
        return 1;
    }
    Board &board = *opened.board;

    int status;
    {
        // Lives to the end of this block, so the stats below still read this run's counts before
        // the destructor restores the old seam.
        SeamBinding binding(board.bus(), board.clock(), board.machine_id());
        // The player takes writable strings, so it gets a copy; the copy must not be resized once
        // its pointers are collected.
        std::vector<std::string> player_args = options.player_args;
        std::vector<char *> player_argv;
        for (std::string &arg : player_args)
            player_argv.push_back(arg.data());
        player_argv.push_back(nullptr);

        std::string error;
        try {
            status = qxb_main(static_cast<int>(player_args.size()), player_argv.data());
        } catch (const PortError &e) {
            // The run cannot be trusted past this point: no summary, no stats.
            if (g_pQXBFile != nullptr)
                fclose(g_pQXBFile);
            // The exception skipped the player's own ending, so its global file is closed here and
            // cleared against a second close.
            g_pQXBFile = nullptr;
            scanPlayFreeMem();
            printf("Error: %s\n", e.what());
            board.finish(error);
            fflush(stdout);
            return 1;
        }
        const bool finished = board.finish(error);
        if (options.stats && seam().run_summarised)
            print_stats(board, seam(), board.clock());
        if (!finished) {
            printf("Error: %s\n", error.c_str());
            // A failed trace turns success into 1, but a status the player already set is kept.
            if (status == 0)
                status = 1;
        }
    }
    fflush(stdout);
    // Keeps the low eight bits: -1 becomes 255, and 256 becomes 0.
    return status & 0xFF;
}

}  // namespace qxb::host
