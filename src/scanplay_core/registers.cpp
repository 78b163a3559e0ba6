// SPDX-License-Identifier: Apache-2.0
#include "scanplay_core/scanplay_core.h"

// Holds the interpreter state that the shift and TAP code share, and can put it back between runs.
// Each start value stands both here and in the restore function, so the two must change together.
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
// With any value but 3, scanPlayShift returns a failed compare without retrying the read.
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
    // Only the record changes and no TMS pulse is given, so the next move is chosen as if from
    // RESET.
    g_cCurrentJTAGState = RESET;
    g_iHeapCounter = 0;
    g_iHEAPSize = 0;
    g_usIntelDataIndex = 0;
    g_usIntelBufferSize = 0;
    g_usLVDSPairCount = 0;
}
