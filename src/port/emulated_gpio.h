// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_PORT_EMULATED_GPIO_H
#define QXB_PORT_EMULATED_GPIO_H

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "gpio/gpio_regs.h"
#include "port/bus.h"
#include "port/jtag_pins.h"
#include "sim/jtag_lines.h"
#include "sim/sim_chain.h"

namespace qxb::port {

// What the pin driver's accesses of the JTAG bank need, decoded once: the output register,
// and from the set-up registers the lines that float, whether TCK is driven and how the
// input register is made. The controller keeps it, or lends it to whoever serves those
// accesses in its place (the port's virtual pair), so that there is one store of it.
struct JtagBank {
    uint32_t out = 0;
    // TCK's bit where TCK is driven, else 0.
    uint32_t tck_driven = 0;
    // The lines that are not driven and float high, at their pins' bits.
    uint32_t floating = kJtagOutputBits;
    // The input register as output bits read back and, by TDO's level, the bits from outside.
    uint32_t in_from_out = 0;
    uint32_t in_outside[2] = {0, 0};
    // The chain behind the pins where it is a simulated one, else null.
    sim::SimChain *chain = nullptr;

    // The levels on the lines with the output register at `value` (at the pins' bits, the
    // driven ones from the register; the others float high).
    uint32_t levels_with(uint32_t value) const { return (value | floating) & kJtagOutputBits; }
    uint32_t input_with(bool tdo) const { return (out & in_from_out) | in_outside[tdo]; }

    // The same on a simulated chain, which looks only at TCK edges: a write returns the
    // TCK bit where it moved the line, and the caller then passes the edge on.
    uint32_t store_out_on_chain(uint32_t value)
    {
        const uint32_t moved = (value ^ out) & tck_driven;
        out = value;
        return moved;
    }
    void chain_rising_edge() const
    {
        const uint32_t levels = out | floating;
        chain->rising_edge((levels & kJtagTmsBit) != 0, (levels & kJtagTdiBit) != 0);
    }
    void chain_falling_edge() const { chain->falling_edge(); }
    uint32_t input_on_chain() const { return input_with(chain->tdo()); }
};

// The processor's GPIO controller as a register model: it keeps every register of both
// banks and drives the JTAG lines from them. A pin drives only while it is an enabled GPIO
// output (driver bit set, output select 0); the input register shows a pin's level only
// where its input select is the GPIO input (1). Pins 49 to 51 go to the JTAG lines, pin
// 52 comes from them.
class EmulatedGpio final : public Bus {
public:
    // `tdo_is_free`: the lines answer tdo() at no cost (a simulated chain), so TDO is known
    // after every change; otherwise only from the last read of the input register.
    EmulatedGpio(sim::JtagLines &lines, bool tdo_is_free);

    uint32_t read32(uint32_t address) override;
    void write32(uint32_t address, uint32_t value) override;
    std::optional<bool> tdo_level() override;
    void sync() override { lines_.sync(); }
    void close() override { lines_.close(); }
    // The reads of a simulated chain cost nothing and are not counted.
    ReadCost read_cost() const override { return {line_reads_, lines_.read_ns(), lines_.read_sample_ns()}; }
    void sample_read() override { lines_.sample_read(); }
    bool reads_late() const override { return reads_late_; }
    size_t unanswered_reads() const override { return unanswered_.size(); }
    void answer_reads(uint8_t *bits, uint8_t *levels, size_t count) override;

    EmulatedGpio(const EmulatedGpio &) = delete;
    EmulatedGpio &operator=(const EmulatedGpio &) = delete;

    // The lines are a simulated chain, reached without a virtual call.
    bool on_sim_chain() const { return bank_.chain != nullptr; }

    // The pin driver's accesses of the JTAG bank, as read32 and write32 make them: the
    // output register read and written, the input register read.
    uint32_t jtag_out() const { return jtag_->out; }
    void write_jtag_out(uint32_t value)
    {
        const uint32_t before = jtag_->levels_with(jtag_->out);
        jtag_->out = value;
        const uint32_t levels = jtag_->levels_with(value);
        if (levels != before)
            jtag_levels_changed(levels, levels ^ before);
    }
    uint32_t jtag_in()
    {
        if (bank_.chain != nullptr) {
            tdo_ = bank_.chain->tdo();
        } else if (reads_late_) {
            return late_jtag_in();
        } else {
            ++line_reads_;
            tdo_ = lines_.tdo();
        }
        return jtag_->input_with(tdo_);
    }

