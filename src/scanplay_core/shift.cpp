// SPDX-License-Identifier: Apache-2.0
#include <cstring>

#include "hardware/hardware.h"
#include "scanplay_core/scanplay_core.h"
#include "scanplay_core/watch.h"
#include "scanplay_ui/scanplay_ui.h"

static void sendHeader(signed char cScanType, unsigned short usBits)
{
    if (usBits > 0) {
        scanPlayBypass(cScanType, usBits);
        sclock();
    }
}

static void sendTrailer(signed char cScanType, unsigned short usBits)
{
    /* The pulse clocks the last data bit, still on TDI. */
    if (usBits > 0) {
        sclock();
        scanPlayBypass(cScanType, usBits);
    }
}

/* The data phase reads and copies n div 8 + 1 bytes of the TDI and TDO buffers. A shift
 * before any TDI field gets them made here, with TDI all 0. */
static signed char prepareBuffers(unsigned short usBits)
{
    const uint32_t uiCopy = static_cast<uint32_t>(usBits) / 8u + 1u;
    const uint32_t uiField = (static_cast<uint32_t>(usBits) + 7u) / 8u;

    if (g_pucInData == nullptr)
        scanPlayMemManager(static_cast<signed char>(TDI), g_usMaxSize);
    if (g_pucOutData == nullptr)
        scanPlayMemManager(static_cast<signed char>(TDO), g_usMaxSize);
    if (g_pucInData == nullptr || scanPlayBufferBytes(static_cast<signed char>(TDI)) < uiCopy)
        return -4;
    if (g_pucOutData == nullptr || scanPlayBufferBytes(static_cast<signed char>(TDO)) < uiCopy)
        return -4;
    if ((g_usDataType & DT_MASK) && scanPlayBufferBytes(static_cast<signed char>(MASK)) < uiField)
        return -4;
    if ((g_usDataType & DT_DMASK) && scanPlayBufferBytes(static_cast<signed char>(DMASK)) < uiField)
        return -4;
    return 0;
}

/* A DMASK field: the data read is saved, then sent back. Out of line, as the retries
 * below, so that the common shift keeps fewer registers. */
[[gnu::noinline]] static signed char saveAndSend(unsigned short n)
{
    scanPlayReadandSave(n);
    sendTrailer(static_cast<signed char>(TDR), g_usTailDR);
    scanPlayStateMachine(DRPAUSE);
    scanPlayMoveOn(DRPAUSE, DRSHIFT);
    sendHeader(static_cast<signed char>(HDR), g_usHeadDR);
    memcpy(g_pucInData, g_pucOutData, static_cast<size_t>(n / 8) + 1);
    g_usDataType &= 0x7FDF;
    return scanPlaySend(n);
}

/* The retries of a compare that failed for vendor 3. */
[[gnu::noinline]] static signed char readAgain(unsigned short n)
{
    signed char cRetCode = -1;

    for (int iRetry = 0; iRetry < 30; iRetry++) {
        cRetCode = scanPlayRead(n);
        if (cRetCode == 0)
            break;
        scanPlayStateMachine(DRPAUSE);
        scanPlayBypass(static_cast<signed char>(TDR), g_usTailDR);
        scanPlayStateMachine(static_cast<signed char>(g_ucEndDR));
        scanPlayStateMachine(IDLE);
        scanPlayDelay(1000);
    }
    return cRetCode;
}

signed char scanPlayShift(signed char a_cCode)
{
    signed char cRetCode;
    const unsigned char ucCode = static_cast<unsigned char>(a_cCode);

    g_usiDataSize = scanPlayDataSize16();
    const unsigned short n = g_usiDataSize;
    g_usDataType &= static_cast<uint16_t>(~0x0007u);

    if (ucCode == SIR) {
        if (g_usFlowControl & FC_CASCADE) {
            scanPlayStateMachine(IRSHIFT);
        } else {
            scanPlayStateMachine(IRPAUSE);
            scanPlayMoveOn(IRPAUSE, IRSHIFT);
            sendHeader(static_cast<signed char>(HIR), g_usHeadIR);
        }
    } else if (ucCode == SDR || ucCode == XSDR) {
        if (ucCode == XSDR)
            g_usDataType |= DT_XSDR;
        if (g_cCurrentJTAGState == DRSHIFT) {
            /* Already shifting: the cascade goes on. */
        } else if (g_usFlowControl & FC_CASCADE) {
            const int bFromPause = g_cCurrentJTAGState == DRPAUSE;
            scanPlayStateMachine(DRSHIFT);
            if (bFromPause)
                sendHeader(static_cast<signed char>(HDR), g_usHeadDR);
        } else {
            scanPlayStateMachine(DRPAUSE);
            scanPlayMoveOn(DRPAUSE, DRSHIFT);
            sendHeader(static_cast<signed char>(HDR), g_usHeadDR);
        }
    } else {
        return -4;
    }

    if (scanPlayDataCode() != 0)
        return -4;
    if (prepareBuffers(n) != 0)
        return -4;
    if (g_ucScanPlayWatch & WATCH_ANSWER)
        scanPlayWatchShift(ucCode, n);

    if (g_usDataType & DT_DMASK) {
        cRetCode = saveAndSend(n);
    } else if (g_usDataType & DT_TDO) {
        cRetCode = scanPlayRead(n);
        if (cRetCode == -1 && g_cVendor == 3)
            cRetCode = readAgain(n);
        if (cRetCode == -1 && g_ucScanPlayWatch)
            scanPlayWatchCompare(ucCode, n);
    } else {
        cRetCode = scanPlaySend(n);
    }

    /* The TDI data becomes the expected data of a later REUSETDO. */
    if (((g_usDataType & DT_XSDR) || ucCode == SDR) && g_pucOutData != nullptr)
        memcpy(g_pucOutData, g_pucInData, static_cast<size_t>(n / 8) + 1);

    if (!(g_usFlowControl & FC_CASCADE)) {
        if (ucCode == SIR) {
            sendTrailer(static_cast<signed char>(TIR), g_usTailIR);
            scanPlayStateMachine(static_cast<signed char>(g_ucEndIR));
        } else {
            sendTrailer(static_cast<signed char>(TDR), g_usTailDR);
            scanPlayStateMachine(static_cast<signed char>(g_ucEndDR));
        }
    }
    return cRetCode;
}

