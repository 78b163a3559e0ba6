#include "hardware/hardware.h"

#include <cstdio>

#include "gpio/gpio.h"
#include "platform/platform.h"

const uint8_t g_ucPinTDI = 0x01;
const uint8_t g_ucPinTCK = 0x02;
const uint8_t g_ucPinTMS = 0x04;
const uint8_t g_ucPinENABLE = 0x08;
const uint8_t g_ucPinTRST = 0x10;

uint16_t g_usCpu_Frequency = 0;

void writePort(unsigned char a_ucPins, unsigned char a_ucValue)
{
    const int level = a_ucValue ? 1 : 0;

    /* The mask is compared as a whole: ENABLE, TRST and combined masks have no pin. */
    if (a_ucPins == g_ucPinTDI)
        gpio_write_bit(GPIO_PIN_TDI, level);
    else if (a_ucPins == g_ucPinTCK)
        gpio_write_bit(GPIO_PIN_TCK, level);
    else if (a_ucPins == g_ucPinTMS)
        gpio_write_bit(GPIO_PIN_TMS, level);
    else {
        static const char szUnknown[] = "writePort: requested unknown pin\n";
        platform_console_write(szUnknown, sizeof szUnknown - 1);
    }
}

unsigned char readPort(void)
{
    return static_cast<unsigned char>(gpio_read_in_bit(GPIO_PIN_TDO));
}

void sclock(void)
{
    writePort(g_ucPinTCK, 1);
    writePort(g_ucPinTCK, 0);
}

void scanPlayDelay(unsigned short delay)
{
    uint32_t uiMicroseconds;

    if (delay & 0x8000)
        uiMicroseconds = static_cast<uint32_t>(delay & 0x7FFF) * 1000u;
    else
        uiMicroseconds = delay;
    MicroDelay(uiMicroseconds);
}

void calibration(void)
{
    writePort(g_ucPinTCK, 0);
    writePort(g_ucPinTCK, 1);
    writePort(g_ucPinTCK, 0);
    writePort(g_ucPinTCK, 1);
    writePort(g_ucPinTCK, 0);
    /* A known 1 ms reference beside pulses of the write path's own width. */
    scanPlayDelay(0x8001);
    writePort(g_ucPinTCK, 1);
    writePort(g_ucPinTCK, 0);
    writePort(g_ucPinTCK, 1);
    writePort(g_ucPinTCK, 0);
}
