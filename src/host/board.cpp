/*
 * Turns the parsed options into one ready board with its bus, clock and pin monitor wired
 * together. open_board refuses bad option combinations first, then loads the chain, opens the
 * trace and builds the board that the port name selects. Register accesses enter through bus(),
 * while the monitor counts pulses and feeds the trace on the board's own clock. The caller ends
 * the run with finish(), which gives the trace its last time.
 */
#include "host/board.h"

#include <fstream>

#include "host/chain_config.h"
#include "host/emulated_gpio.h"
#include "host/mmio_bus.h"
#include "host/port_error.h"
#include "host/remote_bitbang.h"
#include "host/sim_chain.h"
#include "host/vcd_trace.h"

namespace qxb::host {

namespace {

// Both boards of the emulated controller keep the trace the same way.
class TracedBoard : public Board {
public:
    // monitor_ refers to the clock and to the trace inside trace_, so both must stay declared
    // before it; with no trace it gets null and just counts pulses.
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
    // config is not moved into chain_, as bus_access_ns is still read from it for gpio_. gpio_
    // refers to chain_ and must stay declared after it.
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

// The emulated controller with its pins on a remote_bitbang server.
class RemoteBoard final : public TracedBoard {
public:
    // The base is built first, so the clock takes *lines before the pointer moves into lines_; the
    // object itself stays put. Accesses cost 0 ns here, and TDO is asked for only when the input
    // register is read.
    RemoteBoard(std::unique_ptr<RemoteBitbang> lines, std::optional<VcdTrace> trace, uint32_t machine_id)
        : TracedBoard(std::move(trace), std::make_unique<FlushingClock>(*lines)),
          lines_(std::move(lines)),
          gpio_(*lines_, *clock_, 0, monitor_, false),
          machine_id_(machine_id)
    {
    }

    Bus &bus() override { return gpio_; }
    std::optional<uint32_t> machine_id() const override { return machine_id_; }

    bool finish(std::string &error) override
    {
        try {
            lines_->quit();
        } catch (const PortError &e) {
            error = e.what();
            // The trace still gets its end, but a lost server makes the result false whatever the
            // trace reports.
            TracedBoard::finish(error);
            return false;
        }
        return TracedBoard::finish(error);
    }

private:
    std::unique_ptr<RemoteBitbang> lines_;
    EmulatedGpio gpio_;
    uint32_t machine_id_;
};

// The board itself: its identity cannot be read from Linux, so the check is skipped.
class MmioBoard final : public TracedBoard {
public:
    MmioBoard(std::optional<VcdTrace> trace) : TracedBoard(std::move(trace), std::make_unique<RealClock>()) {}

    // Kept apart from the constructor because it can fail with a message and needs monitor_ to
    // exist. bus() dereferences bus_, so it may be called only after this has returned true.
    bool open(std::string &error)
    {
        bus_ = MmioBus::open(monitor_, error);
        return bus_ != nullptr;
    }
    Bus &bus() override { return *bus_; }
    std::optional<uint32_t> machine_id() const override { return std::nullopt; }

private:
    std::unique_ptr<MmioBus> bus_;
};

}  // namespace

BoardOpen open_board(const HostOptions &options)
{
    BoardOpen result;

    // A name shorter than four characters compares unequal without an error; rbb:HOST:PORT
    // matches, and substr(4) later leaves HOST:PORT.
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

    // Opened after the chain has loaded and before a port is contacted, so a bad trace file ends
    // the start without touching a server or the board.
    std::optional<VcdTrace> trace;
    if (options.trace_file) {
        std::string error;
        trace = VcdTrace::open(*options.trace_file, error);
        if (!trace) {
            result.error = error;
            return result;
        }
    }

    if (remote) {
        std::unique_ptr<RemoteBitbang> lines = RemoteBitbang::connect(options.port.substr(4), result.error);
        if (lines)
            result.board = std::make_unique<RemoteBoard>(std::move(lines), std::move(trace), options.machine_id);
        return result;
    }
    if (options.port == "mmio") {
        auto board = std::make_unique<MmioBoard>(std::move(trace));
        if (board->open(result.error))
            result.board = std::move(board);
        return result;
    }
    result.board = std::make_unique<VirtualBoard>(std::move(config), std::move(trace), options.machine_id);
    return result;
}

}  // namespace qxb::host
