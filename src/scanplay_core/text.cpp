// SPDX-License-Identifier: Apache-2.0
#include "scanplay_core/scanplay_core.h"
#include "scanplay_ui/scanplay_ui.h"

// Consumes a file's comment, header and LVDS records through the player's byte readers; header
// bytes are dropped but still read, so the next read starts right behind them.
void scanPlayComment(unsigned short a_usCommentSize)
{
    for (unsigned int i = 0; i < a_usCommentSize; i++)
        qxb_out_char(GetByte());
    qxb_out_char('\n');
}

void scanPlayHeader(unsigned short a_usHeaderSize)
{
    for (unsigned int i = 0; i < a_usHeaderSize; i++)
        GetByte();
}

signed char scanPlayProcessLVDS(unsigned short a_usLVDSCount)
{
    scanPlayMemManager(static_cast<signed char>(LVDS), a_usLVDSCount);
    // A zero count goes with the null list, so nobody walks pairs that do not exist.
    if (g_pLVDSList == nullptr) {
        g_usLVDSPairCount = 0;
        return -4;
    }
    g_usLVDSPairCount = a_usLVDSCount;
    for (unsigned int i = 0; i < a_usLVDSCount; i++) {
        g_pLVDSList[i].usPositiveIndex = scanPlayDataSize16();
        g_pLVDSList[i].usNegativeIndex = scanPlayDataSize16();
    }
    return 0;
}
