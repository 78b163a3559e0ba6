/*
 * Folds one byte per call into the running 16-bit g_usCalculatedCRC, so bytes must arrive in
 * stream order.
 */
#include "scanplay_ui/scanplay_ui.h"

/* 4-bit table of the reflected CRC-16 polynomial 0xA001. */
static const unsigned int crc_table[16] = {
    0x0000, 0xCC01, 0xD801, 0x1400, 0xF001, 0x3C00, 0x2800, 0xE401,
    0xA001, 0x6C00, 0x7800, 0xB401, 0x5000, 0x9C01, 0x8801, 0x4400,
};

void scanPlayCalculateCRC32(unsigned char a_ucData)
{
    const unsigned char ucFlipData = scanPlayFlipByte(a_ucData);

    // The low nibble goes first, then the high one. From CRC 0, a flipped byte of 0x01 gives
    // 0xCC01, then 0x0CC0 ^ 0xCC01 = 0xC0C1.
    uint16_t crc = g_usCalculatedCRC;
    uint16_t usCRCTableEntry = static_cast<uint16_t>(crc_table[crc & 0x000F]);
    crc = static_cast<uint16_t>(crc >> 4);
    crc = static_cast<uint16_t>(crc ^ usCRCTableEntry ^ crc_table[ucFlipData & 0x0F]);
    usCRCTableEntry = static_cast<uint16_t>(crc_table[crc & 0x000F]);
    crc = static_cast<uint16_t>(crc >> 4);
    crc = static_cast<uint16_t>(crc ^ usCRCTableEntry ^ crc_table[ucFlipData >> 4]);
    g_usCalculatedCRC = crc;
}
