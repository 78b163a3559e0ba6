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

namespace qxb::port {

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

    // The lines are a simulated chain, reached without a virtual call.
    bool on_sim_chain() const { return chain_ != nullptr; }

    // The pin driver's accesses of the JTAG bank, as read32 and write32 make them: the
    // output register read and written, the input register read.
    uint32_t jtag_out() const { return regs_[kJtagOrWord]; }
    void write_jtag_out(uint32_t value)
    {
        const uint32_t before = outputs_.levels_with(regs_[kJtagOrWord]);
        regs_[kJtagOrWord] = value;
        const uint32_t levels = outputs_.levels_with(value);
        if (levels != before)
            jtag_levels_changed(levels, levels ^ before);
    }
    uint32_t jtag_in() { return jtag_in_with(chain_ != nullptr ? chain_->tdo() : lines_.tdo()); }

    // The same on a simulated chain, which looks only at TCK edges. The output register
    // is the one store of the levels: a write returns the TCK bit where it moved the
    // line, and the caller then passes the edge on.
    uint32_t store_jtag_out_on_chain(uint32_t value)
    {
        const uint32_t moved = (value ^ regs_[kJtagOrWord]) & tck_driven_;
        regs_[kJtagOrWord] = value;
        return moved;
    }
    void chain_rising_edge(uint32_t out)
    {
        const uint32_t levels = outputs_.levels_with(out);
        chain_->rising_edge((levels & kJtagTmsBit) != 0, (levels & kJtagTdiBit) != 0);
    }
    void chain_falling_edge() { chain_->falling_edge(); }
    uint32_t jtag_in_on_chain() { return jtag_in_with(chain_->tdo()); }

    // The stored word of a register, without an access (for tests).
    uint32_t peek(uint32_t address) const;

private:
    static constexpr uint32_t kWordsPerBank = GPIO_BANK_STEP / 4;
    static constexpr uint32_t kJtagBank = 1;
    static constexpr uint32_t kJtagOrWord = kJtagBank * kWordsPerBank + GPIO_OR / 4;
    static_assert(kJtagBankBase == GPIO0_BASE + kJtagBank * GPIO_BANK_STEP, "the JTAG bank");

    // The JTAG bank's input register from its decoding (jtag_setup_changed) and TDO.
    uint32_t jtag_in_with(bool tdo)
    {
        tdo_ = tdo;
        return (regs_[kJtagOrWord] & in_from_out_) | in_outside_[tdo];
    }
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
        if (chain_ != nullptr)
            chain_->drive(tck, tms, tdi);
        else
            lines_.drive(tck, tms, tdi);
    }

    sim::JtagLines &lines_;
    sim::SimChain *chain_;
    bool tdo_is_free_;
    // The lines look only at TCK edges: changes of TMS and TDI alone are not passed on.
    bool edges_only_;
    std::array<uint32_t, 2 * kWordsPerBank> regs_{};
    // Per bank: pins whose output select is the GPIO function; pins set up as GPIO inputs.
    std::array<uint32_t, 2> gpio_select_{0xFFFFFFFFu, 0xFFFFFFFFu};
    std::array<uint32_t, 2> gpio_input_{0, 0};
    // The JTAG bank's driver and output-select registers decoded: with the output
    // register they give the levels on the lines (at the pins' bits, all high: pulled up).
    JtagOutputs outputs_;
    // TCK's bit where TCK is driven, else 0.
    uint32_t tck_driven_ = 0;
    // The JTAG bank's input register as output bits read back and, by TDO's level, the
    // bits from outside.
    uint32_t in_from_out_ = 0;
    std::array<uint32_t, 2> in_outside_{0, 0};
    // TDO as last read.
    bool tdo_ = true;
};

}  // namespace qxb::port

#endif
