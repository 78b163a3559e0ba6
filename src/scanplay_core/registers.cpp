#include "scanplay_core/scanplay_core.h"

uint16_t g_usFlowControl = 0;
uint16_t g_usDataType = 0;
uint8_t g_ucEndDR = DRPAUSE;
uint8_t g_ucEndIR = IRPAUSE;
uint16_t g_usHeadDR = 0;
uint16_t g_usHeadIR = 0;
uint16_t g_usTailDR = 0;
uint16_t g_usTailIR = 0;
uint16_t g_usiDataSize = 0;
uint16_t g_usMaxSize = 0;
uint16_t g_usShiftValue = 0;
uint16_t g_usRepeatLoops = 0;
int8_t g_cVendor = 1;
uint16_t g_usCalculatedCRC = 0;
uint32_t g_usChecksum = 0;
uint32_t g_uiChecksumIndex = 0;
int8_t g_cCurrentJTAGState = RESET;
uint16_t g_iHeapCounter = 0;
uint16_t g_iHEAPSize = 0;
uint16_t g_usIntelDataIndex = 0;
uint16_t g_usIntelBufferSize = 0;
uint16_t g_usLVDSPairCount = 0;

/* The TAP moves; kept with the registers, apart from the code that clocks them, so that the
 * tools read the same table. */
const struct pippo g_JTAGTransistions[25] = {
    /* CurState   NextState  Pattern Pulses     TMS per pulse: states passed */
    {RESET,     RESET,     0xFC, 6}, /* 111111: Test-Logic-Reset six times */
    {RESET,     IDLE,      0x00, 1}, /* 0: Run-Test/Idle */
    {RESET,     DRPAUSE,   0x50, 5}, /* 01010: Idle, Select-DR, Capture-DR, Exit1-DR, Pause-DR */
    {RESET,     IRPAUSE,   0x68, 6}, /* 011010: Idle, Select-DR, Select-IR, Capture-IR, Exit1-IR, Pause-IR */
    {IDLE,      RESET,     0xE0, 3}, /* 111: Select-DR, Select-IR, Test-Logic-Reset */
    {IDLE,      DRPAUSE,   0xA0, 4}, /* 1010: Select-DR, Capture-DR, Exit1-DR, Pause-DR */
    {IDLE,      IRPAUSE,   0xD0, 5}, /* 11010: Select-DR, Select-IR, Capture-IR, Exit1-IR, Pause-IR */
    {DRPAUSE,   RESET,     0xF8, 5}, /* 11111: Exit2-DR, Update-DR, Select-DR, Select-IR, Test-Logic-Reset */
    {DRPAUSE,   IDLE,      0xC0, 3}, /* 110: Exit2-DR, Update-DR, Idle */
    {DRPAUSE,   IRPAUSE,   0xF4, 7}, /* 1111010: Exit2-DR, Update-DR, Select-DR, Select-IR, Capture-IR, Exit1-IR, Pause-IR */
    {DRPAUSE,   DRPAUSE,   0xE8, 6}, /* 111010: Exit2-DR, Update-DR, Select-DR, Capture-DR, Exit1-DR, Pause-DR */
    {IRPAUSE,   RESET,     0xF8, 5}, /* 11111: Exit2-IR, Update-IR, Select-DR, Select-IR, Test-Logic-Reset */
    {IRPAUSE,   IDLE,      0xC0, 3}, /* 110: Exit2-IR, Update-IR, Idle */
    {IRPAUSE,   DRPAUSE,   0xE8, 6}, /* 111010: Exit2-IR, Update-IR, Select-DR, Capture-DR, Exit1-DR, Pause-DR */
    {DRPAUSE,   DRSHIFT,   0x80, 2}, /* 10: Exit2-DR, Shift-DR */
    {IRPAUSE,   DRSHIFT,   0xE0, 5}, /* 11100: Exit2-IR, Update-IR, Select-DR, Capture-DR, Shift-DR */
    {DRSHIFT,   DRPAUSE,   0x80, 2}, /* 10: Exit1-DR, Pause-DR */
    {DRSHIFT,   IDLE,      0xC0, 3}, /* 110: Exit1-DR, Update-DR, Idle */
    {IRPAUSE,   IRSHIFT,   0x80, 2}, /* 10: Exit2-IR, Shift-IR */
    {IRSHIFT,   IRPAUSE,   0x80, 2}, /* 10: Exit1-IR, Pause-IR */
    {IRSHIFT,   IDLE,      0xC0, 3}, /* 110: Exit1-IR, Update-IR, Idle */
    {DRPAUSE,   DRCAPTURE, 0xE0, 4}, /* 1110: Exit2-DR, Update-DR, Select-DR, Capture-DR */
    {DRCAPTURE, DRPAUSE,   0x80, 2}, /* 10: Exit1-DR, Pause-DR */
    {IDLE,      DRCAPTURE, 0x80, 2}, /* 10: Select-DR, Capture-DR */
    {IRPAUSE,   DRCAPTURE, 0xE0, 4}, /* 1110: Exit2-IR, Update-IR, Select-DR, Capture-DR */
};

void scanPlayRestoreLoadState(void)
{
    g_usFlowControl = 0;
    g_usDataType = 0;
    g_ucEndDR = DRPAUSE;
    g_ucEndIR = IRPAUSE;
    g_usHeadDR = 0;
    g_usHeadIR = 0;
    g_usTailDR = 0;
    g_usTailIR = 0;
    g_usiDataSize = 0;
    g_usMaxSize = 0;
    g_usShiftValue = 0;
    g_usRepeatLoops = 0;
    g_cVendor = 1;
    g_usCalculatedCRC = 0;
    g_usChecksum = 0;
    g_uiChecksumIndex = 0;
    g_cCurrentJTAGState = RESET;
    g_iHeapCounter = 0;
    g_iHEAPSize = 0;
    g_usIntelDataIndex = 0;
    g_usIntelBufferSize = 0;
    g_usLVDSPairCount = 0;
}
