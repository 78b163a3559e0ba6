// SPDX-License-Identifier: Apache-2.0
// qxbsim's protocol handling on what its clients send, without a socket: the bytes are fed
// as the server feeds them, in pieces, to one client after another (a 'Q' or a byte that
// is no command ends a client; the rest of the input is the next one), on a chain of three
// devices with a trace and a scan log. Every 'R' acted on gets one reply, '0' or '1'; a
// session stops exactly at its 'Q' or at the bad byte, which its message names by offset;
// every TAP follows the pins the client wrote, TRST holding it in Test-Logic-Reset; a
// client that has gone leaves the chain in Test-Logic-Reset.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "common/output_file.h"
#include "rbbserver/served_chain.h"
#include "sim/chain_config.h"
#include "sim/scan_log.h"
#include "sim/sim_chain.h"
#include "tap/tap.h"
#include "sim/vcd_trace.h"
#include "targets.h"

namespace qxb::fuzz {

namespace {

// The server feeds its input in pieces of this size.
constexpr std::size_t kFeed = 4096;

constexpr const char *kChain = R"({
  "bus_access_ns": 10,
  "devices": [
    {"name": "a", "ir_length": 4, "ir_capture": "0x1",
     "instructions": {"IDCODE": {"opcode": "0x2", "register": "IDCODE"},
                      "DATA": {"opcode": "0x3", "register": "DATA"}},
     "registers": {"IDCODE": {"length": 32, "capture": "0x1AB0C0DF"},
                   "DATA": {"length": 8, "storage": true, "reset": "0x5A"}}},
    {"name": "b", "ir_length": 3, "ir_capture": "0x5",
     "instructions": {"SEQ": {"opcode": "0x1", "register": "SEQ"}},
     "registers": {"SEQ": {"length": 5, "sequence": ["0x1", "0x2", "0x1F"]}}},
    {"name": "c", "ir_length": 8, "ir_capture": "0x01",
     "instructions": {"IDCODE": {"opcode": "0x01", "register": "IDCODE"}},
     "registers": {"IDCODE": {"length": 32, "capture": "0x0C0FFEE1"}}}
  ]
})";

const sim::ChainConfig &chain_config()
{
    static const sim::ChainConfig config = *sim::parse_chain(kChain, "chain").config;
    return config;
}

bool is_command(char c)
{
    return (c >= '0' && c <= '7') || c == 'R' || (c >= 'r' && c <= 'u') || c == 'B' || c == 'b' || c == 'Q';
}

// The TAP state as the pins a client writes give it.
class ReferenceTap {
public:
    void act(char c)
    {
        if (c >= '0' && c <= '7') {
            const int bits = c - '0';
            const bool tck = (bits & 4) != 0;
            if (tck && !tck_)
                state_ = tap::next(state_, (bits & 2) != 0 || trst_);
            tck_ = tck;
        } else if (c >= 'r' && c <= 'u') {
            trst_ = ((c - 'r') & 2) != 0;
            if (trst_)
                state_ = tap::State::test_logic_reset;
        }
    }
    tap::State state() const { return state_; }

private:
    tap::State state_ = tap::State::test_logic_reset;
    bool tck_ = true;
    bool trst_ = false;
};

// Where the trace and the scan log go: written in place, as any device is.
OutputFile null_file()
{
    std::string error;
    std::optional<OutputFile> file = OutputFile::open("/dev/null", WriteMode::in_place, {}, error);
    if (!file) {
        std::fprintf(stderr, "qxb fuzz: %s\n", error.c_str());
        std::abort();
    }
    return std::move(*file);
}

std::string check_tap(const sim::SimChain &chain, tap::State expected, const std::string &when)
{
    for (std::size_t d = 0; d < chain.device_count(); ++d) {
        if (chain.state(d) != expected) {
            return when + ": device " + std::to_string(d) + " is in " + std::string(tap::name(chain.state(d))) +
                   ", not " + std::string(tap::name(expected));
        }
    }
    return "";
}

}  // namespace

std::string check_rbb_stream(const uint8_t *data, size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    const sim::ChainConfig &config = chain_config();
    sim::SimChain chain(config);
    sim::VcdTrace trace = sim::VcdTrace::write_to(null_file());
    sim::ScanLog log = sim::ScanLog::write_to(null_file());
    rbbserver::ServedChain served(chain, config.bus_access_ns, &trace, &log);

    std::size_t at = 0;
    for (int client = 0; at < size; ++client) {
        const std::string who = "client " + std::to_string(client);
        served.begin_client();
        rbbserver::BitbangSession session(served);
        ReferenceTap reference;
        bool ended = false;
        while (!ended && at < size) {
            const std::size_t count = std::min(kFeed, size - at);
            const uint64_t offset = session.offset();
            std::string replies;
            const rbbserver::FeedResult fed = session.feed(bytes + at, count, replies);
            const std::string where = who + " at offset " + std::to_string(offset);
            if (fed.used > count)
                return where + ": took more bytes than it was given";
            const auto acted = bytes + at;
            std::for_each(acted, acted + fed.used, [&reference](char c) { reference.act(c); });
            const auto reads = static_cast<std::size_t>(std::count(acted, acted + fed.used, 'R'));
            if (replies.size() != reads)
                return where + ": " + std::to_string(replies.size()) + " replies to " + std::to_string(reads) +
                       " reads";
            if (replies.find_first_not_of("01") != std::string::npos)
                return where + ": a reply that is neither '0' nor '1'";
            const char *stop = std::find_if(acted, acted + count, [](char c) { return c == 'Q' || !is_command(c); });
            const std::size_t want = static_cast<std::size_t>(stop - acted) + (stop != acted + count && *stop == 'Q');
            if (fed.used != want)
                return where + ": took " + std::to_string(fed.used) + " bytes, not " + std::to_string(want);
            if (fed.quit != (stop != acted + count && *stop == 'Q'))
                return where + ": a quit where there is no 'Q', or none at one";
            const bool bad = stop != acted + count && *stop != 'Q';
            if (bad != !fed.error.empty())
                return where + ": a fault where every byte is a command, or none at a bad byte";
            if (bad && fed.error.find("at offset " + std::to_string(offset + fed.used) + " ") == std::string::npos)
                return where + ": the fault names another offset: " + fed.error;
            if (session.offset() != offset + fed.used)
                return where + ": the session counts " + std::to_string(session.offset() - offset) + " bytes";
            const std::string off = check_tap(chain, reference.state(), where);
            if (!off.empty())
                return off;
            at += fed.used + (bad ? 1 : 0);
            ended = fed.quit || bad;
        }
        served.end_client();
        const std::string off = check_tap(chain, tap::State::test_logic_reset, who + " gone");
        if (!off.empty())
            return off;
    }
    chain.set_scan_log(nullptr);
    if (!trace.finish(served.now_ns() + config.bus_access_ns))
        return "the trace: " + trace.error();
    if (!log.finish())
        return "the scan log: " + log.error();
    return "";
}

}  // namespace qxb::fuzz
