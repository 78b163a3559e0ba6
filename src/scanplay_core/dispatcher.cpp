// SPDX-License-Identifier: Apache-2.0
#include "hardware/hardware.h"
#include "scanplay_core/scanplay_core.h"
#include "scanplay_core/watch.h"
#include "scanplay_ui/scanplay_ui.h"

/* The bytes of a number after a first one with bit 7 set. At most five bytes make a 32-bit
 * number; a longer or cut-off one stops here and the run fails at its next check. */
int32_t scanPlayLongNumber(unsigned char ucFirst)
{
    // The lowest seven bits come first: 0xAC 0x02 gives 0x2C + (2 << 7) = 44 + 256 = 300.
    uint32_t uiValue = ucFirst & 0x7Fu;
    unsigned int uiPosition = 7;

    for (int iBytes = 2; iBytes <= MAX_NUMBER_BYTES; iBytes++) {
        const unsigned char ucByte = GetByte();
        // A shift by 32 or more is undefined in C++, hence the test. The fifth byte lands at bit
        // 28, so only its low four bits count.
        if (uiPosition < 32)
            uiValue |= static_cast<uint32_t>(ucByte & 0x7F) << uiPosition;
        if (!(ucByte & 0x80))
            break;
        uiPosition += 7;
    }
    return static_cast<int32_t>(uiValue);
}

// The comparison is unsigned, so a byte of 0x80 or more cannot pass as a negative state once the
// callers cast it to signed char.
static int validState(unsigned char ucState)
{
    return ucState <= static_cast<unsigned char>(DRCAPTURE);
}

// Shared by scanPlayCode and scanPlayLCOUNT. An operand other than those tested drives the pin low
// and is not an error.
void scanPlaySignalPin(unsigned char ucOpcode)
{
    const unsigned char ucByte = GetByte();

    if (ucOpcode == TRST)
        writePort(g_ucPinTRST, ucByte == 0x01 ? 1 : 0);
    else
        writePort(g_ucPinENABLE, (ucByte == 0x1F || ucByte == 0x01) ? 1 : 0);
    scanPlayDelay(1);
}

signed char scanPlayCode(void)
{
    unsigned char ucOpcode;
    unsigned char ucByte;
    signed char cRetCode;

    // Only the start of a file carries the compression byte. A repeat body starts directly with an
    // opcode, so reading one there would swallow its first command.
    if (!(g_usDataType & (DT_HEAP | DT_LCOUNT))) {
        /* No file, no opcodes: the byte source reads the file without looking for one. */
        if (g_pQXBFile == nullptr)
            return -4;
        ucByte = GetByte();
        if (ucByte == COMPRESSED)
            g_usDataType |= DT_COMPRESS;
        else if (ucByte == UNCOMPRESSED)
            g_usDataType &= static_cast<uint16_t>(~DT_COMPRESS);
        else
            return -4;
    }

    for (;;) {
        if (g_ucScanPlayWatch)
            scanPlayWatchCommand();
        ucOpcode = GetByte();

        /* A byte of 0x80 or more, the end of the data among them, is no opcode: the
         * default case. */
        switch (ucOpcode) {
        case ENDDR:
            ucByte = GetByte();
            if (!validState(ucByte))
                return -4;
            g_ucEndDR = ucByte;
            break;
        case ENDIR:
            ucByte = GetByte();
            if (!validState(ucByte))
                return -4;
            g_ucEndIR = ucByte;
            break;
        case TRST:
        case ENABLE:
            scanPlaySignalPin(ucOpcode);
            break;
        case HIR:
        case TIR:
        case HDR:
        case TDR:
            cRetCode = scanPlayAmble(static_cast<signed char>(ucOpcode));
            if (cRetCode != 0)
                return cRetCode;
            break;
        // The operand must still be read, or its bytes would be taken for opcodes.
        case FREQUENCY:
            /* The TCK rate is fixed by the pin writes; the value has no effect. */
            scanPlayDataSize();
            break;
        case STATE:
            ucByte = GetByte();
            if (!validState(ucByte))
                return -4;
            scanPlayStateMachine(static_cast<signed char>(ucByte));
            break;
        case SIR:
        case SDR:
        case XSDR:
            cRetCode = scanPlayShift(static_cast<signed char>(ucOpcode));
            if (cRetCode != 0)
                return cRetCode;
            break;
        case MAXSIZE:
            g_usMaxSize = scanPlayDataSize16();
            break;
        case WAIT:
            scanPlayDelay(scanPlayDataSize16());
            break;
        case TCK:
            scanPlayClocks(scanPlayDataSize16());
            break;
        case SHR:
            ucByte = GetByte();
            g_usFlowControl |= FC_SHIFTRIGHT;
            // The shift grows with the pass: for an operand of 2, the first three passes shift by
            // 0, 2 and 4. scanPlayDataCode applies it to the next TDI field and then clears the
            // flag, so every pass must set it again.
            g_usShiftValue = static_cast<uint16_t>(ucByte * g_usRepeatLoops);
            break;
        case SHL:
            ucByte = GetByte();
            g_usFlowControl |= FC_SHIFTLEFT;
            g_usShiftValue = static_cast<uint16_t>(ucByte * g_usRepeatLoops);
            break;
        case SETFLOW:
            g_usFlowControl |= scanPlayDataSize16();
            break;
        case RESETFLOW:
            g_usFlowControl &= static_cast<uint16_t>(~scanPlayDataSize16());
            break;
        // Only the size is taken and the buffer made here; the body itself follows the count of
        // the REPEAT and is copied by scanPlayLoop.
        case HEAP:
            /* A body may not replace the heap it is played from. */
            if (g_usDataType & DT_HEAP)
                return -4;
            if (GetByte() != HEAP_MARK)
                return -4;
            g_iHEAPSize = scanPlayDataSize16();
            scanPlayMemManager(static_cast<signed char>(HEAP), g_iHEAPSize);
            if (g_pucHeapMemory == nullptr)
                return -4;
            break;
        case REPEAT:
            // Nested repeats are refused because there is one heap and one g_iHeapCounter, and the
            // inner body would overwrite the one being played.
            if (g_usDataType & DT_HEAP)
                return -4;
            // SHR and SHL multiply by this, so it must be zero before the first pass.
            g_usRepeatLoops = 0;
            cRetCode = scanPlayLoop(scanPlayDataSize16());
            if (cRetCode != 0)
                return cRetCode;
            break;
        case VENDOR:
            ucByte = GetByte();
            // Other values are consumed and leave the vendor as it was.
            if (ucByte == 0x01 || ucByte == 0x02 || ucByte == 0x03)
                g_cVendor = static_cast<int8_t>(ucByte);
            break;
        // The same return ends one pass of a repeat body or the whole file.
        case ENDLOOP:
        case ENDFILE:
            return 0;
        case VERIFYUSERCODE:
            // readResult in read.cpp consumes this flag: a mismatch then gives 0 and a match gives
            // 1.
            g_usFlowControl |= FC_VERIFYUSERCODE;
            break;
        case COMMENT:
            scanPlayComment(scanPlayDataSize16());
            break;
        case HEADER:
            scanPlayHeader(scanPlayDataSize16());
            break;
        case LCOUNT:
            cRetCode = scanPlayLCOUNT(scanPlayDataSize16());
            if (cRetCode != 0)
                return cRetCode;
            break;
        case LVDS:
            if (scanPlayProcessLVDS(scanPlayDataSize16()) != 0)
                return -4;
            break;
        default:
            return -4;
        }
    }
}
