// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_SCANPLAY_UI_H
#define QXB_SCANPLAY_UI_H

#include <cstdint>
#include <cstdio>

#include "platform/platform.h"
#include "scanplay_core/scanplay_core.h"

/* File run. */
extern FILE *g_pQXBFile;
extern uint16_t g_usExpectedCRC;
extern const char *const g_szSupportedVersions[5];
extern const char *const pszErrorMessage[7];
/* The file name as typed, opened when its lower-cased copy cannot be. */
extern const char *g_pszFileAsTyped;

signed char scanPlay(const char *a_pszFilename);
void error_handler(short a_siRetCode, char *pszMessage);

/* Byte source: GetByte is defined below, after the CRC. */
inline unsigned char GetByte(void);
/* GetByte a_uiBytes times into a_pucData, defined below; its road for the heap, the LCOUNT
 * buffer and a board gone, out of line. */
inline void GetBytes(unsigned char *a_pucData, uint32_t a_uiBytes);
void scanPlayBytesOneByOne(unsigned char *a_pucData, uint32_t a_uiBytes);
/* GetByte's roads for the heap and the LCOUNT buffer, and for a read of the file that gave
 * EOF, out of line so that a byte of the file needs no call. */
unsigned char scanPlayBufferByte(void);
unsigned char scanPlayFileEOF(void);

/* 4-bit table of the reflected CRC-16 polynomial 0xA001. */
inline constexpr unsigned int crc_table[16] = {
    0x0000, 0xCC01, 0xD801, 0x1400, 0xF001, 0x3C00, 0x2800, 0xE401,
    0xA001, 0x6C00, 0x7800, 0xB401, 0x5000, 0x9C01, 0x8801, 0x4400,
};

/* The table as the CRC reads it: the entries, and the same entries at the index with its
 * four bits reversed. The entry for a nibble of the bit-reversed byte is then taken at the
 * byte's own mirrored nibble, so the byte need not be reversed first. */
struct CRCTables {
    unsigned int auiEntry[16];
    unsigned int auiFlipped[16];
};
constexpr CRCTables scanPlayCRCTables(void)
{
    CRCTables tables = {};
    for (unsigned int n = 0; n < 16; n++) {
        const unsigned int uiFlipped = ((n & 1u) << 3) | ((n & 2u) << 1) | ((n & 4u) >> 1) | ((n & 8u) >> 3);
        tables.auiEntry[n] = crc_table[n];
        tables.auiFlipped[n] = crc_table[uiFlipped];
    }
    return tables;
}
inline constexpr CRCTables crc_tables = scanPlayCRCTables();

/* One byte into a CRC value. The low nibble of the reversed byte is the reversed high
 * nibble of the byte, and the other way round. */
inline uint16_t scanPlayNextCRC(uint16_t crc, unsigned char a_ucData)
{
    uint16_t usCRCTableEntry = static_cast<uint16_t>(crc_tables.auiEntry[crc & 0x000F]);
    crc = static_cast<uint16_t>(crc >> 4);
    crc = static_cast<uint16_t>(crc ^ usCRCTableEntry ^ crc_tables.auiFlipped[a_ucData >> 4]);
    usCRCTableEntry = static_cast<uint16_t>(crc_tables.auiEntry[crc & 0x000F]);
    crc = static_cast<uint16_t>(crc >> 4);
    crc = static_cast<uint16_t>(crc ^ usCRCTableEntry ^ crc_tables.auiFlipped[a_ucData & 0x0F]);
    return crc;
}

/* Defined here: it runs for every byte of the file, inside GetByte. */
inline void scanPlayCalculateCRC32(unsigned char a_ucData)
{
    g_usCalculatedCRC = scanPlayNextCRC(g_usCalculatedCRC, a_ucData);
}

/* Defined here: the dispatcher, the numbers and the data-field codes take their bytes one
 * at a time, and a byte of the file then costs no call. */
inline unsigned char GetByte(void)
{
    /* A board that has gone away ends the data as the end of a file does. */
    if (platform_board_failed())
        return 0xFF;

    if (g_usDataType & (DT_HEAP | DT_LCOUNT))
        return scanPlayBufferByte();

    /* The file is open whenever the source is the file: the dispatcher starts on no other
     * terms. The player alone reads the stream, so the byte needs no lock. */
    const int iRead = getc_unlocked(g_pQXBFile);
    if (iRead == EOF)
        return scanPlayFileEOF();
    const unsigned char ucData = static_cast<unsigned char>(iRead);
    if (g_usExpectedCRC != 0)
        scanPlayCalculateCRC32(ucData);
    return ucData;
}

/* Defined here: the data-field reader takes its plain fields this way, and a field then
 * costs no call. */
