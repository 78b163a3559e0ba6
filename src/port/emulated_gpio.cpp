// SPDX-License-Identifier: Apache-2.0
#include "port/emulated_gpio.h"

namespace qxb::port {

namespace {
// Full addresses, so that read32() and write32() recognise the pin driver's accesses by a plain
// comparison, without decode().
constexpr uint32_t kJtagOr = kJtagBankBase + GPIO_OR;
constexpr uint32_t kJtagIr = kJtagBankBase + GPIO_IR;
}  // namespace

// The lines are asked about late reads and edges only once, here; a later change of their answers
// would go unnoticed.
EmulatedGpio::EmulatedGpio(sim::JtagLines &lines, bool tdo_is_free)
    : lines_(lines), tdo_is_free_(tdo_is_free), reads_late_(lines.reads_late()), edges_only_(lines.edges_only())
{
    // Null for lines of another kind, which are then reached through the virtual calls of
    // JtagLines.
    bank_.chain = dynamic_cast<sim::SimChain *>(&lines);
}

// Splits an address into bank and word index; a false return leaves both outputs untouched. An
// address inside a word is rounded down to it, so byte offset 6 in a bank gives word 1.
bool EmulatedGpio::decode(uint32_t address, uint32_t &bank, uint32_t &word)
{
    if (address < GPIO0_BASE || address >= GPIO0_BASE + 2 * GPIO_BANK_STEP)
        return false;
    const uint32_t offset = address - GPIO0_BASE;
    bank = offset / GPIO_BANK_STEP;
    word = (offset % GPIO_BANK_STEP) / 4;
    return true;
}

uint32_t EmulatedGpio::peek(uint32_t address) const
{
    uint32_t bank = 0;
    uint32_t word = 0;
    if (!decode(address, bank, word))
        return 0;
    // This word lives in the JtagBank, perhaps lent out; its place in regs_ is stale.
    if (bank * kWordsPerBank + word == kJtagOrWord)
        return jtag_->out;
    return regs_[bank * kWordsPerBank + word];
}

uint32_t EmulatedGpio::read32(uint32_t address)
{
    // The pin driver's accesses first: the read half of each pin write, and TDO samples.
    // Each path ends in at most one call, made last.
    if (address == kJtagOr)
        return jtag_out();
    if (address == kJtagIr)
        return jtag_in();
    return read_register(address);
}

uint32_t EmulatedGpio::read_register(uint32_t address)
{
    uint32_t bank = 0;
    uint32_t word = 0;
    if (!decode(address, bank, word))
        return 0;
    // The input register is computed at each read and never stored; the other registers read back
    // as written.
    if (word == GPIO_IR / 4)
        return input_register(bank);
    return regs_[bank * kWordsPerBank + word];
}

void EmulatedGpio::write32(uint32_t address, uint32_t value)
{
    // A pin write of the player; it calls nothing but the lines, last.
    if (address != kJtagOr) {
        write_register(address, value);
        return;
    }
    write_jtag_out(value);
}

void EmulatedGpio::write_register(uint32_t address, uint32_t value)
{
    uint32_t bank = 0;
    uint32_t word = 0;
    if (!decode(address, bank, word) || word == GPIO_IR / 4)
        return;
    regs_[bank * kWordsPerBank + word] = value;
    const uint32_t offset = word * 4;
    // The masks must be renewed first, because jtag_setup_changed() below builds the input
    // decoding from them.
    if (offset == GPIO_OSRL || offset == GPIO_OSRH || offset == GPIO_ISR1L || offset == GPIO_ISR1H)
        recompute_masks(bank);
    if (bank != kJtagBank)
        return;
    // Taken before the set-up is decoded anew, since a set-up write alone can move a line. If TCK
    // is driven low and its driver bit is cleared, it floats from 0 to 1, and the chain must see
    // that edge.
    const uint32_t before = jtag_->levels_with(jtag_->out);
    if (offset == GPIO_TCR)
        outputs_.set_tcr(value);
    else if (offset == GPIO_OSRH)
        outputs_.set_osrh(value);
    jtag_setup_changed();
    const uint32_t levels = jtag_->levels_with(jtag_->out);
    if (levels != before)
        jtag_levels_changed(levels, levels ^ before);
}

void EmulatedGpio::jtag_setup_changed()
{
    const uint32_t *words = &regs_[kJtagBank * kWordsPerBank];
    const uint32_t driving = words[GPIO_TCR / 4] & gpio_select_[kJtagBank];
    const uint32_t input = gpio_input_[kJtagBank];
    // Undriven pins are pulled up; the TDO pin carries the chain's output.
    jtag_->in_from_out = driving & input;
    // Indexed by TDO's level: the two words differ only in the TDO bit, and only while that pin is
    // an undriven input. If it is driven, its bit comes from the output register instead.
    jtag_->in_outside[0] = ~gpio_mask(GPIO_PIN_TDO) & ~driving & input;
    jtag_->in_outside[1] = ~driving & input;
    jtag_->tck_driven = outputs_.driving() & kJtagTckBit;
    jtag_->floating = kJtagOutputBits & ~outputs_.driving();
}

void EmulatedGpio::recompute_masks(uint32_t bank)
{
    const uint32_t *words = &regs_[bank * kWordsPerBank];
    uint32_t select = 0;
    uint32_t input = 0;
    for (int index = 0; index < GPIO_PINS_PER_BANK; ++index) {
        // Each pin has a two-bit field, with pin 0 in the top bits, and pins 16 to 31 use the
        // register one word further on. Index 17 gives half 1 and shift 2, so its field is moved
        // down by 28, and its mask bit is 0x4000.
        const uint32_t half = index > 15 ? 1u : 0u;
        const uint32_t shift = 2u * static_cast<uint32_t>(index % 16);
        const uint32_t osr = (words[GPIO_OSRL / 4 + half] >> (30 - shift)) & 3u;
        const uint32_t isr = (words[GPIO_ISR1L / 4 + half] >> (30 - shift)) & 3u;
        const uint32_t bit = 0x80000000u >> index;
        if (osr == 0)
            select |= bit;
        if (isr == 1)
            input |= bit;
    }
    gpio_select_[bank] = select;
    gpio_input_[bank] = input;
}

uint32_t EmulatedGpio::input_register(uint32_t bank)
{
    const uint32_t *words = &regs_[bank * kWordsPerBank];
    const uint32_t driving = words[GPIO_TCR / 4] & gpio_select_[bank];
    // Undriven pins are pulled up.
    return ((words[GPIO_OR / 4] & driving) | ~driving) & gpio_input_[bank];
}

std::optional<bool> EmulatedGpio::tdo_level()
{
    // Otherwise the level of the last read is returned, which may be out of date, because asking
    // the lines would cost a read.
    if (tdo_is_free_)
        tdo_ = lines_.tdo();
    return tdo_;
}

}  // namespace qxb::port

