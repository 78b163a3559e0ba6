#ifndef QXB_HARDWARE_H
#define QXB_HARDWARE_H

#include <cstdint>

/* Signal masks passed to writePort. */
extern const uint8_t g_ucPinTDI;
extern const uint8_t g_ucPinTCK;
extern const uint8_t g_ucPinTMS;
extern const uint8_t g_ucPinENABLE;
extern const uint8_t g_ucPinTRST;

/* Processor speed in MHz as given by -f; only echoed. */
extern uint16_t g_usCpu_Frequency;

void writePort(unsigned char a_ucPins, unsigned char a_ucValue);
unsigned char readPort(void);
void sclock(void);
/* Bit 15 set: milliseconds, clear: microseconds; bits 0 to 14: the count. */
void scanPlayDelay(unsigned short delay);
void calibration(void);

#endif
