// SPDX-License-Identifier: Apache-2.0
#include "scanplay_core/scanplay_core.h"
#include "scanplay_ui/scanplay_ui.h"

static uint32_t fieldBytes(void)
{
    return (static_cast<uint32_t>(g_usiDataSize) + 7u) / 8u;
}

/* Reads one field into its buffer unless the command's bit count exceeds the buffer. Inline, with
 * the target a constant: the size of its buffer is then one load. */
__attribute__((always_inline)) static inline void readBytesOf(unsigned char *ByteData, uint32_t uiBytes);
__attribute__((always_inline)) static inline signed char readField(unsigned char *pucBuffer, signed char cTarget)
{
    const uint32_t uiBytes = fieldBytes();

    if (pucBuffer == nullptr || uiBytes > scanPlayBufferBytes(cTarget))
        return -4;
    readBytesOf(pucBuffer, uiBytes);
    return 0;
}

signed char scanPlayDataCode(void)
{
    const int bHeap = (g_usDataType & DT_HEAP) != 0;
    unsigned char ucCode;
    signed char cRetCode;

    g_usDataType &= static_cast<uint16_t>(~(DT_TDI | DT_TDO | DT_MASK | DT_CMASK | DT_DMASK));

    for (;;) {
        ucCode = GetByte();
        if (ucCode >= 0x80) {
            if (bHeap)
                g_usDataType |= DT_HEAP;
            return -4;
        }

        /* Every code goes to the buffer manager before it is acted on; each case makes the
         * request with its code as a constant, so that a buffer kept costs no call. The
         * codes of nearly every block, TDI, ENDDATA and TDO, are looked for first. */
        cRetCode = 0;
        if (ucCode == TDI) {
            scanPlayMemManager(static_cast<signed char>(TDI), g_usMaxSize);
            g_usDataType |= DT_TDI;
            cRetCode = readField(g_pucInData, static_cast<signed char>(TDI));
            if (cRetCode == 0 && (g_usFlowControl & FC_SHIFTLEFT)) {
                scanPlayBitShift(static_cast<signed char>(SHL), g_usShiftValue);
                g_usFlowControl &= static_cast<uint16_t>(~FC_SHIFTLEFT);
            }
            if (cRetCode == 0 && (g_usFlowControl & FC_SHIFTRIGHT)) {
                scanPlayBitShift(static_cast<signed char>(SHR), g_usShiftValue);
                g_usFlowControl &= static_cast<uint16_t>(~FC_SHIFTRIGHT);
            }
        } else if (ucCode == ENDDATA) {
            scanPlayMemManager(static_cast<signed char>(ENDDATA), g_usMaxSize);
            if (bHeap)
                g_usDataType |= DT_HEAP;
            return 0;
        } else if (ucCode == TDO) {
            scanPlayMemManager(static_cast<signed char>(TDO), g_usMaxSize);
            g_usDataType |= DT_TDO;
            cRetCode = readField(g_pucOutData, static_cast<signed char>(TDO));
        } else {
            switch (ucCode) {
            case MASK:
                scanPlayMemManager(static_cast<signed char>(MASK), g_usMaxSize);
                g_usDataType |= DT_MASK;
                cRetCode = readField(g_pucOutMaskData, static_cast<signed char>(MASK));
                break;
            case REUSETDO:
                scanPlayMemManager(static_cast<signed char>(REUSETDO), g_usMaxSize);
                g_usDataType |= DT_TDO;
                if (g_pucOutData == nullptr)
                    cRetCode = -4;
                break;
            case CMASK:
                scanPlayMemManager(static_cast<signed char>(CMASK), g_usMaxSize);
                /* CMASK shares the mask buffer; make it if no MASK field came first. */
                if (g_pucOutMaskData == nullptr)
                    scanPlayMemManager(static_cast<signed char>(MASK), g_usMaxSize);
                g_usDataType |= DT_CMASK;
                cRetCode = readField(g_pucOutMaskData, static_cast<signed char>(CMASK));
                break;
            case DMASK:
                scanPlayMemManager(static_cast<signed char>(DMASK), g_usMaxSize);
                g_usDataType |= DT_DMASK;
                cRetCode = readField(g_pucOutDMaskData, static_cast<signed char>(DMASK));
                break;
            default:
                scanPlayMemManager(static_cast<signed char>(ucCode), g_usMaxSize);
                cRetCode = -4;
                break;
            }
        }

        if (bHeap)
            g_usDataType |= DT_HEAP;
        if (cRetCode != 0)
            return cRetCode;
    }
}

