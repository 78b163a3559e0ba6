// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_GPIO_H
#define QXB_GPIO_H

#include <cstdint>

#include "gpio/gpio_regs.h"
#include "platform/platform.h"

enum gpio_select { GPIO_SEL = 0, GPIO_ALT1 = 1, GPIO_ALT2 = 2, GPIO_ALT3 = 3 };
enum gpio_driver { GPIO_DIS = 0, GPIO_IN = 1, GPIO_OUT = 2, GPIO_BI = 3 };
enum gpio_out { GPIO_OUT_0 = 0, GPIO_OUT_1 = 1, GPIO_OUT_NO_CHG = 2 };

void gpio_config(int pin, int in_out, int gpio_alt, int out_val);

/* The single-pin accesses run for every shifted bit; they are defined here so that the
 * pin layer compiles them with the pin known, the addresses and masks then constants. */

inline volatile uint32_t *gpio_reg(int pin, uint32_t offset)
{
    return reinterpret_cast<volatile uint32_t *>(static_cast<uintptr_t>(gpio_bank_base(pin) + offset));
}

/* Read, change one pin's bits, write back: the other pins keep their settings. */
inline void gpio_update(volatile uint32_t *reg, uint32_t clear, uint32_t set)
{
    uint32_t val = in_be32(reg);
    val = (val & ~clear) | set;
    out_be32(reg, static_cast<int>(val));
}

inline void gpio_write_bit(int pin, int val)
{
    const uint32_t bit = gpio_mask(pin);
    if (val)
        gpio_update(gpio_reg(pin, GPIO_OR), 0, bit);
    else
        gpio_update(gpio_reg(pin, GPIO_OR), bit, 0);
}

inline int gpio_read_out_bit(int pin)
{
    return (in_be32(gpio_reg(pin, GPIO_OR)) & gpio_mask(pin)) ? 1 : 0;
}

inline int gpio_read_in_bit(int pin)
{
    return (in_be32(gpio_reg(pin, GPIO_IR)) & gpio_mask(pin)) ? 1 : 0;
}

#endif
