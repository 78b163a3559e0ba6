// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_RBBSERVER_SERVED_CHAIN_H
#define QXB_RBBSERVER_SERVED_CHAIN_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "sim/chain_config.h"
#include "sim/scan_log.h"
#include "sim/sim_chain.h"
#include "sim/vcd_trace.h"

namespace qxb::rbbserver {

// The simulated chain's pins as remote_bitbang clients drive them, one client after
// another. Time is the server's own: every pin write takes `step_ns`, nothing else takes
// time, so a trace does not depend on how fast a client talks. The board has no TRST
// line, so the server models one: while TRST is asserted every TAP is held in
// Test-Logic-Reset. SRST resets no TAP (IEEE 1149.1 keeps the TAPs out of a system reset)
// and is ignored.
class ServedChain {
public:
    // `trace` and `scans` may be null; both must outlive this.
    ServedChain(sim::SimChain &chain, uint64_t step_ns, sim::VcdTrace *trace, sim::ScanLog *scans);

    // Each client after this one finds the chain as `config` builds it (the chain's own
    // config), not what earlier clients left in its storage and sequence registers.
    void fresh_for_each_client(sim::ChainConfig config) { fresh_ = std::move(config); }

    // A client connected: the scan log opens its session.
    void begin_client();
    // The client is gone: the lines are released (the pull-ups take them high) and the
    // chain is reset for the next one (built anew, where each client gets a fresh one); the
    // scan log is written out.
    void end_client();

    // One pin write, `bits` as the protocol gives them: TCK 4, TMS 2, TDI 1.
    void write(unsigned bits)
    {
        if (trace_) {
            traced_write(bits);
            return;
        }
        // Untraced, the levels and the time matter only to the chain and at the end of
        // the client: the time is kept as a count of writes.
        ++untraced_writes_;
        chain_.drive((bits & 4) != 0, (bits & 2) != 0 || trst_, (bits & 1) != 0);
    }
    bool read() const { return chain_.tdo(); }
    void reset_signals(bool trst, bool srst);

    uint64_t now_ns() const { return now_ns_ + untraced_writes_ * step_ns_; }

private:
    // The session's loop writes untraced pins to the chain itself, with the chain and TRST
    // held in registers rather than read back after every call.
    friend class BitbangSession;

    void traced_write(unsigned bits);
    void record();

    sim::SimChain &chain_;
    std::optional<sim::ChainConfig> fresh_;
    uint64_t step_ns_;
    sim::VcdTrace *trace_;
    sim::ScanLog *scans_;
    uint64_t now_ns_ = 0;
    uint64_t untraced_writes_ = 0;
    bool tck_ = true;
    bool tms_ = true;
    bool tdi_ = true;
    bool trst_ = false;
};

// What became of the bytes given to BitbangSession::feed.
struct FeedResult {
    std::size_t used = 0;     // bytes acted on
    std::size_t replied = 0;  // replies written
    bool quit = false;        // a 'Q' ended the session
    std::string error;        // a byte that is no command ended it
};

// The remote_bitbang protocol as OpenOCD 0.12 speaks it, acted on byte by byte:
//   '0'..'7'  write TCK (4), TMS (2), TDI (1)
//   'R'       read TDO: the reply is '0' or '1'
//   'r'..'u'  reset lines: 'r' + (TRST ? 2 : 0) + (SRST ? 1 : 0)
//   'B' 'b'   blink the LED on and off: nothing to do
//   'Q'       quit
// Any other byte ends the session with an error. CR and LF are not commands either.
class BitbangSession {
public:
    explicit BitbangSession(ServedChain &chain) : chain_(chain) {}

    // Acts on `data` in order up to the end, a 'Q' or a bad byte; the replies of 'R' are
    // appended to `replies`.
    FeedResult feed(const char *data, std::size_t size, std::string &replies);
    // The same with the replies written to `replies`, which has room for `size` of them.
    FeedResult feed(const char *data, std::size_t size, char *replies);

    uint64_t offset() const { return offset_; }

private:
    std::size_t feed_traced(const char *data, std::size_t size, char *&reply, FeedResult &result);
    std::size_t feed_untraced(const char *data, std::size_t size, char *&reply, FeedResult &result);
    bool other(char c, std::size_t at, FeedResult &result);

    ServedChain &chain_;
    uint64_t offset_ = 0;  // bytes of the connection so far
};

}  // namespace qxb::rbbserver

#endif