/* One bit of a bitmap stream, most significant bit of each stream byte first. */
static unsigned int bitmapBit(unsigned char *pucStream, unsigned int *puiPosition)
{
    if (*puiPosition > 7) {
        *pucStream = GetByte();
        *puiPosition = 0;
    }
    return (*pucStream >> (7 - (*puiPosition)++)) & 1u;
}

/* Per byte a flag bit: 0 is the fill byte, 1 is followed by the byte's eight bits. */
[[gnu::noinline]] static void readBitmap(unsigned char *ByteData, uint32_t uiBytes)
{
    const unsigned char ucFill = GetByte();
    unsigned char ucStream = 0;
    unsigned int uiPosition = 8;

    for (uint32_t i = 0; i < uiBytes; i++) {
        if (!bitmapBit(&ucStream, &uiPosition)) {
            ByteData[i] = ucFill;
            continue;
        }
        unsigned int uiValue = 0;
        for (int k = 0; k < 8; k++)
            uiValue = (uiValue << 1) | bitmapBit(&ucStream, &uiPosition);
        ByteData[i] = static_cast<unsigned char>(uiValue);
    }
}

/* The field as nibbles is a pattern of uiPeriod nibbles, repeated whole only. */
[[gnu::noinline]] static void readPattern(unsigned char *ByteData, uint32_t uiBytes, uint32_t uiPeriod)
{
    const uint32_t uiRepeats = 2u * uiBytes / uiPeriod;
    unsigned char ucPattern = 0;

    for (uint32_t i = 0; i < uiBytes; i++)
        ByteData[i] = 0;
    for (uint32_t k = 0; k < uiPeriod; k++) {
        if (k % 2 == 0)
            ucPattern = GetByte();
        const unsigned char ucNibble = (k % 2 == 0) ? (ucPattern >> 4) : (ucPattern & 0x0F);
        for (uint32_t r = 0; r < uiRepeats; r++) {
            const uint32_t j = k + r * uiPeriod;
            ByteData[j / 2] |= (j % 2 == 0) ? static_cast<unsigned char>(ucNibble << 4) : ucNibble;
        }
    }
}

/* Plain bytes, or with run coding a fill byte followed by the count of further fills. In an
 * uncompressed repeat body the first 0x55 sends this and the rest of the field to the file. */
static void readBytes(unsigned char *ByteData, uint32_t uiBytes, int bRunCoding, unsigned char ucFill,
                      int *pbFileSwitch)
{
    uint16_t usRun = 0;
    /* GetByte leaves the flags alone: whether a 0x55 can still switch is known up front. */
    int bMarker = !(g_usDataType & DT_COMPRESS) && (g_usDataType & DT_HEAP) && !*pbFileSwitch;

    /* Plain bytes with no marker to look for: as they come. */
    if (!bRunCoding && !bMarker) {
        GetBytes(ByteData, uiBytes);
        return;
    }
    for (uint32_t i = 0; i < uiBytes; i++) {
        if (usRun > 0) {
            ByteData[i] = ucFill;
            usRun--;
            continue;
        }
        unsigned char ucByte = GetByte();
        if (bMarker && ucByte == HEAP_TO_FILE) {
            g_usDataType &= static_cast<uint16_t>(~DT_HEAP);
            *pbFileSwitch = 1;
            bMarker = 0;
            ucByte = GetByte();
        }
        ByteData[i] = ucByte;
        if (bRunCoding && ucByte == ucFill)
            usRun = scanPlayDataSize16();
    }
}

