// SPDX-License-Identifier: Apache-2.0
#include "hardware/hardware.h"

#include <cstdio>

#include "gpio/gpio.h"
#include "platform/platform.h"

uint16_t g_usCpu_Frequency = 0;

/* A mask without a pin: the message of writePort. */
void writePortUnknown(void)
{
    static const char szUnknown[] = "writePort: requested unknown pin\n";
    platform_console_write(szUnknown, sizeof szUnknown - 1);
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
