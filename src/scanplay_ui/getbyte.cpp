#include "scanplay_ui/scanplay_ui.h"

/* 4-bit table of the reflected CRC-16 polynomial 0xA001. */
static const unsigned int crc_table[16] = {
    0x0000, 0xCC01, 0xD801, 0x1400, 0xF001, 0x3C00, 0x2800, 0xE401,
    0xA001, 0x6C00, 0x7800, 0xB401, 0x5000, 0x9C01, 0x8801, 0x4400,
};

unsigned char GetByte(void)
{
    unsigned char ucData;

    /* A data-field code can replace a loop buffer while its body is read, and the length
     * stays: the buffer that exists now bounds the read as well. */
    if (g_usDataType & DT_HEAP) {
        if (g_iHeapCounter > g_iHEAPSize || g_iHeapCounter >= scanPlayBufferBytes(static_cast<signed char>(HEAP)) ||
            g_pucHeapMemory == nullptr)
            return 0xFF;
        ucData = g_pucHeapMemory[g_iHeapCounter];
        /* The spare byte at position 0xFFFF is 0xFF: stay on it instead of wrapping to 0. */
        if (g_iHeapCounter != 0xFFFF)
            g_iHeapCounter++;
        return ucData;
    }

    if (g_usDataType & DT_LCOUNT) {
        if (g_usIntelDataIndex >= g_usIntelBufferSize ||
            g_usIntelDataIndex >= scanPlayBufferBytes(static_cast<signed char>(LCOUNT_BUFFER)) ||
            g_pucIntelBuffer == nullptr)
            return 0xFF;
        return g_pucIntelBuffer[g_usIntelDataIndex++];
    }

    if (g_pQXBFile == nullptr)
        return 0xFF;
    const int iRead = fgetc(g_pQXBFile);
    if (feof(g_pQXBFile))
        return 0xFF;
    ucData = static_cast<unsigned char>(iRead);
    if (g_usExpectedCRC != 0)
        scanPlayCalculateCRC32(ucData);
    return ucData;
}

void scanPlayCalculateCRC32(unsigned char a_ucData)
{
    const unsigned char ucFlipData = scanPlayFlipByte(a_ucData);

    uint16_t crc = g_usCalculatedCRC;
    uint16_t usCRCTableEntry = static_cast<uint16_t>(crc_table[crc & 0x000F]);
    crc = static_cast<uint16_t>(crc >> 4);
    crc = static_cast<uint16_t>(crc ^ usCRCTableEntry ^ crc_table[ucFlipData & 0x0F]);
    usCRCTableEntry = static_cast<uint16_t>(crc_table[crc & 0x000F]);
    crc = static_cast<uint16_t>(crc >> 4);
    crc = static_cast<uint16_t>(crc ^ usCRCTableEntry ^ crc_table[ucFlipData >> 4]);
    g_usCalculatedCRC = crc;
}
