// SPDX-License-Identifier: Apache-2.0
#include "app/board.h"

#include "port/boards.h"
#include "sim/chain_config.h"
#include "sim/vcd_trace.h"

namespace qxb::app {

BoardOpen open_board(const HostOptions &options, OutputFiles &outputs)
{
    BoardOpen result;

    const bool remote = options.port.compare(0, 4, "rbb:") == 0;
    if (options.port != "virtual" && options.port != "mmio" && !remote) {
        result.error = "port " + options.port + ": unknown port (use virtual, mmio, rbb:HOST:PORT or rbb:unix:PATH)";
        return result;
    }
    if (options.port != "virtual" && options.chain_file) {
        result.error = "option --chain: the simulated chain belongs to the virtual port, not " + options.port;
        return result;
    }
    if (options.port != "virtual" && options.dry_run != DryRunAnswer::off) {
        result.error = "option --dry-run: the dry run plays on the virtual port, not " + options.port;
        return result;
    }
    if (options.port != "virtual" && options.scans_file) {
        // The log is the chain's own record; over rbb the server writes it (qxbsim --scans).
        result.error =
            "option --scans: the scan log belongs to the simulated chain of the virtual port, not " + options.port;
        return result;
    }

    sim::ChainConfig config = sim::builtin_chain();
    if (options.chain_file) {
        sim::ChainLoad load = sim::load_chain_file(*options.chain_file);
        if (!load.config) {
            result.error = load.error;
            return result;
        }
        config = std::move(*load.config);
    }
    if (!outputs.check(files_read(options), result.error))
        return result;

    std::unique_ptr<port::Port> port;
    const bool virtual_board = !remote && options.port != "mmio";
    if (remote)
        port = port::remote_port(options.port.substr(4), options.machine_id, std::nullopt, result.error);
    else if (options.port == "mmio")
        port = port::mmio_port(std::nullopt, result.error);
    if ((!virtual_board && !port) || !outputs.open(result.error))
        return result;

    if (std::optional<OutputFile> file = outputs.take("--scans"))
        result.scans = std::make_unique<sim::ScanLog>(sim::ScanLog::write_to(std::move(*file)));
    // The virtual board cannot fail to open: it is built last, with its chain's scan log.
    if (virtual_board && options.dry_run != DryRunAnswer::off)
        port = port::answering_port(std::move(config), options.machine_id, result.scans.get(), result.answering);
    else if (virtual_board)
        port = port::virtual_port(std::move(config), options.machine_id, std::nullopt, result.scans.get());
    if (options.tck_hz != 0)
        port->limit_tck(options.tck_hz);
    if (options.gpio_shadow)
        port->shadow_outputs();

    if (std::optional<OutputFile> file = outputs.take("--trace"))
        port->start_trace(sim::VcdTrace::write_to(std::move(*file)));
    result.port = std::move(port);
    return result;
}

}  // namespace qxb::app