namespace qxb::port {

uint32_t EmulatedGpio::late_jtag_in()
{
    ++line_reads_;
    lines_.sample();
    const uint32_t tdo_bit = gpio_mask(GPIO_PIN_TDO);
    const uint32_t with_high = jtag_->input_with(true);
    // Both possible results are noted now, as the set-up may change before the answer comes. A
    // visible TDO gives 2, a pin that is not an input 0, and an input pin driven high 3.
    const uint8_t low = (jtag_->input_with(false) & tdo_bit) != 0 ? 1 : 0;
    const uint8_t high = (with_high & tdo_bit) != 0 ? 2 : 0;
    unanswered_.push_back(static_cast<uint8_t>(low | high));
    return with_high;
}

void EmulatedGpio::answer_reads(uint8_t *bits, uint8_t *levels, size_t count)
{
    // With fewer reads outstanding than asked for, the rest of the caller's arrays stays
    // unwritten.
    if (count > unanswered_.size())
        count = unanswered_.size();
    answered_.resize(count);
    lines_.answer(answered_.data(), count);
    for (size_t k = 0; k < count; ++k) {
        const bool level = answered_[k] != 0;
        levels[k] = level ? 1 : 0;
        // The level selects which noted result applies: an entry of 2 follows the level, while 3
        // gives 1 for either. `levels` keeps what the chain sent, `bits` what the register would
        // have shown.
        bits[k] = (unanswered_[k] >> (level ? 1 : 0)) & 1u;
    }
    if (count > 0)
        tdo_ = answered_[count - 1] != 0;
    // Reads are answered oldest first, so the remaining entries must keep their order.
    unanswered_.erase(unanswered_.begin(), unanswered_.begin() + static_cast<std::ptrdiff_t>(count));
}

}  // namespace qxb::port
