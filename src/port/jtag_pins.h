// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_PORT_JTAG_PINS_H
#define QXB_PORT_JTAG_PINS_H

#include <cstdint>

#include "gpio/gpio_regs.h"

namespace qxb::port {

// The JTAG pins all sit in the second bank, in the high half of its output select.
constexpr uint32_t kJtagBankBase = GPIO1_BASE;
constexpr uint32_t kJtagTdiBit = gpio_mask(GPIO_PIN_TDI);
constexpr uint32_t kJtagTckBit = gpio_mask(GPIO_PIN_TCK);
constexpr uint32_t kJtagTmsBit = gpio_mask(GPIO_PIN_TMS);
constexpr uint32_t kJtagOutputBits = kJtagTdiBit | kJtagTckBit | kJtagTmsBit;

// The one decoding of the JTAG bank's registers into the levels of TCK, TMS and TDI: a pin
// drives its output bit only while it is an enabled GPIO output (driver bit set, output
// select 0); otherwise it floats high. The levels are kept as a word with each line at its
// pin's bit of the output register, so that a write of the output register, the common
// case, decodes with two logical operations; the driver and output-select registers
// change only while pins are set up and are decoded when they are written.
class JtagOutputs {
public:
    // The output register was written.
    void set_out(uint32_t out) { out_ = out; }
    // The driver-enable register or the high output select was written.
    void set_tcr(uint32_t tcr)
    {
        tcr_ = tcr;
        decode_drivers();
    }
    void set_osrh(uint32_t osrh)
    {
        osrh_ = osrh;
        decode_drivers();
    }

    // The lines' levels with the output register at `out`, at the pins' bits.
    uint32_t levels_with(uint32_t out) const { return (out & driving_) | floating_; }
    uint32_t levels() const { return levels_with(out_); }
    // The lines driven from the output register, at the pins' bits.
    uint32_t driving() const { return driving_; }

private:
    void decode_drivers()
    {
        uint32_t driving = 0;
        for (const int pin : {GPIO_PIN_TDI, GPIO_PIN_TCK, GPIO_PIN_TMS}) {
            const bool gpio_out = (osrh_ & gpio_mask2(pin)) == 0;
            if (gpio_out && (tcr_ & gpio_mask(pin)) != 0)
                driving |= gpio_mask(pin);
        }
        driving_ = driving;
        floating_ = kJtagOutputBits & ~driving;
    }

    uint32_t out_ = 0;
    uint32_t tcr_ = 0;
    uint32_t osrh_ = 0;
    uint32_t driving_ = 0;
    uint32_t floating_ = kJtagOutputBits;
};

}  // namespace qxb::port

#endif
