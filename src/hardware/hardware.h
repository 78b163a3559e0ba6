// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_HARDWARE_H
#define QXB_HARDWARE_H

#include <cstdint>

#include "gpio/gpio.h"
#include "platform/platform.h"

/* Signal masks passed to writePort. */
inline const uint8_t g_ucPinTDI = 0x01;
inline const uint8_t g_ucPinTCK = 0x02;
inline const uint8_t g_ucPinTMS = 0x04;
inline const uint8_t g_ucPinENABLE = 0x08;
inline const uint8_t g_ucPinTRST = 0x10;

/* Processor speed in MHz as given by -f; only echoed. */
extern uint16_t g_usCpu_Frequency;

/* The three operations of every shifted bit are defined here, so that the callers'
 * constant masks select the pin when they are compiled; writePort is always inlined,
 * as an optimiser that weighs only its size would keep the call. */

void writePortUnknown(void);

__attribute__((always_inline)) inline void writePort(unsigned char a_ucPins, unsigned char a_ucValue)
{
    const int level = a_ucValue ? 1 : 0;

    /* The mask is compared as a whole: ENABLE, TRST and combined masks have no pin. */
    if (a_ucPins == g_ucPinTDI)
        gpio_write_bit(GPIO_PIN_TDI, level);
    else if (a_ucPins == g_ucPinTCK)
        gpio_write_bit(GPIO_PIN_TCK, level);
    else if (a_ucPins == g_ucPinTMS)
        gpio_write_bit(GPIO_PIN_TMS, level);
    else
        writePortUnknown();
}

inline unsigned char readPort(void)
{
    return static_cast<unsigned char>(gpio_read_in_bit(GPIO_PIN_TDO));
}

/* TDO as the input register holds it: 0, or the pin's bit where it lies. A compare gathers
 * the samples of a word in place and brings them down once (g_iTDOPlace), which spares the
 * shift and mask of readPort at every bit. */
inline uint32_t readPortInPlace(void)
{
    return in_be32(gpio_reg(GPIO_PIN_TDO, GPIO_IR)) & gpio_mask(GPIO_PIN_TDO);
}
inline constexpr int g_iTDOPlace = 31 - gpio_index(GPIO_PIN_TDO);

inline void sclock(void)
{
    writePort(g_ucPinTCK, 1);
    writePort(g_ucPinTCK, 0);
}
/* Bit 15 set: milliseconds, clear: microseconds; bits 0 to 14: the count. */
void scanPlayDelay(unsigned short delay);
void calibration(void);

#endif
