#ifndef QXB_PORT_EMULATED_GPIO_H
#define QXB_PORT_EMULATED_GPIO_H

#include <array>
#include <cstdint>
#include <optional>

#include "gpio/gpio_regs.h"
#include "port/bus.h"
#include "port/jtag_pins.h"
#include "sim/jtag_lines.h"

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

    // The stored word of a register, without an access (for tests).
    uint32_t peek(uint32_t address) const;

private:
    static constexpr uint32_t kWordsPerBank = GPIO_BANK_STEP / 4;

    static bool decode(uint32_t address, uint32_t &bank, uint32_t &word);
    uint32_t input_register(uint32_t bank);
    void recompute_masks(uint32_t bank);
    void update_lines();

    JtagLines &lines_;
    bool tdo_is_free_;
    std::array<uint32_t, 2 * kWordsPerBank> regs_{};
    // Per bank: pins whose output select is the GPIO function; pins set up as GPIO inputs.
    std::array<uint32_t, 2> gpio_select_{0xFFFFFFFFu, 0xFFFFFFFFu};
    std::array<uint32_t, 2> gpio_input_{0, 0};
    // The levels last driven onto the lines, and TDO as last read.
    JtagLevels driven_;
};

}  // namespace qxb::host

#endif
