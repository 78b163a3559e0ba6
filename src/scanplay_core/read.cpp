// SPDX-License-Identifier: Apache-2.0
#include "hardware/hardware.h"
#include "scanplay_core/scanplay_core.h"
#include "scanplay_core/watch.h"
#include "scanplay_ui/scanplay_ui.h"

/* One bit of a compare, at bit iPlace of the byte or word it belongs to: TDO is sampled while
 * TCK is low (it holds the bit of the previous pulse or of the entry move) and gathered below
 * the samples before it where the input register holds it (the caller brings the byte or
 * word down once, g_iTDOPlace), then TDI is driven with the bit at that place of what is
 * being sent. Each sample is a single bit of the register, so doubling and adding never
 * carries; with iPlace a constant the TDI bit takes a fixed test, and what is being sent is
 * never shifted. */
__attribute__((always_inline)) static inline uint64_t readBit(uint64_t ullCaptured, unsigned int *puiTDI, int iPlace)
{
    const uint32_t uiSample = readPortInPlace();
    /* Held until the sample is in, so that the doubling and the add are one step. */
    __asm__("" : "+r"(ullCaptured));
    ullCaptured = 2 * ullCaptured + uiSample;
    /* Kept in a register and tested there: otherwise the compiler works out all the bits at
     * the start of the byte or word and keeps them on the stack. */
    __asm__("" : "+r"(*puiTDI));
    writePort(g_ucPinTDI, (*puiTDI & (1u << iPlace)) != 0);
    return ullCaptured;
}

/* The samples gathered by readBit, brought down: the last one in bit 0. */
static inline unsigned int gathered(uint64_t ullCaptured)
{
    return static_cast<unsigned int>(ullCaptured >> g_iTDOPlace);
}

/* Four bytes of a field as one word, the first of them on the wire in bit 31. */
static inline uint32_t wireWord(const unsigned char *pucBytes)
{
    return (static_cast<uint32_t>(pucBytes[0]) << 24) | (static_cast<uint32_t>(pucBytes[1]) << 16) |
           (static_cast<uint32_t>(pucBytes[2]) << 8) | pucBytes[3];
}

/* 32 bits shifted and sampled, the TDI bits from uiTDI (the first in bit 31); the last one is
 * clocked only if bClockLast. Returns the samples, the first in bit 31. */
__attribute__((always_inline)) static inline uint32_t captureWord(unsigned int uiTDI, int bClockLast)
{
    uint64_t ullCaptured = 0;
    /* Unrolled: no count or branch of its own between the pin calls of the bits. */
#pragma GCC unroll 31
    for (int b = 0; b < 31; b++) {
        ullCaptured = readBit(ullCaptured, &uiTDI, 31 - b);
        sclock();
    }
    ullCaptured = readBit(ullCaptured, &uiTDI, 0);
    if (bClockLast)
        sclock();
    return gathered(ullCaptured);
}

/* The TDO samples of the field being read, in the order of the wire: taken while the field
 * is shifted, made good by a board that answers its reads late once the field's pulses are
 * all out (platform_board_samples), and only then compared, displayed, summed or saved. No
 * TDI or TMS bit of a field depends on a sample of it, so nothing waits for one before the
 * field ends. The largest field has 65535 bits. */
static unsigned char s_aucSamples[8192];

/* A word of samples kept, the first of them in bit 31. */
static inline void keepWord(unsigned char *pucBytes, uint32_t uiWord)
{
    pucBytes[0] = static_cast<unsigned char>(uiWord >> 24);
    pucBytes[1] = static_cast<unsigned char>(uiWord >> 16);
    pucBytes[2] = static_cast<unsigned char>(uiWord >> 8);
    pucBytes[3] = static_cast<unsigned char>(uiWord);
}

/* n > 0 bits shifted and sampled byte by byte, the last of them the field's last bit, which is
 * clocked here only in a cascade; the samples of each byte are kept as it ends, those of a
 * part byte from bit 7 down and the bits below them 0. */
