#include "app/board.h"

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

    ChainConfig config = builtin_chain();
    if (options.chain_file) {
        ChainLoad load = load_chain_file(*options.chain_file);
        if (!load.config) {
            result.error = load.error;
            return result;
        }
        config = std::move(*load.config);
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

    if (remote)
        result.port = remote_port(options.port.substr(4), options.machine_id, std::move(trace), result.error);
    else if (options.port == "mmio")
        result.port = mmio_port(std::move(trace), result.error);
    else
        result.port = virtual_port(config, options.machine_id, std::move(trace));
    return result;
}

}  // namespace qxb::host
