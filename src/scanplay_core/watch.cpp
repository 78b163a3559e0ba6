// SPDX-License-Identifier: Apache-2.0
#include "scanplay_core/watch.h"

#include <cstring>

#include "scanplay_core/scanplay_core.h"
#include "scanplay_ui/scanplay_ui.h"

// Keeps what a report on a failing file needs and passes events to optional callbacks, each hook
// acting only when its bit of g_ucScanPlayWatch is set. scanPlayWatchFile clears the notes of the
// previous file, then scanPlayWatchCommand records where each command starts. scanPlayWatchBody
// and scanPlayWatchCompare copy that offset, so they must follow the scanPlayWatchCommand call of
// their own command. The current byte source, read from g_usDataType, decides how a position is
// mapped back to the file.
uint8_t g_ucScanPlayWatch = 0;
void (*g_pfnScanPlayProgress)(void) = nullptr;
void (*g_pfnScanPlayFile)(const char *pszName) = nullptr;
void (*g_pfnScanPlayFileStart)(const char *pszName) = nullptr;
void (*g_pfnScanPlayFileEnd)(signed char cResult) = nullptr;
void (*g_pfnScanPlayRead)(const struct WatchRead *pRead) = nullptr;
void (*g_pfnScanPlayShift)(unsigned char ucCode, unsigned short usBits) = nullptr;

const char *g_pszWatchFile = nullptr;
uint32_t g_uiWatchCommand = 0;
uint32_t g_uiWatchPrevious = 0;
uint32_t g_uiWatchCommands = 0;
uint8_t g_ucWatchFileEnded = 0;
uint32_t g_uiWatchRepeat = 0;
uint16_t g_usWatchRepeatCount = 0;
uint32_t g_uiWatchLCOUNT = 0;
uint16_t g_usWatchLCOUNTPasses = 0;
struct WatchCompare g_WatchCompare;

/* Where the bodies were copied from, so that a position in the heap or the LCOUNT buffer
 * maps back to the file. */
static uint32_t s_uiHeapBase = 0;
static uint32_t s_uiLCOUNTBase = 0;
static uint8_t s_ucLCOUNTInHeap = 0;

static uint32_t sourceOffset(void)
{
    // LCOUNT is tested first because its body can lie inside a REPEAT body, and the innermost
    // source is the one being read. With a base of 230 and an index of 4 the offset is 234.
    if (g_usDataType & DT_LCOUNT)
        return s_uiLCOUNTBase + g_usIntelDataIndex;
    if (g_usDataType & DT_HEAP)
        return s_uiHeapBase + g_iHeapCounter;
    if (g_pQXBFile == nullptr)
        return 0;
    // ftell returns -1 on failure, which is reported as offset 0.
    const long lPosition = ftell(g_pQXBFile);
    return lPosition < 0 ? 0 : static_cast<uint32_t>(lPosition);
}

static int inRepeat(void)
{
    // Inside an LCOUNT body the answer is the one noted when that body was copied.
    if (g_usDataType & DT_LCOUNT)
        return s_ucLCOUNTInHeap;
    return (g_usDataType & DT_HEAP) != 0;
}

void scanPlayWatchFile(const char *pszName)
{
    // Copies the pointer, not the text; qxb_main points it at an argv string, so it stays usable
    // after g_pszFileAsTyped is cleared.
    g_pszWatchFile = g_pszFileAsTyped;
    g_uiWatchCommand = 0;
    g_uiWatchPrevious = 0;
    g_uiWatchCommands = 0;
    g_ucWatchFileEnded = 0;
    g_uiWatchRepeat = 0;
    g_usWatchRepeatCount = 0;
    g_uiWatchLCOUNT = 0;
    g_usWatchLCOUNTPasses = 0;
    // Only the flag is cleared: the arrays keep old bytes, so test ucValid before using them.
    g_WatchCompare.ucValid = 0;
    s_uiHeapBase = 0;
    s_uiLCOUNTBase = 0;
    s_ucLCOUNTInHeap = 0;
    if ((g_ucScanPlayWatch & WATCH_PROGRESS) && g_pfnScanPlayFile != nullptr)
        g_pfnScanPlayFile(pszName);
    if ((g_ucScanPlayWatch & WATCH_FILES) && g_pfnScanPlayFileStart != nullptr)
        g_pfnScanPlayFileStart(pszName);
}

void scanPlayWatchFileEnd(signed char cResult)
{
    if ((g_ucScanPlayWatch & WATCH_FILES) && g_pfnScanPlayFileEnd != nullptr)
        g_pfnScanPlayFileEnd(cResult);
}

