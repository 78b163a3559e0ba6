// SPDX-License-Identifier: Apache-2.0
#include "gpio/gpio.h"

void gpio_config(int pin, int in_out, int gpio_alt, int out_val)
{
    const uint32_t bit = gpio_mask(pin);
    const uint32_t field = gpio_mask2(pin);
    const uint32_t half = gpio_half_offset(pin);

    /* The pin stops driving while it is being set up. */
    gpio_update(gpio_reg(pin, GPIO_TCR), bit, 0);

    if (in_out == GPIO_OUT) {
        uint32_t code = 0;
        if (gpio_alt == GPIO_ALT1 || gpio_alt == GPIO_ALT2 || gpio_alt == GPIO_ALT3)
            code = static_cast<uint32_t>(gpio_alt);
        gpio_update(gpio_reg(pin, GPIO_OSRL + half), field, gpio_field_value(pin, code));

        /* The level is in place before the driver comes on. */
        if (out_val == GPIO_OUT_0)
            gpio_update(gpio_reg(pin, GPIO_OR), bit, 0);
        else if (out_val == GPIO_OUT_1)
            gpio_update(gpio_reg(pin, GPIO_OR), 0, bit);

        gpio_update(gpio_reg(pin, GPIO_TCR), 0, bit);
    } else {
        gpio_update(gpio_reg(pin, GPIO_ISR1L + half), field, gpio_field_value(pin, 1));
    }
}
