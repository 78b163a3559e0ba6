#ifndef QXB_HOST_EMULATED_GPIO_H
#define QXB_HOST_EMULATED_GPIO_H

#include <array>
#include <cstdint>

#include "gpio/gpio_regs.h"
#include "host/bus.h"
#include "host/clock.h"
#include "host/jtag_lines.h"
#include "host/pin_monitor.h"

namespace qxb::host {

// The processor's GPIO controller as a bus: it keeps every register of both banks and
// turns them into pin levels. A pin drives only while it is an enabled GPIO output
// (driver bit set, output select 0); the input register shows a pin's level only
// where its input select is the GPIO input (1). Pins 49 to 51 go to the JTAG lines,
// pin 52 comes from them.
class EmulatedGpio final : public Bus {
public:
    // `tdo_after_every_change`: the lines answer tdo() at no cost (a simulated chain), so the
    // monitor learns TDO after every change; otherwise only when the input register is read.
    EmulatedGpio(JtagLines &lines, Clock &clock, uint64_t access_ns, PinMonitor &monitor,
                 bool tdo_after_every_change = true);

    uint32_t read32(uint32_t address) override;
    void write32(uint32_t address, uint32_t value) override;

    // The stored word of a register, without an access (for tests).
    uint32_t peek(uint32_t address) const;

private:
    static constexpr uint32_t kWordsPerBank = GPIO_BANK_STEP / 4;

    static bool decode(uint32_t address, uint32_t &bank, uint32_t &word);
    uint32_t input_register(uint32_t bank);
    void recompute_masks(uint32_t bank);
    void update_lines();

    JtagLines &lines_;
    Clock &clock_;
    uint64_t access_ns_;
    PinMonitor &monitor_;
    bool tdo_after_every_change_;
    std::array<uint32_t, 2 * kWordsPerBank> regs_{};
    // Per bank: pins whose output select is the GPIO function; pins set up as GPIO inputs.
    std::array<uint32_t, 2> gpio_select_{0xFFFFFFFFu, 0xFFFFFFFFu};
    std::array<uint32_t, 2> gpio_input_{0, 0};
};

}  // namespace qxb::host

#endif
