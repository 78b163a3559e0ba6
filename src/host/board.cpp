#include "host/board.h"

#include <fstream>

#include "host/chain_config.h"
#include "host/emulated_gpio.h"
#include "host/sim_chain.h"
#include "host/vcd_trace.h"

namespace qxb::host {

namespace {

// Both boards of the emulated controller keep the trace the same way.
class TracedBoard : public Board {
public:
    TracedBoard(std::optional<VcdTrace> trace, std::unique_ptr<Clock> clock)
        : clock_(std::move(clock)), trace_(std::move(trace)), monitor_(*clock_, trace_ ? &*trace_ : nullptr)
    {
    }

    Clock &clock() override { return *clock_; }
    const PinMonitor &monitor() const override { return monitor_; }

    bool finish(std::string &error) override
    {
        if (!trace_)
            return true;
        const bool ok = trace_->finish(clock_->now_ns());
        if (!ok)
            error = trace_->error();
        return ok;
    }

protected:
    std::unique_ptr<Clock> clock_;
    std::optional<VcdTrace> trace_;
    PinMonitor monitor_;
};

class VirtualBoard final : public TracedBoard {
public:
    VirtualBoard(ChainConfig config, std::optional<VcdTrace> trace, uint32_t machine_id)
        : TracedBoard(std::move(trace), std::make_unique<VirtualClock>()),
          chain_(config),
          gpio_(chain_, *clock_, config.bus_access_ns, monitor_),
          machine_id_(machine_id)
    {
    }

    Bus &bus() override { return gpio_; }
    std::optional<uint32_t> machine_id() const override { return machine_id_; }

private:
    SimChain chain_;
    EmulatedGpio gpio_;
    uint32_t machine_id_;
};

}  // namespace

BoardOpen open_board(const HostOptions &options)
{
    BoardOpen result;

    ChainConfig config = builtin_chain();
    if (options.chain_file) {
        ChainLoad load = load_chain_file(*options.chain_file);
        if (!load.config) {
            result.error = load.error;
            return result;
        }
        config = std::move(*load.config);
    }

    if (options.port != "virtual") {
        if (options.port == "mmio" || options.port.compare(0, 4, "rbb:") == 0)
            result.error = "port " + options.port + ": not available in this build";
        else
            result.error = "port " + options.port + ": unknown port (use virtual, mmio or rbb:HOST:PORT)";
        return result;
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

    result.board = std::make_unique<VirtualBoard>(std::move(config), std::move(trace), options.machine_id);
    return result;
}

}  // namespace qxb::host
