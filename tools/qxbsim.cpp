// SPDX-License-Identifier: Apache-2.0
// qxbsim: the simulated chain of the virtual board, served over remote_bitbang.
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "common/files.h"
#include "common/output_file.h"
#include "common/standard_streams.h"
#include "rbbserver/server.h"
#include "rbbserver/served_chain.h"
#include "sim/chain_config.h"
#include "sim/scan_log.h"
#include "sim/sim_chain.h"
#include "sim/vcd_trace.h"

namespace {

constexpr const char *kUsage =
    "Usage: qxbsim [--chain=FILE] [--listen=HOST:PORT|unix:PATH] [--trace=FILE] [--scans=FILE] [--once]\n"
    "              [--keep-state] [--idle-timeout=SECONDS] [--hold-limit=SECONDS]\n"
    "\n"
    "Serves the simulated chain over remote_bitbang (OpenOCD's remote_bitbang adapter,\n"
    "qxb --port=rbb:HOST:PORT), one client after another; prints \"listening on ADDRESS\"\n"
    "when ready. --name=value and --name value are both accepted.\n"
    "  --chain=FILE        the chain (JSON, as qxb --chain); default: the built-in chain\n"
    "  --listen=HOST:PORT  where to listen; default 127.0.0.1:0 (port 0: pick a free one)\n"
    "  --listen=unix:PATH  listen on a Unix-domain socket made at PATH (removed at exit;\n"
    "                      PATH.lock beside it is locked while the server lives)\n"
    "  --trace=FILE        write a Value Change Dump of the chain's pins (each pin write\n"
    "                      takes the chain's bus_access_ns)\n"
    "  --scans=FILE        log every Update-IR, Update-DR and reset, one JSON object a line\n"
    "  --once              end when the first client has gone\n"
    "  --keep-state        let each client find the storage and sequence registers as the\n"
    "                      last one left them (default: a fresh chain for each client)\n"
    "  --idle-timeout=SECONDS  close a client that has sent nothing and taken nothing\n"
    "                      for SECONDS while another client waits (default 5; 0: never)\n"
    "  --hold-limit=SECONDS  close a client that has held the server for SECONDS while\n"
    "                      another client waits (default 60; 0: no limit)\n"
    "  -h, --help          print this text\n"
    "  --version           print the version\n";

struct Options {
    std::optional<std::string> chain;
    std::string listen = "127.0.0.1:0";
    std::optional<std::string> trace;
    std::optional<std::string> scans;
    bool keep_state = false;
    qxb::rbbserver::ServeOptions serve;
};

// A number of seconds from 0 to a day, in milliseconds; "" or the reason it is not one.
std::string parse_seconds(const std::string &name, const std::string &value, std::chrono::milliseconds &duration)
{
    char *end = nullptr;
    errno = 0;
    const double seconds = std::strtod(value.c_str(), &end);
    // A day at most: a bound that holds in milliseconds on every host.
    if (*end != '\0' || errno != 0 || !(seconds >= 0 && seconds <= 86400) ||
        std::isdigit(static_cast<unsigned char>(value[0])) == 0)
        return "option " + name + ": " + value + " is not a number of seconds from 0 to 86400";
    duration = std::chrono::milliseconds(static_cast<long long>(seconds * 1000 + 0.5));
    // Zero means never: a time too short to count must not become it.
    if (seconds > 0 && duration.count() == 0)
        return "option " + name + ": " + value + " is shorter than 0.001 s, the least the server counts (0: never)";
    return "";
}

// Returns an error message, or "" when the options are good.
std::string parse(const std::vector<std::string> &args, Options &options)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg.compare(0, 2, "--") != 0)
            return "unexpected argument " + arg + " (see --help)";
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        if (name == "--once" || name == "--keep-state") {
            if (equals != std::string::npos)
                return "option " + name + " takes no value";
            (name == "--once" ? options.serve.once : options.keep_state) = true;
            continue;
        }
        if (name != "--chain" && name != "--listen" && name != "--trace" && name != "--scans" &&
            name != "--idle-timeout" && name != "--hold-limit")
            return "unknown option " + name + " (see --help)";
        std::string value;
        if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        }
        if (value.empty())
            return "option " + name + " needs a value";
        if (name == "--chain") {
            options.chain = value;
        } else if (name == "--listen") {
            options.listen = value;
        } else if (name == "--trace") {
            options.trace = value;
        } else if (name == "--idle-timeout" || name == "--hold-limit") {
            const std::string bad = parse_seconds(
                name, value, name == "--idle-timeout" ? options.serve.idle_timeout : options.serve.hold_limit);
            if (!bad.empty())
                return bad;
        } else {
            options.scans = value;
        }
    }
    return "";
}

// The output files may not be an input or each other: a run must not overwrite its chain.
std::string check_outputs(const Options &options)
{
    if (options.trace && options.chain && qxb::same_file(*options.trace, *options.chain))
        return "option --trace: " + *options.trace + " is the chain file";
    if (options.scans && options.chain && qxb::same_file(*options.scans, *options.chain))
        return "option --scans: " + *options.scans + " is the chain file";
    if (options.trace && options.scans && qxb::same_file(*options.trace, *options.scans))
        return "option --scans: " + *options.scans + " is the trace file";
    return "";
}

