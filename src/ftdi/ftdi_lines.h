// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_FTDI_FTDI_LINES_H
#define QXB_FTDI_FTDI_LINES_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ftdi/adapter_config.h"
#include "ftdi/mpsse.h"
#include "ftdi/mpsse_link.h"
#include "ftdi/mpsse_stream.h"
#include "port/clock.h"
#include "port/port_fault.h"
#include "sim/jtag_lines.h"

namespace qxb::ftdi {

// What the lines count of the stream they send, for the figures.
struct LinkCounts {
    uint64_t bytes_out = 0;
    uint64_t bytes_in = 0;
    // Transfers that waited for the engine's answers.
    uint64_t round_trips = 0;
    uint64_t pulses = 0;
};

// The JTAG lines of an FTDI cable in MPSSE mode. The controller's TCK edges become pulses,
// queued and sent as MPSSE commands when an answer is needed, before a wait, when the
// queue is long and at the end. A fault of the link is latched in `fault`; from then on
// nothing is sent and TDO reads 1.
class FtdiLines final : public sim::JtagLines {
public:
    // `name` is the port as the user gave it ("ftdi:digilent-hs2"), for messages.
    FtdiLines(std::unique_ptr<MpsseLink> link, const AdapterConfig &config, std::string name,
              port::PortFault &fault);
    ~FtdiLines() override;
    FtdiLines(const FtdiLines &) = delete;
    FtdiLines &operator=(const FtdiLines &) = delete;

    // Puts the engine in step (a bad opcode and its echo) and sets it up: the clock, the
    // layout's levels and directions. False with the reason.
    bool start(const TckSetting &tck, std::string &error);

    void drive(bool tck, bool tms, bool tdi) override;
    bool edges_only() const override { return true; }
    // The level now, from the engine's pins: every pulse before it is sent first.
    bool tdo() override;
    // The player's reads: each is answered by the engine's sample at the next rising edge
    // (TDO changes only on falling edges, so it is the level now), or from the pins where
    // the answer is due before another pulse. Their answers are read once per field.
    bool reads_late() const override { return true; }
    void sample() override;
    void answer(uint8_t *levels, size_t count) override;
    void sync() override;
    void close() override;
    uint64_t read_ns() const override { return read_ns_; }
    std::optional<uint64_t> read_sample_ns() const override { return sample_ns_; }
    void sample_read() override;

    // Sends every pulse and returns once the engine has carried them out.
    void settle();
    // Sends every pulse; returns how long the engine may still take to carry them out.
    uint64_t before_wait();
    const LinkCounts &counts() const { return counts_; }
    Chip chip() const { return link_->chip(); }

private:
    void fail(const std::string &what);
    // Encodes the queued pulses and sends them; what the engine owes is read only where a
    // batch's answers are full, and answers past the chip's buffer wait for the rest of
    // their batch.
    void flush();
    // Writes the batch; with `wait` (and answers owed) ends it with a send-immediate, reads
    // every answer it owes and takes the samples. False on a fault.
    bool send(bool wait);
    // The batch and every answer owed in one transfer. False on a fault.
    bool send_whole();
    // Books the answers read: nothing is owed, and the batch's samples are taken.
    void answered(size_t answers);
    bool holding() const;
    // Reads what is owed and the pins, so that the engine has carried out everything sent.
    void settle_now();
    // TDO from the pins now, after everything sent.
    bool pins_now(bool &tdo);
    bool check_in_step(std::string &error);
    // The wanted bits of the batch just answered, into samples_.
    void take_samples();

    std::unique_ptr<MpsseLink> link_;
    std::string name_;
    port::PortFault &fault_;
    MpsseStream stream_;
    std::vector<Pulse> pulses_;
    std::vector<uint8_t> answers_;
    uint16_t layout_data_;
    uint16_t layout_direction_;
    // Answers the chip holds for the host while the host is not reading.
    size_t chip_answers_;
    // TDO samples answered and not yet taken, oldest first (0/1); answer() takes them all.
    std::vector<uint8_t> samples_;
    // Samples asked for since the last rising edge, which it (or a read of the pins)
    // answers; and for each wanted bit sent, how many samples it answers.
    uint32_t waiting_ = 0;
    std::vector<uint32_t> copies_;
    size_t copies_next_ = 0;
    bool tck_ = true;
    bool closed_ = false;
    // Commands have been sent since the engine last answered, with this many pulses; and
    // the pulses of the batch being sent.
    bool unanswered_ = false;
    uint64_t unanswered_pulses_ = 0;
    uint64_t unanswered_bytes_ = 0;
    uint64_t batch_pulses_ = 0;
    uint64_t tck_hz_ = 0;
    size_t queue_limit_ = 64;
    uint64_t backlog_limit_ = 64;
    uint64_t read_ns_ = 0;
    std::optional<uint64_t> sample_ns_;
    LinkCounts counts_;
};

// Real time (or any clock), with the pulses sent before every wait and the wait made
// longer by the time the cable may still take for them, so the whole wait happens at the
// pins.
class SettlingClock final : public port::Clock {
public:
    SettlingClock(FtdiLines &lines, std::unique_ptr<port::Clock> clock) : lines_(lines), clock_(std::move(clock)) {}
    uint64_t now_ns() const override { return clock_->now_ns(); }
    void wait_us(uint32_t us) override
    {
        const uint64_t pending_ns = lines_.before_wait();
        clock_->wait_us(us);
        if (pending_ns != 0)
            clock_->hold_ns(pending_ns);
    }
    void hold_ns(uint64_t ns) override
    {
        lines_.settle();
        clock_->hold_ns(ns);
    }

private:
    FtdiLines &lines_;
    std::unique_ptr<port::Clock> clock_;
};

}  // namespace qxb::ftdi

#endif
