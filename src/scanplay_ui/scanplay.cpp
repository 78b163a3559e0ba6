// SPDX-License-Identifier: Apache-2.0
#include <cstring>

#include "platform/platform.h"
#include "scanplay_core/watch.h"
#include "scanplay_ui/scanplay_ui.h"

// Plays one file from opening to result: reads an optional CRC header and an eight-character
// version, runs the player between its start and end calls, and returns a code that error_handler
// turns into text. The stream and both CRC values are globals because GetByte uses them for each
// byte of the file, so they must be set before the first read.
FILE *g_pQXBFile = nullptr;
uint16_t g_usExpectedCRC = 0;
const char *g_pszFileAsTyped = nullptr;

signed char scanPlay(const char *a_pszFilename)
{
    char szFileVersion[9] = {0};
    signed char cRetCode = 0;
    signed char cIndex = 0;
    signed char cVersionIndex = 0;
    unsigned char ucReadByte;

    if (g_ucScanPlayWatch)
        scanPlayWatchFile(a_pszFilename);
    g_pucHeapMemory = nullptr;
    g_iHeapCounter = 0;
    g_iHEAPSize = 0;
    g_usIntelDataIndex = 0;
    g_usIntelBufferSize = 0;
    g_usPreviousSize = 0;

    g_pQXBFile = platform_open_file(a_pszFilename);
    if (g_pQXBFile == nullptr && g_pszFileAsTyped != nullptr)
        g_pQXBFile = platform_open_file(g_pszFileAsTyped);
    if (g_pQXBFile == nullptr)
        return -2;

    g_usCalculatedCRC = 0;
    // Zero switches the CRC off in GetByte, so the marker byte read next is not summed, and a file
    // without a header is never checked.
    g_usExpectedCRC = 0;

    ucReadByte = GetByte();
    if (ucReadByte == 0x65) {
        /* The CRC bytes themselves are not covered by the CRC. */
        const int iHigh = fgetc(g_pQXBFile);
        const int iLow = fgetc(g_pQXBFile);
        const unsigned int uiHigh = iHigh == EOF ? 0xFFu : static_cast<unsigned int>(iHigh);
        const unsigned int uiLow = iLow == EOF ? 0xFFu : static_cast<unsigned int>(iLow);
        // High byte first: 0x12 then 0x34 gives 0x1234. A nonzero value starts the CRC in GetByte,
        // so the version characters are the first bytes covered.
        g_usExpectedCRC = static_cast<uint16_t>(uiHigh * 256u + uiLow);
        for (cIndex = 0; cIndex < 8; cIndex++)
            szFileVersion[cIndex] = static_cast<char>(GetByte());
    } else {
        // Without the marker, the byte already read is the first version character.
        szFileVersion[0] = static_cast<char>(ucReadByte);
        for (cIndex = 1; cIndex < 8; cIndex++)
            szFileVersion[cIndex] = static_cast<char>(GetByte());
    }

    cRetCode = -3;
    for (cVersionIndex = 0; g_szSupportedVersions[cVersionIndex] != nullptr; cVersionIndex++) {
        // Assume a match until a character differs; the last entry's result stands when none
        // matches.
        cRetCode = 0;
        for (cIndex = 0; cIndex < 8; cIndex++) {
            if (static_cast<unsigned char>(szFileVersion[cIndex]) !=
                static_cast<unsigned char>(g_szSupportedVersions[cVersionIndex][cIndex])) {
                cRetCode = -3;
                break;
            }
        }
        if (cRetCode == 0)
            break;
    }

    if (cRetCode == -3) {
        fclose(g_pQXBFile);
        g_pQXBFile = nullptr;
        return -3;
    }

    scanPlayStart();
    cRetCode = scanPlayCode();
    scanPlayEnd();
    /* Nothing about the run is told before the board has done all of it. */
    platform_board_sync();

    fclose(g_pQXBFile);
    g_pQXBFile = nullptr;
    scanPlayFreeMem();

    /* Only a passing run is checked: the file has been played in full by now. */
    if (cRetCode == 0 && g_usExpectedCRC != 0 && g_usExpectedCRC != g_usCalculatedCRC) {
        char szLine[32];
        snprintf(szLine, sizeof szLine, "Expected CRC:   0x%.4X\n", static_cast<unsigned int>(g_usExpectedCRC));
        qxb_out_string(szLine);
        snprintf(szLine, sizeof szLine, "Calculated CRC: 0x%.4X\n", static_cast<unsigned int>(g_usCalculatedCRC));
        qxb_out_string(szLine);
        return -6;
    }
    return cRetCode;
}

void error_handler(short a_siRetCode, char *pszMessage)
{
    // Codes are zero or negative: -3 picks entry 3, "wrong file type". A positive code gives a
    // negative index and an empty message.
    const int iIndex = -a_siRetCode;
    if (iIndex < 0 || iIndex > 6) {
        pszMessage[0] = '\0';
        return;
    }
    // The longest message needs 23 bytes with its terminator, which the caller's buffer must hold.
    strcpy(pszMessage, pszErrorMessage[iIndex]);
}
