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

/* Shortest TMS path between two controller states; TMS 0 is tried first. */
static void clockShortestPath(unsigned char ucFrom, unsigned char ucTo)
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

void scanPlayStateMachine(signed char cNextJTAGState)
{
    if (cNextJTAGState < RESET || cNextJTAGState > DRCAPTURE)
        return;
    if (cNextJTAGState == g_cCurrentJTAGState && cNextJTAGState != RESET)
        return;

    const signed char cFrom = g_cCurrentJTAGState;
    const struct pippo *pMove = nullptr;
    for (int i = 0; i < 25; i++) {
        if (g_JTAGTransistions[i].CurState == static_cast<uint8_t>(cFrom) &&
            g_JTAGTransistions[i].NextState == static_cast<uint8_t>(cNextJTAGState)) {
            pMove = &g_JTAGTransistions[i];
            break;
        }
    }

    g_cCurrentJTAGState = cNextJTAGState;

    if (pMove != nullptr) {
        /* TDI is not written during the pulses, so the first pulse out of a shift state
         * clocks the last bit that the shift left on the pin. */
        for (int k = 0; k < pMove->Pulses; k++) {
            writePort(g_ucPinTMS, (pMove->Pattern & (0x80 >> k)) ? 1 : 0);
            sclock();
        }
    } else if (cFrom >= RESET && cFrom <= DRCAPTURE) {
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

    for (unsigned int i = 0; i < Bits; i++) {
        const unsigned char ucBit =
            pucSource != nullptr ? scanPlayWireBit(pucSource, i) : ucDefault;
        writePort(g_ucPinTDI, ucBit);
        if (i + 1 < Bits)
            sclock();
    }
}
