// SPDX-License-Identifier: Apache-2.0
#include "ftdi/ftdi_lines.h"

#include <algorithm>
#include <chrono>
#include <iterator>

namespace qxb::ftdi {

namespace {

// Pulses queued before they are encoded: a long shift goes out in pieces of this many, or
// of a quarter of a second's pulses at a slow TCK; no more than that many pulses are left
// in the cable's buffer unanswered.
constexpr size_t kQueuedPulses = 1 << 16;
constexpr size_t kFewestQueued = 64;
// The time an answer may take beyond the pulses before it: a cable that gives none in this
// time has gone.
constexpr uint64_t kAnswerMarginMs = 2000;
// What the engine may take beyond the pulses, per command byte and once, when it is
// reckoned instead of asked (before a wait): well above its 60 MHz clock's few cycles.
constexpr uint64_t kEngineNsPerByte = 100;
constexpr uint64_t kEngineMarginNs = 20000;
// Command bytes sent in one write where nothing waits on an answer.
constexpr size_t kWriteBytes = 1 << 16;
// The most answers one batch owes. Past the chip's own buffer they are taken in one
// transfer that reads while it writes; this bound keeps the host's buffers small.
constexpr size_t kTransferAnswers = 1 << 16;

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
      stream_((config.layout_data & kPinTms) != 0, config.tdo_on_falling_edge, kTransferAnswers),
      layout_data_(config.layout_data), layout_direction_(config.layout_direction),
      chip_answers_(answer_budget(link_->chip()))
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
    stream_.raw({op::SYNC_PROBE}, 2);
    if (!send(true)) {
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
    backlog_limit_ = std::max<uint64_t>(tck_hz_ / 4, kFewestQueued);
    queue_limit_ = static_cast<size_t>(std::min<uint64_t>(backlog_limit_, kQueuedPulses));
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
        pulses_.push_back({tms, tdi, waiting_ != 0});
        if (waiting_ != 0) {
            copies_.push_back(waiting_);
            waiting_ = 0;
        }
        ++counts_.pulses;
        if (pulses_.size() >= queue_limit_)
            flush();
    }
    tck_ = tck;
}

bool FtdiLines::send(bool wait)
{
    if (fault_.latched()) {
        stream_.clear();
        return false;
    }
    // Answers beyond the chip's buffer would stall the engine until the host reads them:
    // they are read while the batch is written.
    if (stream_.answers() > chip_answers_)
        wait = true;
    if (wait && stream_.answers() > 0)
        stream_.raw({op::SEND_IMMEDIATE});
    std::string error;
    const std::vector<uint8_t> &bytes = stream_.bytes();
    if (wait && stream_.answers() > chip_answers_)
        return send_whole();
    if (!bytes.empty()) {
        if (!link_->write(bytes.data(), bytes.size(), error)) {
            stream_.clear();
            fail(error);
            return false;
        }
        counts_.bytes_out += bytes.size();
        unanswered_bytes_ += bytes.size();
        unanswered_ = true;
    }
    unanswered_pulses_ += batch_pulses_;
    batch_pulses_ = 0;
    const size_t answers = stream_.answers();
    if (!wait || answers == 0) {
        // The answers owed so far stay owed: the engine holds them until a later batch
        // of this one is read.
        stream_.clear_bytes();
        return true;
    }
    answers_.resize(answers);
    ++counts_.round_trips;
    // The engine answers once it has clocked every pulse sent before.
    const uint64_t pulse_ms = tck_hz_ == 0 ? 0 : unanswered_pulses_ * 1000u / tck_hz_;
    if (!link_->read(answers_.data(), answers, std::chrono::milliseconds(kAnswerMarginMs + 2 * pulse_ms), error)) {
        stream_.clear();
        fail(error);
        return false;
    }
    answered(answers);
    return true;
}

bool FtdiLines::send_whole()
{
    const std::vector<uint8_t> &bytes = stream_.bytes();
    const size_t answers = stream_.answers();
    answers_.resize(answers);
    ++counts_.round_trips;
    unanswered_pulses_ += batch_pulses_;
    batch_pulses_ = 0;
    const uint64_t pulse_ms = tck_hz_ == 0 ? 0 : unanswered_pulses_ * 1000u / tck_hz_;
    std::string error;
    if (!link_->transfer(bytes.data(), bytes.size(), answers_.data(), answers,
                         std::chrono::milliseconds(kAnswerMarginMs + 2 * pulse_ms), error)) {
        stream_.clear();
        fail(error);
        return false;
    }
    counts_.bytes_out += bytes.size();
    answered(answers);
    return true;
}

void FtdiLines::answered(size_t answers)
{
    counts_.bytes_in += answers;
    unanswered_ = false;
    unanswered_pulses_ = 0;
    unanswered_bytes_ = 0;
    take_samples();
    stream_.clear();
}

bool FtdiLines::holding() const
{
    // A field's answers past the chip's buffer wait for the rest of the field (or the
    // bound), so that the whole field is one transfer.
    return stream_.answers() > chip_answers_ && stream_.bytes().size() < kWriteBytes &&
           unanswered_pulses_ + batch_pulses_ < backlog_limit_;
}

void FtdiLines::flush()
{
    size_t at = 0;
    while (at < pulses_.size() && !fault_.latched()) {
        const size_t from = at;
        at = stream_.encode(pulses_, at);
        batch_pulses_ += at - from;
        // Samples asked for after the last pulse are answered from the pins.
        if (at == pulses_.size() && waiting_ != 0 && stream_.read_pins_wanted()) {
            copies_.push_back(waiting_);
            waiting_ = 0;
        }
        if (stream_.full()) {
            send(true);
        } else if ((stream_.bytes().size() >= kWriteBytes || at == pulses_.size()) && !holding()) {
            send(false);
            // At a slow TCK the cable's buffer would hold minutes of pulses: the host waits
            // for them before it sends more, so no write waits long on a full buffer.
            if (unanswered_pulses_ >= backlog_limit_)
                settle_now();
        }
    }
    pulses_.clear();
    if (waiting_ != 0 && !fault_.latched()) {
        if (!stream_.read_pins_wanted()) {
            send(true);
            stream_.read_pins_wanted();
        }
        copies_.push_back(waiting_);
        waiting_ = 0;
    }
}

void FtdiLines::settle_now()
{
    if (!fault_.latched() && (unanswered_ || stream_.answers() > 0)) {
        bool level;
        pins_now(level);
    }
}

void FtdiLines::take_samples()
{
    for (const AnswerBit &where : stream_.wanted()) {
        const bool level = ((answers_[where.byte] >> where.bit) & 1u) != 0;
        uint32_t copies = 1;
        if (copies_next_ < copies_.size())
            copies = copies_[copies_next_++];
        if (copies_next_ == copies_.size()) {
            copies_.clear();
            copies_next_ = 0;
        }
        samples_.insert(samples_.end(), copies, level ? 1 : 0);
    }
}

void FtdiLines::sample()
{
    if (!tck_) {
        ++waiting_;
        return;
    }
    // With TCK high the next edge falls and may change TDO: the pins answer it, after the
    // pulses before.
    flush();
    if (fault_.latched())
        return;
    if (!stream_.read_pins_wanted()) {
        send(true);
        stream_.read_pins_wanted();
    }
    copies_.push_back(1);
}

void FtdiLines::answer(uint8_t *levels, size_t count)
{
    const auto start = std::chrono::steady_clock::now();
    flush();
    if (stream_.answers() > 0)
        send(true);
    // Every sample asked for has been answered by now; a count that differs is a fault of
    // the port's own, never a compare made on made-up levels.
    if (!fault_.latched() && samples_.size() != count)
        fail("the cable answered " + std::to_string(samples_.size()) + " TDO samples where " + std::to_string(count) +
             " were asked for");
    // After a fault TDO reads 1.
    if (fault_.latched())
        std::fill(levels, levels + count, uint8_t{1});
    else
        std::copy(samples_.begin(), samples_.end(), levels);
    samples_.clear();
    if (fault_.latched()) {
        copies_.clear();
        copies_next_ = 0;
        waiting_ = 0;
    }
    read_ns_ += ns_since(start);
}

bool FtdiLines::pins_now(bool &tdo)
{
    AnswerBit where{};
    if (!stream_.read_pins(where)) {
        // The batch has no room for the answer: what it owes is read first.
        if (!send(true)) {
            tdo = true;
            return false;
        }
        stream_.read_pins(where);
    }
    const bool ok = send(true);
    tdo = !ok || ((answers_[where.byte] >> where.bit) & 1u) != 0;
    return ok;
}

bool FtdiLines::tdo()
{
    if (fault_.latched())
        return true;
    const auto start = std::chrono::steady_clock::now();
    flush();
    bool level = true;
    pins_now(level);
    read_ns_ += ns_since(start);
    return level;
}

void FtdiLines::sample_read()
{
    settle();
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
    flush();
    settle_now();
}

uint64_t FtdiLines::before_wait()
{
    flush();
    send(false);
    if (fault_.latched())
        return 0;
    // Once written, the commands are in the cable: the engine has carried them out after
    // their pulses' time and its own per command byte. A wait that starts after that starts
    // at the pins, without waiting for an answer.
    const uint64_t pulses_ns = tck_hz_ == 0 ? 0 : (unanswered_pulses_ * 1000000000u + tck_hz_ - 1) / tck_hz_;
    const uint64_t ns = unanswered_bytes_ == 0 ? 0 : pulses_ns + kEngineNsPerByte * unanswered_bytes_ + kEngineMarginNs;
    unanswered_pulses_ = 0;
    unanswered_bytes_ = 0;
    return ns;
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
