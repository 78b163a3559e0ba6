// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_PORT_REMOTE_BITBANG_H
#define QXB_PORT_REMOTE_BITBANG_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "port/clock.h"
#include "port/port_fault.h"
#include "sim/jtag_lines.h"

namespace qxb::port {

// How long the client waits for a server to take the connection, take data or answer a
// read before it takes the link for dead. A simulator answers a read in well under a
// second; one that takes longer than this has stalled.
constexpr std::chrono::milliseconds kRbbTimeout{10000};
// How long a send waits on a full link before it takes the replies that have come, for a
// server that reads no further until they are taken.
constexpr std::chrono::milliseconds kRbbFullLinkPatience{20};

// The JTAG lines of a remote_bitbang server over TCP or a Unix-domain socket. Writes are
// queued and sent when a reply is needed, before a wait, when the queue is full and at the
// end; writes that change nothing are dropped by the controller before they get here. The
// player's reads are answered late: each is an 'R' queued with the pulses around it, and
// the replies of a field are taken together when it ends, so a field costs one round trip.
class RemoteBitbang final : public sim::JtagLines {
public:
    // "HOST:PORT", the port a number from 1 to 65535, or "unix:PATH"; the error names the server and the
    // fault. A fault later on (the server goes away, or gives no answer within `timeout`)
    // is latched in `fault`; from then on nothing is sent and TDO reads 1.
    // Whether `address` has the form connect() takes; the error names the fault.
    static bool check_address(const std::string &address, std::string &error);
    static std::unique_ptr<RemoteBitbang> connect(const std::string &address, PortFault &fault, std::string &error,
                                                  std::chrono::milliseconds timeout = kRbbTimeout);
    ~RemoteBitbang() override;
    RemoteBitbang(const RemoteBitbang &) = delete;
    RemoteBitbang &operator=(const RemoteBitbang &) = delete;

    void drive(bool tck, bool tms, bool tdi) override;
    // Asks the server for TDO; a reply other than 0 or 1 is a fault. Timed, queue and
    // answer together: the queue goes out because of the read.
    bool tdo() override;
    bool reads_late() const override { return true; }
    // Queues an 'R'; its reply is taken by answer() (or earlier, where a send would wait
    // on a server that waits for its replies to be taken).
    void sample() override;
    // Sends the queue and takes every reply still due; a reply other than 0 or 1, a server
    // that closes the connection or one that answers nothing within the timeout is a fault.
    void answer(uint8_t *levels, size_t count) override;
    // One read round trip where anything was sent since the last answer: the server has
    // then carried out everything, or the fault is latched.
    void sync() override;
    uint64_t read_ns() const override { return read_ns_; }
    std::optional<uint64_t> read_sample_ns() const override { return sample_ns_; }
    // A few reads, the typical one's time kept.
    void sample_read() override;
    // Sends what is queued, then tells the server that the session ends.
    void close() override;

    void flush();

private:
    RemoteBitbang(int socket, std::string address, PortFault &fault, std::chrono::milliseconds timeout);
    void fail(const std::string &what);
    bool round_trip();
    void queue(char command);
    void send_all(const char *data, size_t size);
    // Takes the replies due into replies_: all of them (`wait`), or those already there.
    void take_replies(bool wait);
    bool take_reply_bytes(size_t wanted, int flags);

    int socket_;
    std::string address_;
    PortFault &fault_;
    char queue_[4096];
    size_t queued_ = 0;
    // Commands have been queued since the server last answered.
    bool answer_due_ = false;
    bool quit_sent_ = false;
    uint64_t read_ns_ = 0;
    // The 'R's sent or queued whose replies have not come in, and the replies that have,
    // each 0 or 1, oldest first, until answer() hands them on.
    size_t replies_due_ = 0;
    std::vector<uint8_t> replies_;
    size_t replies_taken_ = 0;
    std::chrono::milliseconds timeout_;
    std::optional<uint64_t> sample_ns_;
};

// Real time, with the queue sent before every wait so the wait happens at the pins.
class FlushingClock final : public Clock {
public:
    explicit FlushingClock(RemoteBitbang &lines) : lines_(lines) {}
    uint64_t now_ns() const override { return clock_.now_ns(); }
    void wait_us(uint32_t us) override
    {
        lines_.flush();
        clock_.wait_us(us);
    }
    void hold_ns(uint64_t ns) override
    {
        lines_.flush();
        clock_.hold_ns(ns);
    }

private:
    RemoteBitbang &lines_;
    RealClock clock_;
};

}  // namespace qxb::port

#endif
