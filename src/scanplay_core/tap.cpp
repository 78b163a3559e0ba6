// SPDX-License-Identifier: Apache-2.0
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

/* The pulses of one record. Each record is clocked by a function of its own, compiled with
 * its pattern and count as constants: the TMS levels are then fixed and the pulses need no
 * count, no pattern register and no stack frame between the pin calls. TDI is not written
 * during the pulses, so the first pulse out of a shift state clocks the last bit that the
 * shift left on the pin. */
__attribute__((always_inline)) static inline void clockRecord(const struct pippo &move)
{
#pragma GCC unroll 8
    for (unsigned int k = 0; k < 8; k++) {
        if (k == move.Pulses)
            break;
        writePort(g_ucPinTMS, static_cast<unsigned char>((move.Pattern << k) & 0x80u));
        sclock();
    }
}

/* After every move TDI and TMS are low. */
__attribute__((always_inline)) static inline void endMove(void)
{
    writePort(g_ucPinTDI, 0);
    writePort(g_ucPinTMS, 0);
}

#define RECORD_MOVE(i)                                                   \
    static void moveRecord##i(unsigned int)                             \
    {                                                                    \
        clockRecord(g_JTAGTransistions[i]);                              \
        endMove();                                                       \
    }
RECORD_MOVE(0)  RECORD_MOVE(1)  RECORD_MOVE(2)  RECORD_MOVE(3)  RECORD_MOVE(4)
RECORD_MOVE(5)  RECORD_MOVE(6)  RECORD_MOVE(7)  RECORD_MOVE(8)  RECORD_MOVE(9)
RECORD_MOVE(10) RECORD_MOVE(11) RECORD_MOVE(12) RECORD_MOVE(13) RECORD_MOVE(14)
RECORD_MOVE(15) RECORD_MOVE(16) RECORD_MOVE(17) RECORD_MOVE(18) RECORD_MOVE(19)
RECORD_MOVE(20) RECORD_MOVE(21) RECORD_MOVE(22) RECORD_MOVE(23) RECORD_MOVE(24)
#undef RECORD_MOVE

static constexpr MoveFunction s_apfnRecordMove[25] = {
    moveRecord0,  moveRecord1,  moveRecord2,  moveRecord3,  moveRecord4,
    moveRecord5,  moveRecord6,  moveRecord7,  moveRecord8,  moveRecord9,
    moveRecord10, moveRecord11, moveRecord12, moveRecord13, moveRecord14,
    moveRecord15, moveRecord16, moveRecord17, moveRecord18, moveRecord19,
    moveRecord20, moveRecord21, moveRecord22, moveRecord23, moveRecord24,
};

/* A pair of states the table does not hold. */
static void moveShortestPath(unsigned int uiPair)
{
    clockShortestPath(s_aucTapOfCode[uiPair / TAP_ROW], s_aucTapOfCode[uiPair % TAP_ROW]);
    endMove();
}

static void moveNone(unsigned int)
{
    endMove();
}

/* The move for each pair of state codes: the first record of the table for it, else the
 * shortest path. The table is searched when the program is compiled, not at every move. */
static constexpr TapMoves findMoves(void)
{
    TapMoves index{};
    /* The places that are no pair of codes only end a move, though none is ever taken. */
    for (unsigned int uiPlace = 0; uiPlace < TAP_CODES * TAP_ROW; uiPlace++)
        index.apfnMove[uiPlace] = moveNone;
    for (int iFrom = RESET; iFrom <= DRCAPTURE; iFrom++) {
        for (int iTo = RESET; iTo <= DRCAPTURE; iTo++) {
            index.apfnMove[iFrom * TAP_ROW + iTo] = moveShortestPath;
            for (int i = 0; i < 25; i++) {
                if (g_JTAGTransistions[i].CurState == iFrom && g_JTAGTransistions[i].NextState == iTo) {
                    index.apfnMove[iFrom * TAP_ROW + iTo] = s_apfnRecordMove[i];
                    break;
                }
            }
        }
    }
    return index;
}
constexpr TapMoves g_tapMoves = findMoves();

void scanPlayEndMove(void)
{
    endMove();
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
