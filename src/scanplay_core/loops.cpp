// SPDX-License-Identifier: Apache-2.0
#include "hardware/hardware.h"
#include "scanplay_core/scanplay_core.h"
#include "scanplay_core/watch.h"
#include "scanplay_ui/scanplay_ui.h"

signed char scanPlayLoop(unsigned short a_usLoopCount)
{
    signed char cRetCode = 0;

    g_usShiftValue = 0;
    if (g_ucScanPlayWatch)
        scanPlayWatchBody(HEAP, a_usLoopCount);

    /* A REPEAT without HEAP in this file has an empty body, which fails below. A data-field
     * code can have made the heap anew for MAXSIZE since the HEAP: a body that does not fit
     * is read but not stored, and fails. */
    const uint32_t uiHeapBytes =
        g_pucHeapMemory != nullptr ? scanPlayBufferBytes(static_cast<signed char>(HEAP)) : 0;
    for (unsigned int i = 0; i < g_iHEAPSize; i++) {
        const unsigned char ucByte = GetByte();
        if (i < uiHeapBytes)
            g_pucHeapMemory[i] = ucByte;
    }
    // The tests run in this order so that the last one never indexes an empty, absent or too small
    // heap. The closing ENDLOOP is what makes scanPlayCode return at the end of the body.
    if (g_iHEAPSize == 0 || uiHeapBytes < g_iHEAPSize || g_pucHeapMemory[g_iHEAPSize - 1] != ENDLOOP)
        return -4;

    g_usDataType |= DT_HEAP;
    // A count of 0 plays nothing and returns 0, though the body has been consumed.
    for (unsigned int i = 0; i < a_usLoopCount; i++) {
        g_iHeapCounter = 0;
        cRetCode = scanPlayCode();
        // Counted after the pass, so that SHR and SHL see 0 during the first one.
        g_usRepeatLoops++;
        // Only a negative result stops the passes early; the flag below is cleared either way.
        if (cRetCode < 0)
            break;
    }
    g_usDataType &= static_cast<uint16_t>(~DT_HEAP);
    return cRetCode;
}

// The count is a limit on attempts. With a count of 5, two failed compares and then a good one end
// the block after the third pass with 0; five failures return -1.
signed char scanPlayLCOUNT(unsigned short a_usCountSize)
{
    signed char cPassResult = 0;
    int bHeap = 0;

    g_usIntelBufferSize = scanPlayDataSize16();
    if (g_ucScanPlayWatch)
        scanPlayWatchBody(LCOUNT, a_usCountSize);
    scanPlayMemManager(static_cast<signed char>(LCOUNT_BUFFER), g_usIntelBufferSize);
    // DT_HEAP is still as the caller left it, so an LCOUNT inside a repeat body copies its bytes
    // from the heap.
    for (unsigned int i = 0; i < g_usIntelBufferSize; i++) {
        const unsigned char ucByte = GetByte();
        if (g_pucIntelBuffer != nullptr)
            g_pucIntelBuffer[i] = ucByte;
    }
    if (g_pucIntelBuffer == nullptr)
        return -4;

    g_usDataType |= DT_LCOUNT;
    // The heap is set aside while this body plays and restored afterwards, so the enclosing repeat
    // body goes on where it stopped.
    if (g_usDataType & DT_HEAP) {
        g_usDataType &= static_cast<uint16_t>(~DT_HEAP);
        bHeap = 1;
    }

    for (unsigned int uiPass = 0; uiPass < a_usCountSize; uiPass++) {
        g_usIntelDataIndex = 0;
        for (;;) {
            if (g_ucScanPlayWatch)
                scanPlayWatchCommand();
            const unsigned char ucOpcode = GetByte();
            unsigned char ucByte;

            if (!scanPlayInLCOUNTBody(ucOpcode))
                return -4;
            if (ucOpcode == ENDLOOP)
                break;
            switch (ucOpcode) {
            case TRST:
            case ENABLE:
                scanPlaySignalPin(ucOpcode);
                break;
            case HIR:
            case TIR:
            case HDR:
            case TDR:
                scanPlayAmble(static_cast<signed char>(ucOpcode));
                break;
            case STATE:
                ucByte = GetByte();
                if (ucByte > static_cast<unsigned char>(DRCAPTURE))
                    return -4;
                /* Every pass captures the data register afresh. */
                if (static_cast<signed char>(ucByte) == DRPAUSE && g_cCurrentJTAGState == DRPAUSE)
                    scanPlayStateMachine(DRCAPTURE);
                scanPlayStateMachine(static_cast<signed char>(ucByte));
                break;
            case SIR:
            case SDR:
                // Each shift overwrites the result, so the last one in the pass decides whether
                // another pass follows. A body without shifts keeps the initial 0 and runs once.
                cPassResult = scanPlayShift(static_cast<signed char>(ucOpcode));
                /* Only a failed compare lets the pass go on; a malformed shift ends the block. */
                if (cPassResult == -4)
                    return -4;
                break;
            case WAIT:
                scanPlayDelay(scanPlayDataSize16());
                break;
            case TCK:
                scanPlayClocks(scanPlayDataSize16());
                break;
            case COMMENT:
                scanPlayComment(scanPlayDataSize16());
                break;
            default:
                return -4;
            }
        }
        if (cPassResult >= 0)
            break;
    }

    if (bHeap)
        g_usDataType |= DT_HEAP;
    g_usDataType &= static_cast<uint16_t>(~DT_LCOUNT);
    return cPassResult;
}
