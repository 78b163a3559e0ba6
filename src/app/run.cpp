#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "app/run.h"

#include "app/board.h"
#include "app/options.h"
#include "port/port.h"
#include "scanplay_ui/scanplay_ui.h"

namespace qxb::host {

namespace {

void print_stats(const PortStats &stats)
{
    printf("Stats: %" PRIu64 " TCK pulses, %" PRIu64 " register accesses, %" PRIu64 ".%06" PRIu64 " s\n",
           stats.tck_pulses, stats.accesses, stats.ns / 1000000000u, (stats.ns / 1000u) % 1000000u);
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
    if (!opened.port) {
        printf("Error: %s\n", opened.error.c_str());
        return 1;
    }
    Port &port = *opened.port;

    int status;
    {
        PortBinding binding(port);
        std::vector<std::string> player_args = options.player_args;
        std::vector<char *> player_argv;
        for (std::string &arg : player_args)
            player_argv.push_back(arg.data());
        player_argv.push_back(nullptr);
        status = qxb_main(static_cast<int>(player_args.size()), player_argv.data());
    }
    std::string error;
    if (port.failed()) {
        // The player has ended on its own, silent since the fault: the run cannot be
        // trusted, so no summary and no stats, only the fault.
        printf("Error: %s\n", port.fault().message().c_str());
        port.finish(error);
        fflush(stdout);
        return 1;
    }
    const bool finished = port.finish(error);
    if (options.stats && port.run_ended())
        print_stats(port.stats());
    if (!finished) {
        printf("Error: %s\n", error.c_str());
        if (status == 0)
            status = 1;
    }
    fflush(stdout);
    return status & 0xFF;
}

}  // namespace qxb::host
