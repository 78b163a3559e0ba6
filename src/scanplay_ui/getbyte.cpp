// SPDX-License-Identifier: Apache-2.0
#include "platform/platform.h"
#include "scanplay_ui/scanplay_ui.h"

/* The heap and the LCOUNT buffer. A data-field code can replace a loop buffer while its
 * body is read, and the length stays: the buffer that exists now bounds the read as well. */
unsigned char scanPlayBufferByte(void)
{
    unsigned char ucData;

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

    if (g_usIntelDataIndex >= g_usIntelBufferSize ||
        g_usIntelDataIndex >= scanPlayBufferBytes(static_cast<signed char>(LCOUNT_BUFFER)) ||
        g_pucIntelBuffer == nullptr)
        return 0xFF;
    return g_pucIntelBuffer[g_usIntelDataIndex++];
}

/* The end of the file reads as 0xFF outside the CRC; a read error, unlike the end of the
 * file, still yields its byte 0xFF, which the CRC takes like any other. */
unsigned char scanPlayFileEOF(void)
{
    if (feof(g_pQXBFile))
        return 0xFF;
    if (g_usExpectedCRC != 0)
        scanPlayCalculateCRC32(0xFF);
    return 0xFF;
}

void scanPlayBytesOneByOne(unsigned char *a_pucData, uint32_t a_uiBytes)
{
    for (uint32_t i = 0; i < a_uiBytes; i++)
        a_pucData[i] = GetByte();
}