__attribute__((always_inline)) static inline void captureBytes(const unsigned char *pucInData,
                                                               unsigned char *pucSamples, unsigned int n,
                                                               int bCascade)
{
    const unsigned int uiLast = (n - 1) / 8;
    uint64_t ullCaptured;
    unsigned int uiTDI;

    for (unsigned int k = 0; k < uiLast; k++) {
        uiTDI = pucInData != nullptr ? pucInData[k] : 0;
        ullCaptured = 0;
        /* Unrolled: no count or branch of its own between the pin calls of the bits. */
#pragma GCC unroll 8
        for (int b = 0; b < 8; b++) {
            ullCaptured = readBit(ullCaptured, &uiTDI, 7 - b);
            sclock();
        }
        pucSamples[k] = static_cast<unsigned char>(gathered(ullCaptured));
    }

    const unsigned int uiBits = n - 8 * uiLast;
    uiTDI = pucInData != nullptr ? pucInData[uiLast] : 0;
    ullCaptured = 0;
    if (uiBits == 8) {
        /* A whole last byte, the common case, unrolled as the others. */
#pragma GCC unroll 7
        for (int b = 0; b < 7; b++) {
            ullCaptured = readBit(ullCaptured, &uiTDI, 7 - b);
            sclock();
        }
        ullCaptured = readBit(ullCaptured, &uiTDI, 0);
    } else {
        int b = 0;
        for (; b + 1 < static_cast<int>(uiBits); b++) {
            ullCaptured = readBit(ullCaptured, &uiTDI, 7 - b);
            sclock();
        }
        ullCaptured = readBit(ullCaptured, &uiTDI, 7 - b);
    }
    if (bCascade)
        sclock();
    pucSamples[uiLast] = static_cast<unsigned char>(gathered(ullCaptured) << (8 - uiBits));
}

/* The compare of a field of n > 0 bits: whole words of 32 bits shifted first, then the bytes
 * that are left; once the samples are made good, each word and byte is held against its
 * expected one under the mask. Returns the bits that differ. */
static unsigned int compareField(unsigned int n, int bCascade)
{
    /* The pin calls leave these alone; held locally, they are not read again for every bit. */
    const unsigned char *const pucOutData = g_pucOutData;
    const unsigned char *const pucMaskData = (g_usDataType & DT_MASK) ? g_pucOutMaskData : nullptr;
    const unsigned char *const pucInData = (g_usDataType & DT_TDI) ? g_pucInData : nullptr;
    const unsigned int uiWords = n / 32;
    const unsigned int uiRest = n % 32;
    unsigned int uiDiffer = 0;

    for (unsigned int w = 0; w < uiWords; w++) {
        const unsigned int uiAt = 4 * w;
        /* The field's last bit is clocked here only in a cascade. */
        keepWord(s_aucSamples + uiAt, captureWord(pucInData != nullptr ? wireWord(pucInData + uiAt) : 0,
                                                  w + 1 < uiWords || uiRest != 0 || bCascade));
    }
    if (uiRest != 0)
        captureBytes(pucInData != nullptr ? pucInData + 4 * uiWords : nullptr, s_aucSamples + 4 * uiWords, uiRest,
                     bCascade);
    platform_board_samples(s_aucSamples, n);

    for (unsigned int w = 0; w < uiWords; w++) {
        const unsigned int uiAt = 4 * w;
        const uint32_t uiMask = pucMaskData != nullptr ? wireWord(pucMaskData + uiAt) : 0xFFFFFFFFu;
        uiDiffer |= (wireWord(s_aucSamples + uiAt) ^ wireWord(pucOutData + uiAt)) & uiMask;
    }
    const unsigned int uiBytes = (n + 7) / 8;
    for (unsigned int k = 4 * uiWords; k < uiBytes; k++) {
        unsigned int uiMask = pucMaskData != nullptr ? pucMaskData[k] : 0xFFu;
        /* The bits of a part last byte only. */
        if (k + 1 == uiBytes && n % 8 != 0)
            uiMask &= 0xFF00u >> (n % 8);
        uiDiffer |= (s_aucSamples[k] ^ pucOutData[k]) & uiMask;
    }
    return uiDiffer;
}

/* Display and checksum reads compare nothing: the mask is all zero or not used. */
static void captureField(unsigned int n, int bDisplay, int bCascade)
{
    const int bCMask = (g_usDataType & DT_CMASK) != 0;
    const int bTDIField = (g_usDataType & DT_TDI) != 0;
    const unsigned char *const pucInData = g_pucInData;
    unsigned char ucSamples = 0;
    unsigned char ucTDI = 0;

    for (unsigned int i = 0; i < n; i++) {
        const unsigned int b = i % 8;
        if (b == 0 && bTDIField)
            ucTDI = pucInData[i / 8];

        ucSamples = static_cast<unsigned char>((ucSamples << 1) | readPort());

        writePort(g_ucPinTDI, static_cast<unsigned char>((ucTDI >> (7 - b)) & 1u));

        if (i + 1 < n || bCascade)
            sclock();

        if (b == 7 || i + 1 == n) {
            s_aucSamples[i / 8] = static_cast<unsigned char>(ucSamples << (7 - b));
            ucSamples = 0;
        }
    }
    platform_board_samples(s_aucSamples, n);

    /* The captured bits, the first of each byte in bit 7 and the rest of a part byte 0. */
    if (bDisplay) {
        for (unsigned int k = 0; k < (n + 7) / 8; k++)
            g_pucOutData[k] = s_aucSamples[k];
    }
    if (bCMask) {
        for (unsigned int i = 0; i < n; i++) {
            if (scanPlayWireBit(s_aucSamples, i))
                g_usChecksum += 1u << (g_uiChecksumIndex % 8u);
            g_uiChecksumIndex++;
        }
    }
}