int stop_pipe[2] = {-1, -1};

extern "C" void on_stop_signal(int)
{
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a stop.
    [[maybe_unused]] const ssize_t n = ::write(stop_pipe[1], &byte, 1);
    errno = saved;
}

// SIGINT, SIGTERM and SIGHUP become a readable byte on stop_pipe[0], which the poll loop
// watches: the server then ends as after a stop, its trace finished, its socket removed. A
// hang-up that the caller ignores (nohup) stays ignored.
bool install_stop_signals(std::string &error)
{
    if (::pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    struct sigaction hangup {};
    if (sigaction(SIGINT, &action, nullptr) != 0 || sigaction(SIGTERM, &action, nullptr) != 0 ||
        sigaction(SIGHUP, nullptr, &hangup) != 0 ||
        (hangup.sa_handler != SIG_IGN && sigaction(SIGHUP, &action, nullptr) != 0)) {
        error = std::string("sigaction: ") + std::strerror(errno);
        return false;
    }
    return true;
}

void report(const std::string &line)
{
    std::fprintf(stderr, "qxbsim: %s\n", line.c_str());
}

// The trace and the scan log; members in the order of their opening.
struct Outputs {
    std::optional<qxb::sim::ScanLog> scans;
    std::optional<qxb::sim::VcdTrace> trace;
};

// The files last, once the chain and the address are known to be good. The trace takes its
// file's place only when finished; the log is opened last, written where it is whenever a
// client goes, for a reader that follows it. A refusal of either leaves both files as they
// were.
bool open_outputs(const Options &options, Outputs &outputs, std::string &error)
{
    std::optional<qxb::OutputFile> trace_file;
    if (options.trace) {
        trace_file = qxb::OutputFile::open(*options.trace, qxb::WriteMode::replace, {}, error);
        if (!trace_file)
            return false;
    }
    if (options.scans) {
        outputs.scans = qxb::sim::ScanLog::open(*options.scans, error, qxb::WriteMode::in_place);
        if (!outputs.scans)
            return false;
    }
    if (trace_file)
        outputs.trace = qxb::sim::VcdTrace::write_to(std::move(*trace_file));
    return true;
}

// Serves the chain until a stop (or the first client's end, with --once), then finishes
// the trace and the log. Returns the program's status.
int serve(qxb::rbbserver::BitbangServer &server, const qxb::sim::ChainConfig &config, const Options &options,
          Outputs &outputs)
{
    qxb::sim::SimChain chain(config);
    qxb::rbbserver::ServedChain served(chain, config.bus_access_ns, outputs.trace ? &*outputs.trace : nullptr,
                                       outputs.scans ? &*outputs.scans : nullptr);
    if (!options.keep_state)
        served.fresh_for_each_client(config);
    std::printf("listening on %s\n", server.address().c_str());
    std::fflush(stdout);

    int status = 0;
    std::string error;
    if (!server.serve(served, stop_pipe[0], options.serve, report, error)) {
        report(error);
        status = 1;
    }
    chain.set_scan_log(nullptr);
    if (outputs.trace && !outputs.trace->finish(served.now_ns() + config.bus_access_ns)) {
        report(outputs.trace->error());
        status = 1;
    }
    if (outputs.scans && !outputs.scans->finish()) {
        report(outputs.scans->error());
        status = 1;
    }
    return status;
}

}  // namespace

int main(int argc, char *argv[])
{
    qxb::prepare_standard_streams();
    Options options;
    const std::vector<std::string> args(argv + 1, argv + argc);
    // --help and --version answer whatever else the line holds.
    for (const std::string &arg : args) {
        if (arg == "-h" || arg == "--help") {
            return qxb::print_to_standard_output("qxbsim", kUsage);
        }
        if (arg == "--version") {
            return qxb::print_to_standard_output("qxbsim", "qxbsim " QXB_VERSION "\n");
        }
    }
    const std::string bad = parse(args, options);
    if (!bad.empty()) {
        report(bad);
        return 2;
    }
    // As for the other programs, an output that would overwrite an input fails the run (1).
    const std::string clash = check_outputs(options);
    if (!clash.empty()) {
        report(clash);
        return 1;
    }

    qxb::sim::ChainConfig config = qxb::sim::builtin_chain();
    if (options.chain) {
        qxb::sim::ChainLoad load = qxb::sim::load_chain_file(*options.chain);
        if (!load.config) {
            report(load.error);
            return 1;
        }
        config = std::move(*load.config);
    }

    std::string error;
    std::unique_ptr<qxb::rbbserver::BitbangServer> server =
        qxb::rbbserver::BitbangServer::listen(options.listen, error);
    if (!server || !install_stop_signals(error)) {
        report(error);
        return 1;
    }
    Outputs outputs;
    if (!open_outputs(options, outputs, error)) {
        report(error);
        return 1;
    }
    return serve(*server, config, options, outputs);
}