inline void GetBytes(unsigned char *a_pucData, uint32_t a_uiBytes)
{
    /* Nothing between the bytes of a field can switch the source, end the board or change
     * the CRC setting, so they are looked at once; the CRC is kept in a register meanwhile. */
    if (platform_board_failed() || (g_usDataType & (DT_HEAP | DT_LCOUNT))) {
        scanPlayBytesOneByOne(a_pucData, a_uiBytes);
        return;
    }

    FILE *const pFile = g_pQXBFile;
    const int bCRC = g_usExpectedCRC != 0;
    uint16_t usCRC = g_usCalculatedCRC;

    for (uint32_t i = 0; i < a_uiBytes; i++) {
        const int iRead = getc_unlocked(pFile);
        if (iRead == EOF && feof(pFile)) {
            a_pucData[i] = 0xFF;
            continue;
        }
        const unsigned char ucData = static_cast<unsigned char>(iRead);
        a_pucData[i] = ucData;
        if (bCRC)
            usCRC = scanPlayNextCRC(usCRC, ucData);
    }
    if (bCRC)
        g_usCalculatedCRC = usCRC;
}

inline int32_t scanPlayDataSize(void)
{
    const unsigned char ucByte = GetByte();

    /* Most numbers are below 128: one byte, and no call for the longer ones. */
    if (!(ucByte & 0x80))
        return ucByte;
    return scanPlayLongNumber(ucByte);
}

/* The next number, of which the opcodes keep the low 16 bits. */
inline uint16_t scanPlayDataSize16(void)
{
    return static_cast<uint16_t>(static_cast<uint32_t>(scanPlayDataSize()) & 0xFFFFu);
}

/* Buffers. */
extern unsigned char *g_pucHIRData;
extern unsigned char *g_pucTIRData;
extern unsigned char *g_pucHDRData;
extern unsigned char *g_pucTDRData;
extern unsigned char *g_pucInData;
extern unsigned char *g_pucOutData;
extern unsigned char *g_pucOutMaskData;
extern unsigned char *g_pucOutDMaskData;
extern unsigned char *g_pucHeapMemory;
extern unsigned char *g_pucIntelBuffer;
extern struct LVDSPair *g_pLVDSList;
extern uint16_t g_usPreviousSize;

/* Bytes held by the TDI, TDO, MASK and DMASK buffers; 0 when they do not exist. */
extern uint32_t g_uiInBytes;
extern uint32_t g_uiOutBytes;
extern uint32_t g_uiMaskBytes;
extern uint32_t g_uiDMaskBytes;

/* The buffer manager's work for every request but that of a data buffer kept as it is. */
void scanPlayMakeBuffer(signed char cTarget, unsigned short usSize);
/* Bytes held by the buffers of the other targets. */
uint32_t scanPlayOtherBufferBytes(signed char cTarget);

/* A data buffer that exists, was made for this size and holds it stays as it is. */
inline int scanPlayKeepsBuffer(const unsigned char *pucBuffer, uint32_t uiBytes, unsigned short usSize)
{
    return pucBuffer != nullptr && usSize == g_usPreviousSize && uiBytes >= static_cast<uint32_t>(usSize) / 8u + 2u;
}

/* Defined here: every data field asks for its buffer first and nearly always finds it kept,
 * which its caller then sees without a call. */
inline void scanPlayMemManager(signed char cTarget, unsigned short usSize)
{
    const unsigned char ucTarget = static_cast<unsigned char>(cTarget);
    if (ucTarget == TDI) {
        /* A TDI buffer kept leaves the TDO buffer alone. */
        if (scanPlayKeepsBuffer(g_pucInData, g_uiInBytes, usSize))
            return;
    } else if (ucTarget == TDO) {
        if (scanPlayKeepsBuffer(g_pucOutData, g_uiOutBytes, usSize))
            return;
    } else if (ucTarget == MASK) {
        if (scanPlayKeepsBuffer(g_pucOutMaskData, g_uiMaskBytes, usSize))
            return;
    } else if (ucTarget == CMASK || ucTarget == ENDDATA) {
        /* No buffer target. */
        return;
    }
    scanPlayMakeBuffer(cTarget, usSize);
}

void scanPlayFreeMem(void);

/* Bytes held by the buffer of a target code; 0 when it does not exist. */
inline uint32_t scanPlayBufferBytes(signed char cTarget)
{
    switch (static_cast<unsigned char>(cTarget)) {
    case TDI:
    case TDI_ALIAS: return g_uiInBytes;
    case TDO:
    case REUSETDO: return g_uiOutBytes;
    case MASK:
    case CMASK: return g_uiMaskBytes;
    case DMASK: return g_uiDMaskBytes;
    default: return scanPlayOtherBufferBytes(cTarget);
    }
}

/* Console. */
void qxb_out_char(unsigned char charOut);
void qxb_out_hex(unsigned char hexOut);
void qxb_out_string(const char *stringOut);
/* "Data Checksum: XXXX" with the low 16 bits of g_usChecksum, which goes back to 0. */
void qxb_out_checksum(void);

extern const char *VerStr;

/* The player's command line, start-up and summary; returns the exit status. */
int qxb_main(int argc, char *argv[]);

#endif
