// SPDX-License-Identifier: Apache-2.0
// The FTDI port's command stream, measured over the model of the MPSSE engine: bytes to the
// cable per TCK pulse, bytes back, transfers that wait for an answer, and the time a
// high-speed cable would take for it at 30 MHz TCK.
//
// Usage: qxb_ftdi_stream FILE.qxb[=CHAIN.json]...
// Prints one line per file: its result, TCK pulses, bytes out and in, bytes out per pulse,
// round trips, and the time computed as (bytes out + bytes in) / 53.248 MB/s (USB 2.0
// high-speed bulk: 13 packets of 512 bytes per 125 µs microframe) + round trips × 125 µs,
// beside the time of the pulses themselves at 30 MHz.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "ftdi/ftdi_port.h"
#include "mpsse_model.h"
#include "port/port.h"
#include "scanplay_ui/scanplay_ui.h"
#include "sim/chain_config.h"
#include "test_board.h"

int main(int argc, char **argv)
{
    using namespace qxb;
    if (argc < 2) {
        std::fprintf(stderr, "usage: qxb_ftdi_stream FILE.qxb[=CHAIN.json]...\n");
        return 2;
    }
    std::printf("%-22s %6s %12s %12s %10s %9s %10s %11s %11s\n", "file", "result", "TCK pulses", "bytes out",
                "bytes in", "out/pulse", "round trips", "USB time s", "TCK time s");
    for (int i = 1; i < argc; ++i) {
        std::string file = argv[i];
        sim::ChainConfig config = sim::builtin_chain();
        const size_t equals = file.find('=');
        if (equals != std::string::npos) {
            sim::ChainLoad load = sim::load_chain_file(file.substr(equals + 1));
            if (!load.config) {
                std::fprintf(stderr, "qxb_ftdi_stream: %s\n", load.error.c_str());
                return 1;
            }
            config = std::move(*load.config);
            file = file.substr(0, equals);
        }
        sim::SimChain chain(config);
        test::MpsseRecord record;
        ftdi::FtdiPortSetup setup;
        setup.request = ",vid_pid=0x0403:0x6010";
        setup.machine_id = 4;
        setup.tck_hz = 30000000;
        setup.opener = [&chain, &record](const ftdi::UsbTarget &, std::string &) {
            return std::unique_ptr<ftdi::MpsseLink>(std::make_unique<test::MpsseModel>(chain, record));
        };
        setup.clock = std::make_unique<port::VirtualClock>();
        ftdi::FtdiOpen opened = ftdi::open_ftdi_port(std::move(setup));
        if (!opened.port) {
            std::fprintf(stderr, "qxb_ftdi_stream: %s\n", opened.error.c_str());
            return 1;
        }
        int result;
        {
            port::PortBinding binding(*opened.port);
            scanPlayFreeMem();
            scanPlayRestoreLoadState();
            test::set_up_jtag_pins();
            // The player's own lines are not the figures.
            std::fflush(stdout);
            const int saved = dup(1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            result = scanPlay(file.c_str());
            std::fflush(stdout);
            dup2(saved, 1);
            close(null);
            close(saved);
            scanPlayFreeMem();
        }
        std::string error;
        opened.port->finish(error);
        const ftdi::LinkCounts &counts = opened.lines->counts();
        const double usb_s = static_cast<double>(counts.bytes_out + counts.bytes_in) / 53.248e6 +
                             static_cast<double>(counts.round_trips) * 125e-6;
        const double tck_s = static_cast<double>(counts.pulses) / 30e6;
        const char *name = std::strrchr(file.c_str(), '/');
        std::printf("%-22s %6d %12" PRIu64 " %12" PRIu64 " %10" PRIu64 " %9.4f %10" PRIu64 " %11.4f %11.4f\n",
                    name ? name + 1 : file.c_str(), result, counts.pulses, counts.bytes_out, counts.bytes_in,
                    counts.pulses ? static_cast<double>(counts.bytes_out) / static_cast<double>(counts.pulses) : 0.0,
                    counts.round_trips, usb_s, tck_s);
    }
    return 0;
}