/* The result of a read that found uiDiffer bits differing, and the USERCODE check. */
static signed char readResult(unsigned int uiDiffer)
{
    if (uiDiffer != 0) {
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

/* The compare of one word without a mask, out of line so that it needs no frame for the
 * general read. */
[[gnu::noinline]] static unsigned int compareOneWord(int bCascade)
{
    const uint32_t uiTDI = (g_usDataType & DT_TDI) ? wireWord(g_pucInData) : 0;
    keepWord(s_aucSamples, captureWord(uiTDI, bCascade));
    platform_board_samples(s_aucSamples, 32);
    /* The pin calls leave the expected data where it was. */
    return wireWord(s_aucSamples) ^ wireWord(g_pucOutData);
}

/* Every read but the compare of one word without a mask. */
[[gnu::noinline]] static signed char readAnyField(unsigned short a_usiDataSize)
{
    const unsigned int n = a_usiDataSize;
    const unsigned int uiBytes = (n + 7) / 8;
    const int bCascade = (g_usFlowControl & FC_CASCADE) != 0;
    unsigned int uiDiffer = 0;
    int bDisplay = 1;

    /* The mode is decided on the mask bytes: a field of 0 bits has none and stays on display. */
    if (n > 0) {
        if (g_usDataType & DT_MASK) {
            for (unsigned int k = 0; k < uiBytes; k++) {
                if (g_pucOutMaskData[k] != 0) {
                    bDisplay = 0;
                    break;
                }
            }
        } else {
            bDisplay = 0;
        }
    }

    const int bCMask = (g_usDataType & DT_CMASK) != 0;
    if (g_ucScanPlayWatch & WATCH_ANSWER)
        scanPlayWatchRead(a_usiDataSize, !bDisplay && !bCMask);

    /* A CMASK field sums the bits instead of comparing them. */
    if (bDisplay || bCMask)
        captureField(n, bDisplay, bCascade);
    else
        uiDiffer = compareField(n, bCascade);

    if (bDisplay) {
        qxb_out_string("Display Data: 0x");
        for (unsigned int k = uiBytes; k > 0; k--)
            qxb_out_hex(scanPlayFlipByte(g_pucOutData[k - 1]));
        qxb_out_string("\n\n");
        if (g_usChecksum != 0)
            qxb_out_checksum();
    }

    return readResult(uiDiffer);
}

signed char scanPlayRead(unsigned short a_usiDataSize)
{
    /* A compare of one word without a mask, an identification register's read more often
     * than not, takes a road of its own. */
    if (a_usiDataSize == 32 && !(g_usDataType & (DT_MASK | DT_CMASK)) && !(g_ucScanPlayWatch & WATCH_ANSWER))
        return readResult(compareOneWord((g_usFlowControl & FC_CASCADE) != 0));
    return readAnyField(a_usiDataSize);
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

    unsigned char ucSamples = 0;
    for (unsigned int i = 0; i < n; i++) {
        const unsigned int b = i % 8;
        if (b == 0 && (g_usDataType & DT_TDI))
            ucTDI = g_pucInData[i / 8];

        ucSamples = static_cast<unsigned char>((ucSamples << 1) | readPort());
        if (b == 7 || i + 1 == n) {
            s_aucSamples[i / 8] = static_cast<unsigned char>(ucSamples << (7 - b));
            ucSamples = 0;
        }

        writePort(g_ucPinTDI, static_cast<unsigned char>((ucTDI >> (7 - b)) & 1u));
        if (i + 1 < n)
            sclock();
    }
    platform_board_samples(s_aucSamples, n);

    /* The value to write back, once the samples are made good: the TDI bit under the DMASK,
     * the sample elsewhere. */
    for (unsigned int i = 0; i < n; i++) {
        const unsigned int b = i % 8;
        if (b == 0) {
            ucDMask = (g_usDataType & DT_DMASK) ? g_pucOutDMaskData[i / 8] : 0;
            if (g_usDataType & DT_TDI)
                ucTDI = g_pucInData[i / 8];
            g_pucOutData[i / 8] = 0;
        }
        const unsigned char ucPlace = static_cast<unsigned char>(0x80u >> b);

        unsigned char ucSaved = s_aucSamples[i / 8] & ucPlace;
        if ((ucDMask >> (7 - b)) & 1u) {
            if (g_pLVDSList != nullptr) {
                for (unsigned int k = 0; k < uiPairs; k++) {
                    if (g_pLVDSList[k].usNegativeIndex == i) {
                        g_pLVDSList[k].ucUpdate = 1;
                        break;
                    }
                }
            }
            ucSaved = ucTDI & ucPlace;
        }
        if (ucSaved)
            g_pucOutData[i / 8] |= ucPlace;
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
