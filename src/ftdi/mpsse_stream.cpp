// SPDX-License-Identifier: Apache-2.0
#include "ftdi/mpsse_stream.h"

#include <algorithm>

#include "ftdi/mpsse.h"

namespace qxb::ftdi {

namespace {

// Packs a list of TCK pulses into MPSSE command bytes and notes, for each pulse whose TDO is
// wanted, which answer byte and bit will hold it. encode() walks the pulses and hands a stretch to
// data() where TMS already stands at tms_, or to tms_command() where it has to move. Both advance
// bytes_, wanted_ and answers_ together, so the positions in wanted_ hold only if the commands are
// sent, and their answers read, in the order they were added.
constexpr size_t kMaxCommandBytes = 65536;
constexpr size_t kMaxTmsPulses = 7;
// A run of pulses with one TMS level this long is cheaper as a data command than inside
// TMS commands.
constexpr size_t kLongRun = 8;

// A run cut short by the end of the list does not count: 7 equal levels at the end give end - at =
// 7, hence false.
bool long_run_from(const std::vector<Pulse> &pulses, size_t at)
{
    const size_t end = std::min(pulses.size(), at + kLongRun);
    for (size_t k = at; k < end; ++k)
        if (pulses[k].tms != pulses[at].tms)
            return false;
    return end - at == kLongRun;
}

}  // namespace

// A return short of pulses.size() means the budget stopped it: the rest goes into a new batch,
// with the returned index as `from`.
size_t MpsseStream::encode(const std::vector<Pulse> &pulses, size_t from)
{
    size_t i = from;
    while (i < pulses.size() && !full()) {
        size_t next;
        if (pulses[i].tms == tms_) {
            size_t end = i;
            while (end < pulses.size() && pulses[end].tms == tms_)
                ++end;
            next = data(pulses, i, end);
        } else {
            next = tms_command(pulses, i);
        }
        if (next == i)
            break;
        i = next;
    }
    return i;
}

size_t MpsseStream::data(const std::vector<Pulse> &pulses, size_t from, size_t to)
{
    size_t k = from;
    while (k < to) {
        const bool read = pulses[k].read;
        size_t m = k;
        // One command either reads throughout or not at all, so a stretch ends where the read flag
        // changes.
        while (m < to && pulses[m].read == read)
            ++m;
        size_t bytes = (m - k) / 8;
        size_t bits = (m - k) % 8;
        if (read) {
            if (room() == 0)
                return k;
            // With 20 read pulses and room for 2 answers, 2 bytes plus 1 for the odd 4 bits is too
            // many: 16 pulses go out and the return below gives the place to resume.
            if (bytes + (bits != 0 ? 1 : 0) > room()) {
                bytes = std::min(bytes, room());
                bits = 0;
            }
        }
        const uint8_t opcode = op::MPSSE_WRITE_NEG | op::MPSSE_LSB | op::MPSSE_DO_WRITE |
                               (read ? op::MPSSE_DO_READ | (read_neg_ ? op::MPSSE_READ_NEG : 0) : 0);
        const size_t start = k;
        while (bytes > 0) {
            const size_t chunk = std::min(bytes, kMaxCommandBytes);
            bytes_.push_back(opcode);
            // The length field is the count less one, low byte first, so 65,536 bytes go out as FF
            // FF.
            bytes_.push_back(static_cast<uint8_t>((chunk - 1) & 0xFF));
            bytes_.push_back(static_cast<uint8_t>((chunk - 1) >> 8));
            for (size_t b = 0; b < chunk; ++b) {
                uint8_t byte = 0;
                for (unsigned t = 0; t < 8; ++t) {
                    const Pulse &p = pulses[k + t];
                    byte |= static_cast<uint8_t>((p.tdi ? 1u : 0u) << t);
                    if (read)
                        wanted_.push_back({answers_ + b, static_cast<uint8_t>(t)});
                }
                bytes_.push_back(byte);
                k += 8;
            }
            if (read)
                answers_ += chunk;
            bytes -= chunk;
        }
        if (bits != 0) {
            bytes_.push_back(opcode | op::MPSSE_BITMODE);
            bytes_.push_back(static_cast<uint8_t>(bits - 1));
            uint8_t byte = 0;
            for (unsigned t = 0; t < bits; ++t) {
                const Pulse &p = pulses[k + t];
                byte |= static_cast<uint8_t>((p.tdi ? 1u : 0u) << t);
                // Bit-mode answers come in from the top: after n bits the first is bit 8 - n.
                if (read)
                    wanted_.push_back({answers_, static_cast<uint8_t>(8 - bits + t)});
            }
            bytes_.push_back(byte);
            if (read)
                ++answers_;
            k += bits;
        }
        if (k < m || k == start)
            return k;
    }
    return to;
}

size_t MpsseStream::tms_command(const std::vector<Pulse> &pulses, size_t from)
{
    const bool tdi = pulses[from].tdi;
    size_t count = 1;
    while (count < kMaxTmsPulses && from + count < pulses.size()) {
        const size_t p = from + count;
        // The pulse that moves TMS has to be in this command, but the equal ones after it need
        // not: one pulse to the new level and then 8 more at it become a 1-pulse TMS command and a
        // data byte.
        if (pulses[p].tdi != tdi || (pulses[p].tms == pulses[p - 1].tms && long_run_from(pulses, p)))
            break;
        ++count;
    }
    bool read = false;
    for (size_t k = 0; k < count; ++k)
        read = read || pulses[from + k].read;
    if (read && room() == 0)
        return from;
    // Bit 7 is TDI for the whole command, which leaves 7 bits for TMS and makes a TDI change end
    // it.
    uint8_t levels = tdi ? 0x80 : 0x00;
    for (size_t k = 0; k < count; ++k) {
        levels |= static_cast<uint8_t>((pulses[from + k].tms ? 1u : 0u) << k);
        // Answers are shifted in from the top here too: 3 pulses land in bits 5, 6 and 7.
        if (read && pulses[from + k].read)
            wanted_.push_back({answers_, static_cast<uint8_t>(8 - count + k)});
    }
    bytes_.push_back(static_cast<uint8_t>(op::MPSSE_WRITE_TMS | op::MPSSE_LSB | op::MPSSE_BITMODE |
                                          op::MPSSE_WRITE_NEG |
                                          (read ? op::MPSSE_DO_READ | (read_neg_ ? op::MPSSE_READ_NEG : 0) : 0)));
    bytes_.push_back(static_cast<uint8_t>(count - 1));
    bytes_.push_back(levels);
    if (read)
        ++answers_;
    // encode() picks the next kind of command by this level, so it has to follow the last pulse
    // sent.
    tms_ = pulses[from + count - 1].tms;
    return from + count;
}

bool MpsseStream::read_pins(AnswerBit &where)
{
    if (room() == 0)
        return false;
    bytes_.push_back(op::GET_BITS_LOW);
    where = {answers_, 2};
    ++answers_;
    return true;
}

// The budget is not consulted here. `answers` has to match what the engine sends back, as later
// wanted positions count from answers_.
void MpsseStream::raw(std::initializer_list<uint8_t> bytes, size_t answers)
{
    bytes_.insert(bytes_.end(), bytes);
    answers_ += answers;
}

}  // namespace qxb::ftdi
