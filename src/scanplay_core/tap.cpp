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
 * when the program is compiled, not at every move. */
struct MoveIndex {
    signed char acRecord[DRCAPTURE + 1][DRCAPTURE + 1];
};

static constexpr MoveIndex findMoves(void)
{
    MoveIndex index{};
    for (int iFrom = RESET; iFrom <= DRCAPTURE; iFrom++) {
        for (int iTo = RESET; iTo <= DRCAPTURE; iTo++) {
            index.acRecord[iFrom][iTo] = -1;
            for (int i = 0; i < 25; i++) {
                if (g_JTAGTransistions[i].CurState == iFrom && g_JTAGTransistions[i].NextState == iTo) {
                    index.acRecord[iFrom][iTo] = static_cast<signed char>(i);
                    break;
                }
            }
        }
    }
    return index;
}
static constexpr MoveIndex s_moveOf = findMoves();

/* The pulses of one record. Each record is clocked by code of its own, compiled with its
 * pattern and count as constants: the TMS levels are then fixed and the pulses need no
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

#define CLOCK_RECORD(i)                         \
    case i:                                     \
        clockRecord(g_JTAGTransistions[i]);     \
        break

void scanPlayStateMachine(signed char cNextJTAGState)
{
    if (cNextJTAGState < RESET || cNextJTAGState > DRCAPTURE)
        return;
    if (cNextJTAGState == g_cCurrentJTAGState && cNextJTAGState != RESET)
        return;

    const signed char cFrom = g_cCurrentJTAGState;
    const int bFromKnown = static_cast<unsigned char>(cFrom) <= static_cast<unsigned char>(DRCAPTURE);
    const signed char cMove = bFromKnown ? s_moveOf.acRecord[cFrom][cNextJTAGState] : -1;

    g_cCurrentJTAGState = cNextJTAGState;

    switch (cMove) {
    CLOCK_RECORD(0);  CLOCK_RECORD(1);  CLOCK_RECORD(2);  CLOCK_RECORD(3);  CLOCK_RECORD(4);
    CLOCK_RECORD(5);  CLOCK_RECORD(6);  CLOCK_RECORD(7);  CLOCK_RECORD(8);  CLOCK_RECORD(9);
    CLOCK_RECORD(10); CLOCK_RECORD(11); CLOCK_RECORD(12); CLOCK_RECORD(13); CLOCK_RECORD(14);
    CLOCK_RECORD(15); CLOCK_RECORD(16); CLOCK_RECORD(17); CLOCK_RECORD(18); CLOCK_RECORD(19);
    CLOCK_RECORD(20); CLOCK_RECORD(21); CLOCK_RECORD(22); CLOCK_RECORD(23); CLOCK_RECORD(24);
    default:
        if (bFromKnown)
            clockShortestPath(s_aucTapOfCode[cFrom], s_aucTapOfCode[cNextJTAGState]);
        break;
    }

    writePort(g_ucPinTDI, 0);
    writePort(g_ucPinTMS, 0);
}

#undef CLOCK_RECORD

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