void scanPlayWatchCommand(void)
{
    if (g_ucScanPlayWatch & (WATCH_EXPLAIN | WATCH_OFFSETS)) {
        // Must come before the new offset is stored, or the previous command would be lost.
        g_uiWatchPrevious = g_uiWatchCommand;
        g_uiWatchCommand = sourceOffset();
        g_uiWatchCommands++;
    }
    if ((g_ucScanPlayWatch & WATCH_PROGRESS) && g_pfnScanPlayProgress != nullptr)
        g_pfnScanPlayProgress();
}

void scanPlayWatchEnd(void)
{
    g_ucWatchFileEnded = 1;
}

void scanPlayWatchBody(unsigned char ucCode, unsigned short usCount)
{
    if (!(g_ucScanPlayWatch & (WATCH_EXPLAIN | WATCH_OFFSETS)))
        return;
    if (ucCode == HEAP) {
        s_uiHeapBase = sourceOffset();
        g_uiWatchRepeat = g_uiWatchCommand;
        g_usWatchRepeatCount = usCount;
    } else {
        s_ucLCOUNTInHeap = static_cast<uint8_t>(inRepeat());
        // Taken while the body is still to be copied, so the position is that of the enclosing
        // source. In a heap copied from offset 200 with the counter at 30, the base becomes 230,
        // already a file offset.
        s_uiLCOUNTBase = sourceOffset();
        g_uiWatchLCOUNT = g_uiWatchCommand;
        g_usWatchLCOUNTPasses = usCount;
    }
}

void scanPlayWatchCompare(unsigned char ucCode, unsigned short usBits)
{
    if (!(g_ucScanPlayWatch & WATCH_EXPLAIN))
        return;
    struct WatchCompare *p = &g_WatchCompare;
    // Rounds up to whole bytes: 12 bits take 2, and the largest field of 65535 bits takes 8192,
    // exactly WATCH_FIELD_BYTES.
    const size_t uiBytes = (static_cast<size_t>(usBits) + 7u) / 8u;

    p->ucValid = 1;
    p->ucOpcode = ucCode;
    p->ucMasked = (g_usDataType & DT_MASK) != 0;
    p->ucCascade = (g_usFlowControl & FC_CASCADE) != 0;
    p->ucInRepeat = static_cast<uint8_t>(inRepeat());
    p->ucInLCOUNT = (g_usDataType & DT_LCOUNT) != 0;
    p->ucEndState = ucCode == SIR ? g_ucEndIR : g_ucEndDR;
    p->ucRetries = g_cVendor == 3 ? 30 : 0;
    p->usBits = usBits;
    p->usHead = ucCode == SIR ? g_usHeadIR : g_usHeadDR;
    p->usTail = ucCode == SIR ? g_usTailIR : g_usTailDR;
    p->usIteration = g_usRepeatLoops;
    p->uiOffset = g_uiWatchCommand;
    /* The shift has checked that its buffers hold the field. */
    memcpy(p->aucExpected, g_pucOutData, uiBytes);
    // Without a MASK field an all-ones mask is stored, so a reader can apply aucMask in both
    // cases.
    if (p->ucMasked)
        memcpy(p->aucMask, g_pucOutMaskData, uiBytes);
    else
        memset(p->aucMask, 0xFF, uiBytes);
    if ((g_usDataType & DT_TDI) && g_pucInData != nullptr)
        memcpy(p->aucTDI, g_pucInData, uiBytes);
    else
        memset(p->aucTDI, 0, uiBytes);
}

void scanPlayWatchRead(unsigned short usBits, int bCompares)
{
    if (!(g_ucScanPlayWatch & WATCH_ANSWER) || g_pfnScanPlayRead == nullptr)
        return;
    // Lives on the stack and points into the live buffers, so a callback must copy whatever it
    // wants to keep.
    struct WatchRead read;
    read.pucExpected = g_pucOutData;
    read.pucMask = (g_usDataType & DT_MASK) ? g_pucOutMaskData : nullptr;
    read.usBits = usBits;
    read.ucCompares = bCompares && usBits > 0;
    read.ucUsercode = (g_usFlowControl & FC_VERIFYUSERCODE) != 0 && !(g_usDataType & DT_DMASK);
    g_pfnScanPlayRead(&read);
}

void scanPlayWatchShift(unsigned char ucCode, unsigned short usBits)
{
    if ((g_ucScanPlayWatch & WATCH_ANSWER) && g_pfnScanPlayShift != nullptr)
        g_pfnScanPlayShift(ucCode, usBits);
}
