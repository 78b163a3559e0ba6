#ifndef QXB_PORT_EMULATED_GPIO_H
#define QXB_PORT_EMULATED_GPIO_H

#include <array>
#include <cstdint>
#include <optional>

#include "gpio/gpio_regs.h"
#include "port/bus.h"
#include "port/jtag_pins.h"
#include "sim/jtag_lines.h"
#include "sim/sim_chain.h"

namespace qxb::host {

// The processor's GPIO controller as a register model: it keeps every register of both
// banks and drives the JTAG lines from them. A pin drives only while it is an enabled GPIO
// output (driver bit set, output select 0); the input register shows a pin's level only
// where its input select is the GPIO input (1). Pins 49 to 51 go to the JTAG lines, pin
// 52 comes from them.
class EmulatedGpio final : public Bus {
public:
    // `tdo_is_free`: the lines answer tdo() at no cost (a simulated chain), so TDO is known
    // after every change; otherwise only from the last read of the input register.
    EmulatedGpio(JtagLines &lines, bool tdo_is_free);

    uint32_t read32(uint32_t address) override;
    void write32(uint32_t address, uint32_t value) override;
    std::optional<bool> tdo_level() override;
    void sync() override { lines_.sync(); }
    void close() override { lines_.close(); }

    // The lines are a simulated chain, reached without a virtual call.
    bool on_sim_chain() const { return chain_ != nullptr; }

    // The pin driver's accesses of the JTAG bank, as read32 and write32 make them: the
    // output register read and written, the input register read.
    uint32_t jtag_out() const { return regs_[kJtagOrWord]; }
    void write_jtag_out(uint32_t value)
    {
        store_jtag_out(value);
        update_lines(outputs_.levels());
    }
    // The same in two steps, for an observer that has seen every write of the bank's
    // set-up registers (the port) and so decodes the same levels: the store, then, where
    // the levels changed from those last driven, the lines.
    void store_jtag_out(uint32_t value)
    {
        regs_[kJtagOrWord] = value;
        outputs_.set_out(value);
    }
    // The same on a simulated chain, which looks only at TCK edges.
    void chain_levels_changed(uint32_t levels, uint32_t changed)
    {
        driven_ = levels;
        if ((changed & kJtagTckBit) == 0)
            return;
        if (levels & kJtagTckBit)
            chain_->rising_edge((levels & kJtagTmsBit) != 0, (levels & kJtagTdiBit) != 0);
        else
            chain_->falling_edge();
    }
    void jtag_levels_changed(uint32_t levels, uint32_t changed)
    {
        driven_ = levels;
        if (edges_only_ && (changed & kJtagTckBit) == 0)
            return;
        drive_lines(levels);
    }
    uint32_t jtag_in() { return jtag_in_with(chain_ != nullptr ? chain_->tdo() : lines_.tdo()); }
    // The same where the lines are a simulated chain.
    uint32_t jtag_in_on_chain() { return jtag_in_with(chain_->tdo()); }

    // The stored word of a register, without an access (for tests).
    uint32_t peek(uint32_t address) const;

private:
    static constexpr uint32_t kWordsPerBank = GPIO_BANK_STEP / 4;
    static constexpr uint32_t kJtagBank = 1;
    static constexpr uint32_t kJtagOrWord = kJtagBank * kWordsPerBank + GPIO_OR / 4;
    static_assert(kJtagBankBase == GPIO0_BASE + kJtagBank * GPIO_BANK_STEP, "the JTAG bank");

    uint32_t jtag_in_with(bool tdo)
    {
        const uint32_t *words = &regs_[kJtagBank * kWordsPerBank];
        const uint32_t driving = words[GPIO_TCR / 4] & gpio_select_[kJtagBank];
        // Undriven pins are pulled up; the TDO pin carries the chain's output.
        tdo_ = tdo;
        const uint32_t outside = tdo ? 0xFFFFFFFFu : ~gpio_mask(GPIO_PIN_TDO);
        return ((words[GPIO_OR / 4] & driving) | (outside & ~driving)) & gpio_input_[kJtagBank];
    }
    static bool decode(uint32_t address, uint32_t &bank, uint32_t &word);
    // Out of line, so that the pin driver's reads and writes of the output register need
    // no stack frame of their own.
    [[gnu::noinline]] uint32_t input_register(uint32_t bank);
    [[gnu::noinline]] uint32_t read_register(uint32_t address);
    void recompute_masks(uint32_t bank);
    [[gnu::noinline]] void write_register(uint32_t address, uint32_t value);
    void update_lines(uint32_t levels)
    {
        const uint32_t changed = levels ^ driven_;
        if (changed != 0)
            jtag_levels_changed(levels, changed);
    }
    void drive_lines(uint32_t levels)
    {
        const bool tck = (levels & kJtagTckBit) != 0;
        const bool tms = (levels & kJtagTmsBit) != 0;
        const bool tdi = (levels & kJtagTdiBit) != 0;
        if (chain_ != nullptr)
            chain_->drive(tck, tms, tdi);
        else
            lines_.drive(tck, tms, tdi);
    }

    JtagLines &lines_;
    SimChain *chain_;
    bool tdo_is_free_;
    // The lines look only at TCK edges: changes of TMS and TDI alone are not passed on.
    bool edges_only_;
    std::array<uint32_t, 2 * kWordsPerBank> regs_{};
    // Per bank: pins whose output select is the GPIO function; pins set up as GPIO inputs.
    std::array<uint32_t, 2> gpio_select_{0xFFFFFFFFu, 0xFFFFFFFFu};
    std::array<uint32_t, 2> gpio_input_{0, 0};
    // The JTAG bank's output registers decoded; the levels last driven onto the lines (at
    // the pins' bits, all high: pulled up) and TDO as last read.
    JtagOutputs outputs_;
    uint32_t driven_ = kJtagOutputBits;
    bool tdo_ = true;
};

}  // namespace qxb::host

#endif
