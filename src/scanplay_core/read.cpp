#include "hardware/hardware.h"
#include "scanplay_core/scanplay_core.h"
#include "scanplay_core/watch.h"
#include "scanplay_ui/scanplay_ui.h"

signed char scanPlayRead(unsigned short a_usiDataSize)
{
    const unsigned int n = a_usiDataSize;
    const unsigned int uiBytes = (n + 7) / 8;
    uint16_t usErrors = 0;
    int bDisplay = 1;
    int bChecksum = 0;
    unsigned char ucDisplay = 0;
    unsigned char ucExpected = 0;
    unsigned char ucMask = 0;
    unsigned char ucTDI = 0;

    /* The mode is decided on the mask bytes: a field of 0 bits has none and stays on display. */
    if (n > 0) {
        if (g_usDataType & DT_MASK) {
            for (unsigned int k = 0; k < uiBytes; k++) {
                if (g_pucOutMaskData[k] != 0) {
                    bDisplay = 0;
                    break;
                }
            }
        } else if (g_usDataType & DT_CMASK) {
            bDisplay = 0;
            bChecksum = 1;
        } else {
            bDisplay = 0;
        }
    }

    /* The pin calls leave these alone; held locally, they are not read again for every bit. */
    const int bMasked = (g_usDataType & DT_MASK) != 0;
    const int bCMask = (g_usDataType & DT_CMASK) != 0;
    const int bTDIField = (g_usDataType & DT_TDI) != 0;
    const int bCascade = (g_usFlowControl & FC_CASCADE) != 0;
    unsigned char *const pucOutData = g_pucOutData;
    const unsigned char *const pucMaskData = g_pucOutMaskData;
    const unsigned char *const pucInData = g_pucInData;

    if (g_ucScanPlayWatch & WATCH_ANSWER)
        scanPlayWatchRead(a_usiDataSize, !bDisplay && !bCMask);

    for (unsigned int i = 0; i < n; i++) {
        const unsigned int b = i % 8;
        if (b == 0) {
            ucExpected = pucOutData[i / 8];
            ucMask = bMasked ? pucMaskData[i / 8] : 0xFF;
            if (bCMask) {
                ucMask = 0;
                bChecksum = 1;
            }
            if (bTDIField)
                ucTDI = pucInData[i / 8];
        }

        /* TCK is low: TDO holds the bit of the previous pulse or of the entry move. */
        const unsigned char ucSample = readPort();

        if (bDisplay)
            ucDisplay = static_cast<unsigned char>((ucDisplay << 1) | ucSample);

        if (bChecksum) {
            if (ucSample)
                g_usChecksum += 1u << (g_uiChecksumIndex % 8u);
            g_uiChecksumIndex++;
        } else if (((ucMask >> (7 - b)) & 1u) && ucSample != ((ucExpected >> (7 - b)) & 1u)) {
            usErrors++;
        }

        writePort(g_ucPinTDI, static_cast<unsigned char>((ucTDI >> (7 - b)) & 1u));

        if (i + 1 < n || bCascade)
            sclock();

        if (bDisplay && (b == 7 || i + 1 == n)) {
            pucOutData[i / 8] = static_cast<unsigned char>(ucDisplay << (7 - b));
            ucDisplay = 0;
        }
    }

    if (bDisplay) {
        qxb_out_string("Display Data: 0x");
        for (unsigned int k = uiBytes; k > 0; k--)
            qxb_out_hex(scanPlayFlipByte(g_pucOutData[k - 1]));
        qxb_out_string("\n\n");
        if (g_usChecksum != 0)
            qxb_out_checksum();
    }

    if (usErrors > 0) {
        if (g_usFlowControl & FC_VERIFYUSERCODE) {
            qxb_out_string("USERCODE verification failed.  Continue programming......\n\n");
            g_usFlowControl &= static_cast<uint16_t>(~FC_VERIFYUSERCODE);
            return 0;
        }
        return -1;
    }
    if (g_usFlowControl & FC_VERIFYUSERCODE) {
        qxb_out_string("USERCODE verification passed.  Programming aborted. \n\n");
        g_usFlowControl &= static_cast<uint16_t>(~FC_VERIFYUSERCODE);
        return 1;
    }
    return 0;
}

signed char scanPlayReadandSave(unsigned short a_usiDataSize)
{
    const unsigned int n = a_usiDataSize;
    unsigned char ucDMask = 0;
    unsigned char ucTDI = 0;
    /* A data-field code can have made the list anew for MAXSIZE records while the pair count
     * stayed: no pass walks past the list that exists. */
    uint32_t uiPairs = scanPlayBufferBytes(static_cast<signed char>(LVDS));
    if (uiPairs > g_usLVDSPairCount)
        uiPairs = g_usLVDSPairCount;
    if (g_ucScanPlayWatch & WATCH_ANSWER)
        scanPlayWatchRead(a_usiDataSize, 0);

    for (unsigned int i = 0; i < n; i++) {
        const unsigned int b = i % 8;
        if (b == 0) {
            ucDMask = (g_usDataType & DT_DMASK) ? g_pucOutDMaskData[i / 8] : 0;
            if (g_usDataType & DT_TDI)
                ucTDI = g_pucInData[i / 8];
        }

        const unsigned char ucSample = readPort();
        const unsigned char ucBit = static_cast<unsigned char>((ucTDI >> (7 - b)) & 1u);
        const unsigned char ucPlace = static_cast<unsigned char>(0x80u >> b);

        if (b == 0)
            g_pucOutData[i / 8] = 0;

        unsigned char ucSaved = ucSample;
        if ((ucDMask >> (7 - b)) & 1u) {
            if (g_pLVDSList != nullptr) {
                for (unsigned int k = 0; k < uiPairs; k++) {
                    if (g_pLVDSList[k].usNegativeIndex == i) {
                        g_pLVDSList[k].ucUpdate = 1;
                        break;
                    }
                }
            }
            ucSaved = ucBit;
        }
        if (ucSaved)
            g_pucOutData[i / 8] |= ucPlace;

        writePort(g_ucPinTDI, ucBit);
        if (i + 1 < n)
            sclock();
    }

    /* One correction per call: the negative bit of the first flagged pair becomes the
     * complement of its positive bit. Pairs outside this field are passed over. */
    if (g_pLVDSList != nullptr) {
        for (unsigned int k = 0; k < uiPairs; k++) {
            const struct LVDSPair *pPair = &g_pLVDSList[k];
            if (pPair->ucUpdate == 0)
                continue;
            if (pPair->usPositiveIndex >= n || pPair->usNegativeIndex >= n)
                continue;
            const unsigned int uiPositive = pPair->usPositiveIndex;
            const unsigned int uiNegative = pPair->usNegativeIndex;
            const int bPositive = scanPlayWireBit(g_pucOutData, uiPositive);
            const unsigned char ucNegPlace = static_cast<unsigned char>(0x80u >> (uiNegative % 8));
            if (bPositive)
                g_pucOutData[uiNegative / 8] &= static_cast<unsigned char>(~ucNegPlace);
            else
                g_pucOutData[uiNegative / 8] |= ucNegPlace;
            break;
        }
    }
    return 0;
}
