#include "app/board.h"

#include "common/files.h"
#include "port/boards.h"
#include "sim/chain_config.h"
#include "sim/vcd_trace.h"

namespace qxb::host {

BoardOpen open_board(const HostOptions &options)
{
    BoardOpen result;

    const bool remote = options.port.compare(0, 4, "rbb:") == 0;
    if (options.port != "virtual" && options.port != "mmio" && !remote) {
        result.error = "port " + options.port + ": unknown port (use virtual, mmio or rbb:HOST:PORT)";
        return result;
    }
    if (options.port != "virtual" && options.chain_file) {
        result.error = "option --chain: the simulated chain belongs to the virtual port, not " + options.port;
        return result;
    }
    if (options.port != "virtual" && options.scans_file) {
        // The log is the chain's own record; over rbb the server writes it (qxbsim --scans).
        result.error = "option --scans: the scan log belongs to the simulated chain of the virtual port, not " +
                       options.port;
        return result;
    }

    ChainConfig config = builtin_chain();
    if (options.chain_file) {
        ChainLoad load = load_chain_file(*options.chain_file);
        if (!load.config) {
            result.error = load.error;
            return result;
        }
        config = std::move(*load.config);
    }

    if (options.scans_file) {
        // The log would overwrite what the run reads or the trace it writes.
        // The player opens a file under its lower-cased name first.
        std::vector<std::string> others;
        for (size_t i = 1; i < options.player_args.size(); ++i) {
            std::string lower = options.player_args[i];
            for (char &c : lower)
                c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            others.push_back(options.player_args[i]);
            others.push_back(lower);
        }
        if (options.chain_file)
            others.push_back(*options.chain_file);
        if (options.trace_file)
            others.push_back(*options.trace_file);
        for (const std::string &other : others) {
            if (same_file(*options.scans_file, other)) {
                result.error = "option --scans: " + *options.scans_file + " is also " + other;
                return result;
            }
        }
    }

    std::optional<VcdTrace> trace;
    if (options.trace_file) {
        std::string error;
        trace = VcdTrace::open(*options.trace_file, error);
        if (!trace) {
            result.error = error;
            return result;
        }
    }

    // Last of the files, once everything else is known to be good.
    if (options.scans_file) {
        std::string error;
        std::optional<ScanLog> scans = ScanLog::open(*options.scans_file, error);
        if (!scans) {
            result.error = error;
            return result;
        }
        result.scans = std::make_unique<ScanLog>(std::move(*scans));
    }

    if (remote)
        result.port = remote_port(options.port.substr(4), options.machine_id, std::move(trace), result.error);
    else if (options.port == "mmio")
        result.port = mmio_port(std::move(trace), result.error);
    else
        result.port = virtual_port(config, options.machine_id, std::move(trace), result.scans.get());
    return result;
}

}  // namespace qxb::host
