// SPDX-License-Identifier: Apache-2.0
#include "ftdi/ftdi_lines.h"

#include <algorithm>
#include <chrono>
#include <iterator>

namespace qxb::ftdi {

namespace {

// Pulses queued before they are encoded: a long shift goes out in pieces of this many, or
// of a quarter of a second's pulses at a slow TCK.
constexpr size_t kQueuedPulses = 1 << 16;
constexpr size_t kFewestQueued = 64;
// The time an answer may take beyond the pulses before it: a cable that gives none in this
// time has gone.
constexpr uint64_t kAnswerMarginMs = 2000;
// Command bytes sent in one write where nothing waits on an answer.
constexpr size_t kWriteBytes = 1 << 16;

std::string hex_byte(uint8_t byte)
{
    static const char kDigits[] = "0123456789ABCDEF";
    return std::string("0x") + kDigits[byte >> 4] + kDigits[byte & 15];
}

uint64_t ns_since(std::chrono::steady_clock::time_point start)
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

FtdiLines::FtdiLines(std::unique_ptr<MpsseLink> link, const AdapterConfig &config, std::string name,
                     port::PortFault &fault)
    : link_(std::move(link)), name_(std::move(name)), fault_(fault),
      stream_((config.layout_data & kPinTms) != 0, config.tdo_on_falling_edge, answer_budget(link_->chip())),
      layout_data_(config.layout_data), layout_direction_(config.layout_direction)
{
    pulses_.reserve(kQueuedPulses);
}

FtdiLines::~FtdiLines()
{
    close();
}

bool FtdiLines::check_in_step(std::string &error)
{
    // The engine answers a bad opcode with 0xFA and the opcode: with that answer read
    // where it was expected, the host and the engine are in step and every command before
    // it was taken.
    stream_.raw({op::SYNC_PROBE, op::SEND_IMMEDIATE}, 2);
    const bool sent = transfer();
    stream_.clear();
    if (!sent) {
        error = fault_.message();
        return false;
    }
    if (answers_[0] != op::BAD_COMMAND || answers_[1] != op::SYNC_PROBE) {
        error = "port " + name_ + ": the MPSSE engine answered " + hex_byte(answers_[0]) + " " +
                hex_byte(answers_[1]) + " where 0xFA 0xAA was due" +
                (answers_[0] == op::BAD_COMMAND ? ": it refused command " + hex_byte(answers_[1]) : "");
        return false;
    }
    return true;
}

bool FtdiLines::start(const TckSetting &tck, std::string &error)
{
    tck_hz_ = tck.hz();
    queue_limit_ = std::clamp<size_t>(static_cast<size_t>(tck_hz_ / 4), kFewestQueued, kQueuedPulses);
    if (!check_in_step(error))
        return false;
    if (is_h_chip(link_->chip()))
        stream_.raw({tck.div5 ? op::EN_DIV_5 : op::DIS_DIV_5, op::DIS_ADAPTIVE, op::DIS_3_PHASE});
    // TCK idles low: the data commands change TDI and TMS on its falling edge.
    const uint16_t levels = static_cast<uint16_t>(layout_data_ & ~kPinTck);
    stream_.raw({op::TCK_DIVISOR, static_cast<uint8_t>(tck.divisor & 0xFF), static_cast<uint8_t>(tck.divisor >> 8),
                 op::LOOPBACK_END, op::SET_BITS_LOW, static_cast<uint8_t>(levels & 0xFF),
                 static_cast<uint8_t>(layout_direction_ & 0xFF), op::SET_BITS_HIGH, static_cast<uint8_t>(levels >> 8),
                 static_cast<uint8_t>(layout_direction_ >> 8)});
    return check_in_step(error);
}

void FtdiLines::fail(const std::string &what)
{
    fault_.latch("port " + name_ + ": " + what);
}

void FtdiLines::drive(bool tck, bool tms, bool tdi)
{
    if (tck && !tck_) {
        pulses_.push_back({tms, tdi, false});
        ++counts_.pulses;
        if (pulses_.size() >= queue_limit_)
            flush(false);
    }
    tck_ = tck;
}

bool FtdiLines::transfer()
{
    if (fault_.latched()) {
        stream_.clear();
        return false;
    }
    std::string error;
    const std::vector<uint8_t> &bytes = stream_.bytes();
    const size_t answers = stream_.answers();
    if (!bytes.empty() && !link_->write(bytes.data(), bytes.size(), error)) {
        stream_.clear();
        fail(error);
        return false;
    }
    counts_.bytes_out += bytes.size();
    answers_.resize(answers);
    if (answers > 0) {
        ++counts_.round_trips;
        // The engine answers once it has clocked every pulse sent before.
        const uint64_t pulse_ms = tck_hz_ == 0 ? 0 : (unanswered_pulses_ + batch_pulses_) * 1000u / tck_hz_;
        if (!link_->read(answers_.data(), answers, std::chrono::milliseconds(kAnswerMarginMs + 2 * pulse_ms),
                         error)) {
            stream_.clear();
            fail(error);
            return false;
        }
        counts_.bytes_in += answers;
        unanswered_ = false;
        unanswered_pulses_ = 0;
    } else if (!bytes.empty()) {
        unanswered_ = true;
        unanswered_pulses_ += batch_pulses_;
    }
    batch_pulses_ = 0;
    return true;
}

void FtdiLines::flush(bool answer)
{
    size_t at = 0;
    while (at < pulses_.size() && !fault_.latched()) {
        const size_t from = at;
        at = stream_.encode(pulses_, at);
        batch_pulses_ += at - from;
        // Nothing here waits on an answer: the pulses are only sent.
        if (stream_.full() || stream_.bytes().size() >= kWriteBytes || at == pulses_.size()) {
            if (stream_.answers() > 0)
                stream_.raw({op::SEND_IMMEDIATE});
            if (!transfer())
                break;
            take_samples();
            stream_.clear();
            // At a slow TCK the cable's buffer would hold minutes of pulses: the host waits
            // for them before it sends more, so no write waits long on a full buffer.
            if (unanswered_pulses_ >= queue_limit_) {
                bool level;
                pins_now(level);
            }
        }
    }
    pulses_.clear();
    if (answer && unanswered_ && !fault_.latched()) {
        bool level;
        pins_now(level);
    }
}

void FtdiLines::take_samples()
{
    for (const AnswerBit &where : stream_.wanted())
        samples_.push_back(((answers_[where.byte] >> where.bit) & 1u) != 0);
}

bool FtdiLines::pins_now(bool &tdo)
{
    AnswerBit where{};
    if (!stream_.read_pins(where)) {
        // The batch has no room for the answer: it goes first.
        stream_.raw({op::SEND_IMMEDIATE});
        const bool sent = transfer();
        take_samples();
        stream_.clear();
        if (!sent) {
            tdo = true;
            return false;
        }
        stream_.read_pins(where);
    }
    stream_.raw({op::SEND_IMMEDIATE});
    const bool ok = transfer();
    stream_.clear();
    tdo = !ok || ((answers_[where.byte] >> where.bit) & 1u) != 0;
    return ok;
}

bool FtdiLines::tdo()
{
    if (fault_.latched())
        return true;
    const auto start = std::chrono::steady_clock::now();
    flush(false);
    bool level = true;
    pins_now(level);
    read_ns_ += ns_since(start);
    return level;
}

void FtdiLines::sample_read()
{
    flush(true);
    uint64_t times[3];
    for (uint64_t &time : times) {
        const auto start = std::chrono::steady_clock::now();
        bool level;
        pins_now(level);
        time = ns_since(start);
    }
    if (fault_.latched())
        return;
    std::sort(std::begin(times), std::end(times));
    sample_ns_ = times[1];
}

void FtdiLines::settle()
{
    if (!fault_.latched())
        flush(true);
}

void FtdiLines::sync()
{
    settle();
}

void FtdiLines::close()
{
    if (closed_)
        return;
    closed_ = true;
    settle();
    link_->close();
}

}  // namespace qxb::ftdi
