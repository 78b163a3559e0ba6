#ifndef QXB_PORT_JTAG_PINS_H
#define QXB_PORT_JTAG_PINS_H

#include <cstdint>

#include "gpio/gpio_regs.h"

namespace qxb::host {

// Levels of the four JTAG lines; a line that nothing drives reads 1 (pull-ups).
struct JtagLevels {
    bool tck = true;
    bool tms = true;
    bool tdi = true;
    bool tdo = true;
};

// The JTAG pins all sit in the second bank, in the high half of its output select.
constexpr uint32_t kJtagBankBase = GPIO1_BASE;

// The one decoding of the JTAG bank's registers into the levels of TCK, TMS and TDI: a pin
// drives its output bit only while it is an enabled GPIO output (driver bit set, output
// select 0); otherwise it floats high. TDO is left at 1.
inline JtagLevels jtag_output_levels(uint32_t out, uint32_t tcr, uint32_t osrh)
{
    const auto level = [&](int pin) {
        const uint32_t mask = gpio_mask(pin);
        const bool gpio_out = ((osrh >> (30 - 2 * (gpio_index(pin) % 16))) & 3u) == 0;
        return !(gpio_out && (tcr & mask) != 0) || (out & mask) != 0;
    };
    JtagLevels levels;
    levels.tck = level(GPIO_PIN_TCK);
    levels.tms = level(GPIO_PIN_TMS);
    levels.tdi = level(GPIO_PIN_TDI);
    return levels;
}

}  // namespace qxb::host

#endif