    // The JTAG bank lent to `holder`, which then serves the pin driver's accesses with it,
    // until it is taken back; the controller reads and writes it there meanwhile.
    void lend_jtag_bank(JtagBank &holder)
    {
        holder = *jtag_;
        jtag_ = &holder;
    }
    void take_back_jtag_bank()
    {
        bank_ = *jtag_;
        jtag_ = &bank_;
        // The holder passed only the edges of TCK: the chain learns the level they left.
        if (bank_.chain != nullptr)
            bank_.chain->set_tck((bank_.levels_with(bank_.out) & kJtagTckBit) != 0);
    }

    // The stored word of a register, without an access (for tests).
    uint32_t peek(uint32_t address) const;

private:
    static constexpr uint32_t kWordsPerBank = GPIO_BANK_STEP / 4;
    static constexpr uint32_t kJtagBank = 1;
    static constexpr uint32_t kJtagOrWord = kJtagBank * kWordsPerBank + GPIO_OR / 4;
    static_assert(kJtagBankBase == GPIO0_BASE + kJtagBank * GPIO_BANK_STEP, "the JTAG bank");

    static bool decode(uint32_t address, uint32_t &bank, uint32_t &word);
    // The input register of the bank without the JTAG lines (the JTAG bank's is jtag_in).
    // Out of line, so that the pin driver's reads and writes of the output register need
    // no stack frame of their own.
    [[gnu::noinline]] uint32_t input_register(uint32_t bank);
    [[gnu::noinline]] uint32_t read_register(uint32_t address);
    void recompute_masks(uint32_t bank);
    [[gnu::noinline]] void write_register(uint32_t address, uint32_t value);
    void jtag_levels_changed(uint32_t levels, uint32_t changed)
    {
        if (edges_only_ && (changed & kJtagTckBit) == 0)
            return;
        drive_lines(levels);
    }
    // The JTAG bank's set-up registers were written: the decoding of its input register
    // and of TCK.
    void jtag_setup_changed();
    void drive_lines(uint32_t levels)
    {
        const bool tck = (levels & kJtagTckBit) != 0;
        const bool tms = (levels & kJtagTmsBit) != 0;
        const bool tdi = (levels & kJtagTdiBit) != 0;
        if (bank_.chain != nullptr)
            bank_.chain->drive(tck, tms, tdi);
        else
            lines_.drive(tck, tms, tdi);
    }

    // A read of the input register on lines that answer late: TDO is asked for, and its
    // bit given as 1 until answer_reads().
    [[gnu::noinline]] uint32_t late_jtag_in();

    sim::JtagLines &lines_;
    bool tdo_is_free_;
    bool reads_late_;
    // Per read not answered yet, TDO's bit in the input register for the level 0 (bit 0)
    // and 1 (bit 1): the set-up registers decide whether the pin shows the chain at all.
    std::vector<uint8_t> unanswered_;
    std::vector<uint8_t> answered_;
    // The lines look only at TCK edges: changes of TMS and TDI alone are not passed on.
    bool edges_only_;
    std::array<uint32_t, 2 * kWordsPerBank> regs_{};
    // Per bank: pins whose output select is the GPIO function; pins set up as GPIO inputs.
    std::array<uint32_t, 2> gpio_select_{0xFFFFFFFFu, 0xFFFFFFFFu};
    std::array<uint32_t, 2> gpio_input_{0, 0};
    // The JTAG bank's driver and output-select registers decoded.
    JtagOutputs outputs_;
    // The JTAG bank's output register and decoding: here, or where it is lent (jtag_). Its
    // word in regs_ is not used.
    JtagBank bank_;
    JtagBank *jtag_ = &bank_;
    // TDO as last read.
    bool tdo_ = true;
    uint64_t line_reads_ = 0;
};

}  // namespace qxb::port

#endif
