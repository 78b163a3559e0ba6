// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_GPIO_REGS_H
#define QXB_GPIO_REGS_H

#include <cstdint>

/* Register map of the processor's GPIO controller, shared by the driver and the
 * emulated controller of the host port. Offsets are from a bank's block. */
constexpr uint32_t GPIO0_BASE = 0xEF600B00u;   /* pins 0 to 31 */
constexpr uint32_t GPIO1_BASE = 0xEF600C00u;   /* pins 32 to 63 */
constexpr uint32_t GPIO_BANK_STEP = 0x100u;

constexpr uint32_t GPIO_OR = 0x00u;     /* output value, 1 bit per pin */
constexpr uint32_t GPIO_TCR = 0x04u;    /* driver enable, 1 bit per pin */
constexpr uint32_t GPIO_OSRL = 0x08u;   /* output select, indices 0 to 15 */
constexpr uint32_t GPIO_OSRH = 0x0Cu;   /* output select, indices 16 to 31 */
constexpr uint32_t GPIO_IR = 0x1Cu;     /* input level, 1 bit per pin */
constexpr uint32_t GPIO_ISR1L = 0x30u;  /* input select, indices 0 to 15 */
constexpr uint32_t GPIO_ISR1H = 0x34u;  /* input select, indices 16 to 31 */

constexpr int GPIO_PINS_PER_BANK = 32;

/* Index of a pin within its bank. */
constexpr uint32_t gpio_index(int pin) { return static_cast<uint32_t>(pin > 31 ? pin - 32 : pin); }
/* Bank block of a pin. */
constexpr uint32_t gpio_bank_base(int pin) { return pin > 31 ? GPIO1_BASE : GPIO0_BASE; }
/* One-bit registers: index 0 is the most significant bit. */
constexpr uint32_t gpio_mask(int pin) { return 0x80000000u >> gpio_index(pin); }
/* Two-bit registers: the high register of the pair holds indices 16 to 31. */
constexpr uint32_t gpio_half_offset(int pin) { return gpio_index(pin) > 15 ? 4u : 0u; }
constexpr uint32_t gpio_field_shift(int pin) { return 2u * (gpio_index(pin) % 16u); }
constexpr uint32_t gpio_mask2(int pin) { return 0xC0000000u >> gpio_field_shift(pin); }
constexpr uint32_t gpio_field_value(int pin, uint32_t value) { return (value << 30) >> gpio_field_shift(pin); }

/* The JTAG port of the board. */
constexpr int GPIO_PIN_TDI = 49;
constexpr int GPIO_PIN_TCK = 50;
constexpr int GPIO_PIN_TMS = 51;
constexpr int GPIO_PIN_TDO = 52;

static_assert(gpio_bank_base(GPIO_PIN_TDI) == GPIO1_BASE, "JTAG pins lie in bank 1");
static_assert(gpio_mask(GPIO_PIN_TDI) == 0x00004000u, "TDI bit");
static_assert(gpio_mask(GPIO_PIN_TCK) == 0x00002000u, "TCK bit");
static_assert(gpio_mask(GPIO_PIN_TMS) == 0x00001000u, "TMS bit");
static_assert(gpio_mask(GPIO_PIN_TDO) == 0x00000800u, "TDO bit");
static_assert(gpio_mask2(GPIO_PIN_TDI) == 0x30000000u && gpio_half_offset(GPIO_PIN_TDI) == 4u, "TDI field");
static_assert(gpio_mask2(GPIO_PIN_TDO) == 0x00C00000u && gpio_field_value(GPIO_PIN_TDO, 1) == 0x00400000u,
              "TDO input select field");

#endif
