// SPDX-License-Identifier: Apache-2.0
#include "mpsse_model.h"

#include <algorithm>

namespace qxb::test {

using namespace ftdi;

namespace {
// Acts as the engine at the far end of the USB link and clocks a simulated JTAG chain. Bytes from
// write and transfer pass through take, which queues them in input_ and executes each command once
// it is complete. Answers gather in output_, and read hands out just the first released_ of them,
// a mark that SEND_IMMEDIATE moves. The pin latches live in record_, beside the counters and
// faults, so a command starts from the levels the one before it left. The chain is driven from
// set_low and clock_bit alone.
constexpr uint8_t kCommandBit = 0x80;
}  // namespace

MpsseModel::MpsseModel(sim::SimChain &chain, MpsseRecord &record, Chip chip)
    : chain_(chain), record_(record), chip_(chip)
{
}

bool MpsseModel::write(const uint8_t *data, size_t size, std::string &error)
{
    // Nobody reads during a plain write, so take is told to note how many answers pile up.
    return take(data, size, true, error);
}

// Answers made here are normally read in the same call, so just what is left after the read counts
// as held.
bool MpsseModel::transfer(const uint8_t *out, size_t out_size, uint8_t *in, size_t in_size,
                          std::chrono::milliseconds timeout, std::string &error)
{
    if (!take(out, out_size, false, error))
        return false;
    if (in_size == 0)
        return true;
    if (!read(in, in_size, timeout, error))
        return false;
    record_.most_held = std::max(record_.most_held, output_.size());
    return true;
}

bool MpsseModel::take(const uint8_t *data, size_t size, bool held, std::string &error)
{
    // A write that would pass the limit is refused whole. With a limit of 10 and 8 bytes written,
    // 3 more fail and the count stays at 8.
    if (unplug_after_ && record_.bytes_written + size > *unplug_after_) {
        error = "USB write failed: LIBUSB_ERROR_NO_DEVICE (unplugged?)";
        return false;
    }
    record_.bytes_written += size;
    // The queue may still hold the start of a command from an earlier write, so a command can be
    // split over several writes.
    input_.insert(input_.end(), data, data + size);
    size_t at = 0;
    for (;;) {
        const size_t length = at < input_.size() ? command_length_at(at) : 0;
        if (length == 0)
            break;
        execute(&input_[at]);
        if (held)
            record_.most_held = std::max(record_.most_held, output_.size());
        at += length;
    }
    // The tail of an unfinished command stays for the next call.
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}

// All or nothing: if too few answers are released, it fails at once and leaves them in place. The
// timeout is recorded, not waited for.
bool MpsseModel::read(uint8_t *data, size_t size, std::chrono::milliseconds timeout, std::string &error)
{
    record_.longest_timeout = std::max(record_.longest_timeout, timeout);
    // Fails as soon as the limit is reached, while the write that reaches it exactly still
    // succeeds.
    if (unplug_after_ && record_.bytes_written >= *unplug_after_) {
        error = "USB read failed: LIBUSB_ERROR_NO_DEVICE (unplugged?)";
        return false;
    }
    ++record_.reads;
    if (released_ < size) {
        error = "no answer: " + std::to_string(size) + " bytes asked, " + std::to_string(released_) +
                " sent by the engine (" + std::to_string(output_.size()) + " held)";
        return false;
    }
    std::copy(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(size), data);
    output_.erase(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(size));
    // released_ counts from the front of output_, so it must shrink with it.
    released_ -= size;
    record_.bytes_read += size;
    return true;
}

// Gives the length of the command at this position, or 0 while some of its bytes have yet to
// arrive. The position must lie inside the queue.
size_t MpsseModel::command_length_at(size_t at) const
{
    const size_t left = input_.size() - at;
    const uint8_t opcode = input_[at];
    if ((opcode & kCommandBit) == 0) {
        const bool bits = (opcode & op::MPSSE_BITMODE) != 0;
        const bool writes = (opcode & (op::MPSSE_DO_WRITE | op::MPSSE_WRITE_TMS)) != 0;
        if (bits) {
            const size_t length = 2 + (writes ? 1 : 0);
            return left >= length ? length : 0;
        }
        if (left < 3)
            return 0;
        // The length is sent low byte first and less one: 1F 00 means 32 bytes, so a writing
        // command takes 35 with its opcode and length.
        const size_t bytes = 1u + input_[at + 1] + 256u * input_[at + 2];
        const size_t length = 3 + (writes ? bytes : 0);
        return left >= length ? length : 0;
    }
    size_t length = 1;
    switch (opcode) {
    case op::SET_BITS_LOW:
    case op::SET_BITS_HIGH:
    case op::TCK_DIVISOR:
        length = 3;
        break;
    case op::CLK_BITS:
        // Other chips do not know this opcode, so it counts as one byte and is then answered as
        // bad.
        length = is_h_chip(chip_) ? 2 : 1;
        break;
    case op::CLK_BYTES:
        length = is_h_chip(chip_) ? 3 : 1;
        break;
    default:
        break;
    }
    return left >= length ? length : 0;
}

void MpsseModel::fault(const std::string &what)
{
    record_.faults.push_back(what);
}

// The two bytes are queued like other answers and wait for a release too.
void MpsseModel::bad(uint8_t opcode)
{
    record_.bad_opcodes.push_back(opcode);
    output_.push_back(op::BAD_COMMAND);
    output_.push_back(opcode);
}

uint8_t MpsseModel::low_pins() const
{
    // Inputs read high (pulled up) but TDO, which the chain drives.
    const uint8_t direction = static_cast<uint8_t>(record_.low_direction);
    // With value 08 and direction 0B this gives 08 | F4 = FC; the TDO bit is then replaced by the
    // real level.
    uint8_t pins = static_cast<uint8_t>((record_.low_value & direction) | ~direction);
    const bool tdo = loopback_ ? (record_.low_value & kPinTdi) != 0 : chain_.tdo();
    pins = static_cast<uint8_t>((pins & ~kPinTdo) | (tdo ? kPinTdo : 0));
    return pins;
}

void MpsseModel::set_low(uint8_t value, uint8_t direction)
{
    // Must be read before the latch changes, or no edge could be found.
    const bool was_high = (low_pins() & kPinTck) != 0;
    record_.low_value = value;
    record_.low_direction = direction;
    if (direction & kPinTdo)
        fault("SET_BITS_LOW drives TDO (ADBUS2)");
    // An input reads high, so turning a low TCK into an input is a rising edge here as well.
    const uint8_t pins = low_pins();
    const bool high = (pins & kPinTck) != 0;
    // TCK moved outside a data command: the chain sees that edge too.
    if (high && !was_high) {
        const bool tms = (pins & kPinTms) != 0;
        const bool tdi = (pins & kPinTdi) != 0;
        // One digit per rising edge, 2 * TMS + TDI: TMS 1 with TDI 0 gives '2'.
        record_.edges += static_cast<char>('0' + 2 * tms + tdi);
        chain_.drive(true, tms, tdi);
    } else if (!high && was_high) {
        chain_.drive(false, (pins & kPinTms) != 0, (pins & kPinTdi) != 0);
    }
}

// Gives one full pulse, high then low, and leaves TMS and TDI in the latch, where later commands
// find them.
void MpsseModel::clock_bit(bool tms, bool tdi, bool read_neg, bool &sample)
{
    uint16_t value = record_.low_value;
    value = static_cast<uint16_t>((value & ~(kPinTms | kPinTdi)) | (tms ? kPinTms : 0) | (tdi ? kPinTdi : 0));
    record_.low_value = value;
    // The levels come from the pins and not from the arguments, so a line that is not an output
    // reaches the chain as 1.
    const uint8_t pins = low_pins();
    const bool tms_pin = (pins & kPinTms) != 0;
    const bool tdi_pin = (pins & kPinTdi) != 0;
    const bool tdo = (pins & kPinTdo) != 0;
    if (!read_neg)
        sample = tdo;
    record_.edges += static_cast<char>('0' + 2 * tms_pin + tdi_pin);
    chain_.drive(true, tms_pin, tdi_pin);
    // Taken before TCK falls, because JTAG devices change TDO on the falling edge and a later
    // sample would be the next bit.
    if (read_neg)
        sample = loopback_ ? tdi_pin : chain_.tdo();
    chain_.drive(false, tms_pin, tdi_pin);
}

void MpsseModel::data_command(const uint8_t *command)
{
    const uint8_t opcode = command[0];
    const bool bits = (opcode & op::MPSSE_BITMODE) != 0;
    const bool write_tdi = (opcode & op::MPSSE_DO_WRITE) != 0;
    const bool write_tms = (opcode & op::MPSSE_WRITE_TMS) != 0;
    const bool read = (opcode & op::MPSSE_DO_READ) != 0;
    const bool lsb = (opcode & op::MPSSE_LSB) != 0;
    const bool read_neg = (opcode & op::MPSSE_READ_NEG) != 0;
    // Refuses TMS together with TDI, TMS in byte mode, and a command that neither writes nor
    // reads. The faults noted further down do not stop the command.
    if ((write_tms && (write_tdi || !bits)) || (!write_tdi && !write_tms && !read)) {
        bad(opcode);
        return;
    }
    if ((write_tdi || write_tms) && (opcode & op::MPSSE_WRITE_NEG) == 0)
        fault("data out changes on the rising edge");
    if (!lsb)
        fault("most significant bit first");
    if (read)
        ++(read_neg ? record_.falling_reads : record_.rising_reads);
    const uint8_t direction = static_cast<uint8_t>(record_.low_direction);
    if ((direction & (kPinTck | kPinTdi | kPinTms)) != (kPinTck | kPinTdi | kPinTms))
        fault("a data command with TCK, TDI or TMS not an output");
    // The pulse of clock_bit goes high first, which is a rising edge just when TCK was low.
    if (low_pins() & kPinTck)
        fault("a data command with TCK idle high");

    // A line the command does not write keeps its present level through the pulses.
    const bool tms_now = (record_.low_value & kPinTms) != 0;
    const bool tdi_now = (record_.low_value & kPinTdi) != 0;
    if (bits) {
        const unsigned count = command[1] + 1u;
        // Bit 7 of the data byte carries TDI, which leaves seven bits for TMS.
        if (write_tms && count > 7)
            fault("a TMS command of " + std::to_string(count) + " bits");
        const uint8_t data = (write_tdi || write_tms) ? command[2] : 0;
        uint8_t answer = 0;
        // Data 83 with two bits sends TMS 1, 1 while TDI stays at 1.
        const bool held_tdi = write_tms ? (data & 0x80) != 0 : tdi_now;
        for (unsigned k = 0; k < count; ++k) {
            const unsigned at = lsb ? k : 7 - k;
            const bool level = ((data >> at) & 1u) != 0;
            bool sample = true;
            clock_bit(write_tms ? level : tms_now, write_tdi ? level : held_tdi, read_neg, sample);
            // With the least significant bit first, samples enter at the top, so a short answer
            // sits in the high bits: 1, 0, 1 gives A0, not 05.
            answer = lsb ? static_cast<uint8_t>((answer >> 1) | (sample ? 0x80 : 0))
                         : static_cast<uint8_t>((answer << 1) | (sample ? 1 : 0));
        }
        if (read)
            output_.push_back(answer);
        return;
    }
    const size_t bytes = 1u + command[1] + 256u * command[2];
    for (size_t b = 0; b < bytes; ++b) {
        const uint8_t data = write_tdi ? command[3 + b] : 0;
        uint8_t answer = 0;
        for (unsigned k = 0; k < 8; ++k) {
            const unsigned at = lsb ? k : 7 - k;
            bool sample = true;
            clock_bit(tms_now, write_tdi ? ((data >> at) & 1u) != 0 : tdi_now, read_neg, sample);
            // Each sample goes to the position its data bit came from, so a full byte needs no
            // shifting afterwards.
            answer = static_cast<uint8_t>(answer | ((sample ? 1u : 0u) << at));
        }
        if (read)
            output_.push_back(answer);
    }
}

// Expects a complete command, as take makes sure before the call.
void MpsseModel::execute(const uint8_t *command)
{
    const uint8_t opcode = command[0];
    if ((opcode & kCommandBit) == 0) {
        data_command(command);
        return;
    }
    const bool h = is_h_chip(chip_);
    switch (opcode) {
    case op::SET_BITS_LOW:
        set_low(command[1], command[2]);
        return;
    case op::GET_BITS_LOW:
        output_.push_back(low_pins());
        return;
    case op::SET_BITS_HIGH:
        record_.high_value = command[1];
        record_.high_direction = command[2];
        return;
    case op::GET_BITS_HIGH:
        // As on the low pins, an input reads 1.
        output_.push_back(static_cast<uint8_t>((record_.high_value & record_.high_direction) |
                                               ~record_.high_direction));
        return;
    case op::LOOPBACK_START:
    case op::LOOPBACK_END:
        loopback_ = opcode == op::LOOPBACK_START;
        return;
    case op::TCK_DIVISOR:
        record_.divisor = static_cast<uint16_t>(command[1] | command[2] << 8);
        return;
    case op::SEND_IMMEDIATE:
        // Releases what is queued so far; later answers wait for the next SEND_IMMEDIATE.
        released_ = output_.size();
        return;
    default:
        break;
    }
    // Opcodes of the H chips alone; on another chip they fall through to bad.
    if (h) {
        switch (opcode) {
        case op::DIS_DIV_5:
        case op::EN_DIV_5:
            record_.div5 = opcode == op::EN_DIV_5;
            return;
        case op::EN_3_PHASE:
            fault("three-phase clocking on");
            return;
        case op::DIS_3_PHASE:
            return;
        case op::EN_ADAPTIVE:
            fault("adaptive clocking on");
            return;
        case op::DIS_ADAPTIVE:
            return;
        case op::CLK_BITS:
        case op::CLK_BYTES: {
            // Both counts are sent less one: CLK_BYTES with 01 00 gives 2 * 8 = 16 pulses. TMS and
            // TDI hold their levels and nothing is answered.
            const size_t pulses = opcode == op::CLK_BITS ? command[1] + 1u : (1u + command[1] + 256u * command[2]) * 8u;
            const bool tms = (record_.low_value & kPinTms) != 0;
            const bool tdi = (record_.low_value & kPinTdi) != 0;
            for (size_t k = 0; k < pulses; ++k) {
                bool sample;
                clock_bit(tms, tdi, false, sample);
            }
            return;
        }
        default:
            break;
        }
    }
    bad(opcode);
}

}  // namespace qxb::test
