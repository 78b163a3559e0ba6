#include "platform/platform.h"
#include "scanplay_ui/scanplay_ui.h"

/* The heap and the LCOUNT buffer. A data-field code can replace a loop buffer while its
 * body is read, and the length stays: the buffer that exists now bounds the read as well.
 * Out of line, so that a byte of the file needs no stack frame. */
[[gnu::noinline]] static unsigned char bufferByte(void)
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

unsigned char GetByte(void)
{
    /* A board that has gone away ends the data as the end of a file does. */
    if (platform_board_failed())
        return 0xFF;

    if (g_usDataType & (DT_HEAP | DT_LCOUNT))
        return bufferByte();

    if (g_pQXBFile == nullptr)
        return 0xFF;
    /* The player alone reads the stream, so the byte needs no lock; a read error, unlike
     * the end of the file, still yields its byte 0xFF. */
    const int iRead = getc_unlocked(g_pQXBFile);
    if (iRead == EOF && feof(g_pQXBFile))
        return 0xFF;
    const unsigned char ucData = static_cast<unsigned char>(iRead);
    if (g_usExpectedCRC != 0)
        scanPlayCalculateCRC32(ucData);
    return ucData;
}
