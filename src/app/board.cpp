// SPDX-License-Identifier: Apache-2.0
#include "app/board.h"

#include <cstdio>

#include "ftdi/ftdi_port.h"
#include "ftdi_usb/usb_link.h"
#include "port/boards.h"
#include "report/chain.h"
#include "sim/chain_config.h"
#include "sim/vcd_trace.h"

namespace qxb::app {

namespace {

// The FTDI cable through libftdi1, or the opener the tests put in its place.
std::unique_ptr<port::Port> open_cable(const HostOptions &options, std::string &error)
{
    ftdi::FtdiPortSetup setup;
    setup.request = options.port.substr(5);
    setup.machine_id = options.machine_id;
    setup.tck_hz = options.tck_hz;
    setup.opener = ftdi::link_opener() ? ftdi::link_opener() : ftdi_usb::usb_opener();
    ftdi::FtdiOpen opened = ftdi::open_ftdi_port(std::move(setup));
    // What the interface file holds that qxb does not use, apart from the player's output.
    for (const std::string &line : opened.ignored)
        std::fprintf(stderr, "qxb: %s\n", line.c_str());
    error = opened.error;
    return std::move(opened.port);
}

}  // namespace

BoardOpen open_board(const HostOptions &options, OutputFiles &outputs)
{
    BoardOpen result;

    const bool remote = options.port.compare(0, 4, "rbb:") == 0;
    const bool cable = options.port.compare(0, 5, "ftdi:") == 0;
    if (options.port != "virtual" && options.port != "mmio" && !remote && !cable) {
        result.error = "port " + options.port +
                       ": unknown port (use virtual, mmio, rbb:HOST:PORT, rbb:unix:PATH or ftdi:ADAPTER)";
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

    if (remote && !port::RemoteBitbang::check_address(options.port.substr(4), result.error))
        return result;
    // A mistyped option of the cable is an option's error, before any file or cable is opened.
    if (cable && !ftdi::check_ftdi_request(options.port.substr(5), result.error))
        return result;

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
    const bool virtual_board = !remote && !cable && options.port != "mmio";
    if (cable)
        port = open_cable(options, result.error);
    else if (remote)
        port = port::remote_port(options.port.substr(4), options.machine_id, std::nullopt, result.error);
    else if (options.port == "mmio")
        port = port::mmio_port(std::nullopt, result.error);
    if (!virtual_board && !port) {
        result.error_status = kStatusPortFailed;
        return result;
    }
    if (!outputs.open(result.error))
        return result;

    if (std::optional<OutputFile> file = outputs.take("--scans"))
        result.scans = std::make_unique<sim::ScanLog>(sim::ScanLog::write_to(std::move(*file)));
    if (virtual_board)
        result.chain = report::describe_chain(config);
    // The virtual board cannot fail to open: it is built last, with its chain's scan log.
    if (virtual_board && options.dry_run != DryRunAnswer::off)
        port = port::answering_port(std::move(config), options.machine_id, result.scans.get(), result.answering);
    else if (virtual_board)
        port = port::virtual_port(std::move(config), options.machine_id, std::nullopt, result.scans.get());
    // A cable's engine sets its TCK from --tck-hz itself.
    if (options.tck_hz != 0 && !cable)
        port->limit_tck(options.tck_hz);
    if (options.gpio_shadow)
        port->shadow_outputs();

    if (std::optional<OutputFile> file = outputs.take("--trace"))
        port->start_trace(sim::VcdTrace::write_to(std::move(*file)));
    result.port = std::move(port);
    return result;
}

}  // namespace qxb::app