/* A field of a compressed file or of a repeat body. */
[[gnu::noinline]] static void readCodedField(unsigned char *ByteData, uint32_t uiBytes)
{
    int bFileSwitch = 0;

    if (!(g_usDataType & DT_COMPRESS)) {
        readBytes(ByteData, uiBytes, 0, 0xFF, &bFileSwitch);
    } else {
        unsigned char ucScheme = GetByte();
        if (ucScheme == HEAP_TO_FILE && (g_usDataType & DT_HEAP)) {
            g_usDataType &= static_cast<uint16_t>(~DT_HEAP);
            bFileSwitch = 1;
            ucScheme = GetByte();
        }
        if (ucScheme == SCHEME_PLAIN)
            readBytes(ByteData, uiBytes, 0, 0xFF, &bFileSwitch);
        else if (ucScheme == SCHEME_RUNS00)
            readBytes(ByteData, uiBytes, 1, 0x00, &bFileSwitch);
        else if (ucScheme == SCHEME_RUNSFF)
            readBytes(ByteData, uiBytes, 1, 0xFF, &bFileSwitch);
        else if (ucScheme == SCHEME_BITMAP)
            readBitmap(ByteData, uiBytes);
        else
            readPattern(ByteData, uiBytes, ucScheme);
    }

    if (bFileSwitch)
        g_usDataType |= DT_HEAP;
}

/* The uiBytes bytes of one field. */
__attribute__((always_inline)) static inline void readBytesOf(unsigned char *ByteData, uint32_t uiBytes)
{
    /* Most fields are plain bytes outside a repeat body, and many of them a single byte,
     * which needs no loop. */
    if (g_usDataType & (DT_COMPRESS | DT_HEAP))
        readCodedField(ByteData, uiBytes);
    else if (uiBytes == 1)
        ByteData[0] = GetByte();
    else
        GetBytes(ByteData, uiBytes);
}

void scanPlayData(unsigned char *ByteData)
{
    readBytesOf(ByteData, fieldBytes());
}

signed char scanPlayBitShift(signed char mode, unsigned short bits)
{
    uint32_t uiBytes = fieldBytes();

    /* The walking bit never leaves the TDI buffer, whatever the bit count says. */
    if (uiBytes > scanPlayBufferBytes(static_cast<signed char>(TDI)))
        uiBytes = scanPlayBufferBytes(static_cast<signed char>(TDI));

    if (g_pucInData == nullptr)
        return 0;

    if (static_cast<unsigned char>(mode) == SHR) {
        for (uint32_t i = 0; i < uiBytes; i++) {
            if (g_pucInData[i] == 0)
                continue;
            uint32_t uiAt = i;
            for (unsigned int k = 0; k < bits; k++) {
                g_pucInData[uiAt] = static_cast<unsigned char>(g_pucInData[uiAt] << 1);
                if (g_pucInData[uiAt] != 0)
                    continue;
                /* Past the first bit of the field the walking bit is gone. */
                if (uiAt == 0)
                    break;
                uiAt--;
                g_pucInData[uiAt] = 0x01;
            }
            i = uiAt;
        }
    } else {
        for (uint32_t i = 0; i < uiBytes; i++) {
            if (g_pucInData[i] == 0)
                continue;
            uint32_t uiAt = i;
            for (unsigned int k = 0; k < bits; k++) {
                g_pucInData[uiAt] = static_cast<unsigned char>(g_pucInData[uiAt] >> 1);
                if (g_pucInData[uiAt] != 0)
                    continue;
                /* The bit moves on toward the end of the field, and leaves it past the last bit. */
                if (uiAt + 1 >= uiBytes)
                    break;
                uiAt++;
                g_pucInData[uiAt] = 0x80;
            }
            i = uiAt;
        }
    }
    return 0;
}
