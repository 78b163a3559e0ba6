#include "hardware/hardware.h"
#include "scanplay_core/scanplay_core.h"
#include "scanplay_core/watch.h"
#include "scanplay_ui/scanplay_ui.h"

/* The sixteen controller states, for moves the table does not hold. */
enum {
    TLR, RTI, SELDR, CAPDR, SHDR, EX1DR, PAUDR, EX2DR, UPDDR,
    SELIR, CAPIR, SHIR, EX1IR, PAUIR, EX2IR, UPDIR, TAP_STATES
};

/* Next controller state for TMS 0 and TMS 1. */
const unsigned char g_aucTapNext[TAP_STATES][2] = {
    {RTI, TLR},     {RTI, SELDR},   {CAPDR, SELIR}, {SHDR, EX1DR},
    {SHDR, EX1DR},  {PAUDR, UPDDR}, {PAUDR, EX2DR}, {SHDR, UPDDR},
    {RTI, SELDR},   {CAPIR, TLR},   {SHIR, EX1IR},  {SHIR, EX1IR},
    {PAUIR, UPDIR}, {PAUIR, EX2IR}, {SHIR, UPDIR},  {RTI, SELDR},
};

static const unsigned char s_aucTapOfCode[7] = {TLR, RTI, PAUIR, PAUDR, SHIR, SHDR, CAPDR};

/* Shortest TMS path between two controller states; TMS 0 is tried first. Out of line, so
 * that the moves of the table need no stack frame for its search. */
[[gnu::noinline]] static void clockShortestPath(unsigned char ucFrom, unsigned char ucTo)
{
    unsigned char aucPrevious[TAP_STATES];
    unsigned char aucTms[TAP_STATES];
    unsigned char aucQueue[TAP_STATES];
    unsigned char aucSeen[TAP_STATES] = {0};
    unsigned char aucPath[TAP_STATES];
    int iHead = 0;
    int iTail = 0;
    int iLength = 0;

    aucQueue[iTail++] = ucFrom;
    aucSeen[ucFrom] = 1;
    while (iHead < iTail && !aucSeen[ucTo]) {
        const unsigned char ucState = aucQueue[iHead++];
        for (unsigned char ucLevel = 0; ucLevel < 2; ucLevel++) {
            const unsigned char ucNext = g_aucTapNext[ucState][ucLevel];
            if (aucSeen[ucNext])
                continue;
            aucSeen[ucNext] = 1;
            aucPrevious[ucNext] = ucState;
            aucTms[ucNext] = ucLevel;
            aucQueue[iTail++] = ucNext;
        }
    }
    for (unsigned char ucState = ucTo; ucState != ucFrom; ucState = aucPrevious[ucState])
        aucPath[iLength++] = aucTms[ucState];
    while (iLength > 0) {
        writePort(g_ucPinTMS, aucPath[--iLength]);
        sclock();
    }
}

/* The first record of the table for each pair of state codes, or -1: the table is searched
 * once, before main, not at every move. */
static signed char s_acMoveOf[DRCAPTURE + 1][DRCAPTURE + 1];

static int findMoves(void)
{
    for (int iFrom = RESET; iFrom <= DRCAPTURE; iFrom++) {
        for (int iTo = RESET; iTo <= DRCAPTURE; iTo++) {
            s_acMoveOf[iFrom][iTo] = -1;
            for (int i = 0; i < 25; i++) {
                if (g_JTAGTransistions[i].CurState == iFrom && g_JTAGTransistions[i].NextState == iTo) {
                    s_acMoveOf[iFrom][iTo] = static_cast<signed char>(i);
                    break;
                }
            }
        }
    }
    return 1;
}
[[maybe_unused]] static const int s_iMovesFound = findMoves();

void scanPlayStateMachine(signed char cNextJTAGState)
{
    if (cNextJTAGState < RESET || cNextJTAGState > DRCAPTURE)
        return;
    if (cNextJTAGState == g_cCurrentJTAGState && cNextJTAGState != RESET)
        return;

    const signed char cFrom = g_cCurrentJTAGState;
    const int bFromKnown = static_cast<unsigned char>(cFrom) <= static_cast<unsigned char>(DRCAPTURE);
    const signed char cMove = bFromKnown ? s_acMoveOf[cFrom][cNextJTAGState] : -1;
    const struct pippo *pMove = cMove >= 0 ? &g_JTAGTransistions[cMove] : nullptr;

    g_cCurrentJTAGState = cNextJTAGState;

    if (pMove != nullptr) {
        /* TDI is not written during the pulses, so the first pulse out of a shift state
         * clocks the last bit that the shift left on the pin. */
        unsigned int uiPattern = pMove->Pattern;
        for (unsigned int k = pMove->Pulses; k > 0; k--) {
            writePort(g_ucPinTMS, static_cast<unsigned char>(uiPattern & 0x80u));
            uiPattern <<= 1;
            sclock();
        }
    } else if (bFromKnown) {
        clockShortestPath(s_aucTapOfCode[cFrom], s_aucTapOfCode[cNextJTAGState]);
    }

    writePort(g_ucPinTDI, 0);
    writePort(g_ucPinTMS, 0);
}

void scanPlayStart(void)
{
    scanPlayStateMachine(RESET);
}

void scanPlayEnd(void)
{
    if (g_ucScanPlayWatch)
        scanPlayWatchEnd();
    scanPlayStateMachine(RESET);
    scanPlayDelay(1000);
}

void scanPlayClocks(unsigned short Clocks)
{
    for (unsigned int i = 0; i < Clocks; i++)
        sclock();
}

void scanPlayBypass(signed char ScanType, unsigned short Bits)
{
    const unsigned char *pucSource = nullptr;
    unsigned char ucDefault = 0;

    if (Bits == 0)
        return;

    switch (ScanType) {
    case HIR: pucSource = g_pucHIRData; ucDefault = 1; break;
    case TIR: pucSource = g_pucTIRData; ucDefault = 1; break;
    case HDR: pucSource = g_pucHDRData; break;
    case TDR: pucSource = g_pucTDRData; break;
    default: return;
    }
    /* Lengths outlive their data between files: with no buffer, the devices get the
     * BYPASS instruction (all 1) and a 0 for each data bit. */
    if (pucSource != nullptr && scanPlayBufferBytes(ScanType) < (static_cast<uint32_t>(Bits) + 7u) / 8u)
        pucSource = nullptr;

    if (pucSource != nullptr) {
        scanPlaySendClocked(pucSource, static_cast<unsigned int>(Bits) - 1);
        writePort(g_ucPinTDI, scanPlayWireBit(pucSource, static_cast<unsigned int>(Bits) - 1));
        return;
    }
    for (unsigned int i = 0; i + 1 < Bits; i++) {
        writePort(g_ucPinTDI, ucDefault);
        sclock();
    }
    writePort(g_ucPinTDI, ucDefault);
}