/* Inline in scanPlaySend, so that a shift's data need not pass through a second call. */
__attribute__((always_inline)) static inline void sendClocked(const unsigned char *a_pucData, unsigned int a_uiBits)
{
    const unsigned int uiFull = a_uiBits / 8;
    unsigned int uiTDI;

    for (unsigned int k = 0; k < uiFull; k++) {
        uiTDI = a_pucData[k];
        /* Unrolled: no count or branch of its own between the pin calls of the bits. */
#pragma GCC unroll 8
        for (int b = 0; b < 8; b++) {
            writePort(g_ucPinTDI, static_cast<unsigned char>(uiTDI & 0x80u));
            uiTDI <<= 1;
            sclock();
        }
    }
    const unsigned int uiRest = a_uiBits % 8;
    if (uiRest == 0)
        return;
    uiTDI = a_pucData[uiFull];
    if (uiRest == 7) {
        /* All but the last bit of a whole byte, the common case, unrolled as the others. */
#pragma GCC unroll 7
        for (int b = 0; b < 7; b++) {
            writePort(g_ucPinTDI, static_cast<unsigned char>(uiTDI & 0x80u));
            uiTDI <<= 1;
            sclock();
        }
        return;
    }
    for (unsigned int b = 0; b < uiRest; b++) {
        writePort(g_ucPinTDI, static_cast<unsigned char>(uiTDI & 0x80u));
        uiTDI <<= 1;
        sclock();
    }
}

void scanPlaySendClocked(const unsigned char *a_pucData, unsigned int a_uiBits)
{
    sendClocked(a_pucData, a_uiBits);
}

/* One bit of a byte being sent, at bit iPlace, tested in the register that holds the byte. */
__attribute__((always_inline)) static inline void sendBit(unsigned int *puiTDI, int iPlace)
{
    __asm__("" : "+r"(*puiTDI));
    writePort(g_ucPinTDI, (*puiTDI & (1u << iPlace)) != 0);
}

/* Any field; out of line, so that a field of one byte needs no stack frame for it. */
[[gnu::noinline]] static void sendField(unsigned int n)
{
    const unsigned int uiLast = n == 0 ? 0 : n - 1;

    sendClocked(g_pucInData, uiLast);
    writePort(g_ucPinTDI, scanPlayWireBit(g_pucInData, uiLast));
}

signed char scanPlaySend(unsigned short a_usiDataSize)
{
    const unsigned int n = a_usiDataSize;

    if (n == 8) {
        /* One whole byte, an instruction register's length more often than not. */
        unsigned int uiTDI = g_pucInData[0];
#pragma GCC unroll 7
        for (int b = 0; b < 7; b++) {
            sendBit(&uiTDI, 7 - b);
            sclock();
        }
        sendBit(&uiTDI, 0);
    } else {
        sendField(n);
    }
    if (g_usFlowControl & FC_CASCADE)
        sclock();
    return 0;
}

signed char scanPlayAmble(signed char Code)
{
    const unsigned short n = scanPlayDataSize16();
    int bCompressed = 0;
    unsigned char **ppucBuffer = nullptr;

    g_usiDataSize = n;
    if (n > 0) {
        GetByte();
        if (g_usDataType & DT_COMPRESS) {
            g_usDataType &= static_cast<uint16_t>(~DT_COMPRESS);
            bCompressed = 1;
        }
    }

    switch (static_cast<unsigned char>(Code)) {
    case HIR: g_usHeadIR = n; ppucBuffer = &g_pucHIRData; break;
    case TIR: g_usTailIR = n; ppucBuffer = &g_pucTIRData; break;
    case HDR: g_usHeadDR = n; ppucBuffer = &g_pucHDRData; break;
    case TDR: g_usTailDR = n; ppucBuffer = &g_pucTDRData; break;
    default: break;
    }
    if (n > 0 && ppucBuffer != nullptr) {
        scanPlayMemManager(Code, n);
        if (*ppucBuffer == nullptr) {
            if (bCompressed)
                g_usDataType |= DT_COMPRESS;
            return -4;
        }
        scanPlayData(*ppucBuffer);
    }

    if (bCompressed)
        g_usDataType |= DT_COMPRESS;

    if (n > 0)
        return GetByte() == ENDDATA ? 0 : -4;
    return 0;
}
