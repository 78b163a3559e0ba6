// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_SCANPLAY_CORE_H
#define QXB_SCANPLAY_CORE_H

#include <cstdint>

/* Opcodes of the byte-code stream. */
constexpr unsigned char ENDDR = 0x02;
constexpr unsigned char ENDIR = 0x03;
constexpr unsigned char TRST = 0x05;
constexpr unsigned char HIR = 0x06;
constexpr unsigned char TIR = 0x07;
constexpr unsigned char HDR = 0x08;
constexpr unsigned char TDR = 0x09;
constexpr unsigned char ENABLE = 0x0A;
constexpr unsigned char FREQUENCY = 0x0B;
constexpr unsigned char STATE = 0x10;
constexpr unsigned char SIR = 0x11;
constexpr unsigned char SDR = 0x12;
constexpr unsigned char XSDR = 0x16;
constexpr unsigned char MAXSIZE = 0x19;
constexpr unsigned char WAIT = 0x1A;
constexpr unsigned char TCK = 0x1B;
constexpr unsigned char SHR = 0x23;
constexpr unsigned char SHL = 0x24;
constexpr unsigned char SETFLOW = 0x30;
constexpr unsigned char RESETFLOW = 0x31;
constexpr unsigned char HEAP = 0x32;
constexpr unsigned char REPEAT = 0x33;
constexpr unsigned char VENDOR = 0x56;
constexpr unsigned char ENDLOOP = 0x59;
constexpr unsigned char VERIFYUSERCODE = 0x61;
constexpr unsigned char COMMENT = 0x63;
constexpr unsigned char HEADER = 0x64;
constexpr unsigned char LCOUNT = 0x66;
constexpr unsigned char LVDS = 0x71;
constexpr unsigned char ENDFILE = 0x7F;
constexpr unsigned char COMPRESSED = 0xF1;
constexpr unsigned char UNCOMPRESSED = 0xF2;

/* Data-field codes. */
constexpr unsigned char TDI = 0x13;
constexpr unsigned char TDO = 0x14;
constexpr unsigned char MASK = 0x15;
constexpr unsigned char REUSETDO = 0x18;
constexpr unsigned char CMASK = 0x48;
constexpr unsigned char DMASK = 0x62;
constexpr unsigned char ENDDATA = 0x70;

/* Buffer targets that have no opcode of their own. */
constexpr unsigned char TDI_ALIAS = 0x17;
constexpr unsigned char LCOUNT_BUFFER = 0x69;

/* Scheme bytes of a compressed data field; every other value is a nibble period. */
constexpr unsigned char SCHEME_PLAIN = 0x00;
constexpr unsigned char SCHEME_RUNS00 = 0x01;
constexpr unsigned char SCHEME_RUNSFF = 0x02;
constexpr unsigned char SCHEME_BITMAP = 0xFF;

/* A number of the stream has at most this many bytes: the last one ends it, whatever its
 * bit 7, and only its low bits that fit in 32 are kept. */
constexpr int MAX_NUMBER_BYTES = 5;

/* Byte that marks a repeat-body field whose data follows in the file. */
constexpr unsigned char HEAP_TO_FILE = 0x55;
/* Byte that follows the HEAP opcode. */
constexpr unsigned char HEAP_MARK = 0x60;

/* The opcodes that an LCOUNT body may hold; every other byte ends the block with a file
 * error. */
constexpr bool scanPlayInLCOUNTBody(unsigned char ucOpcode)
{
    return ucOpcode == TRST || ucOpcode == HIR || ucOpcode == TIR || ucOpcode == HDR ||
           ucOpcode == TDR || ucOpcode == ENABLE || ucOpcode == STATE || ucOpcode == SIR ||
           ucOpcode == SDR || ucOpcode == WAIT || ucOpcode == TCK || ucOpcode == ENDLOOP ||
           ucOpcode == COMMENT;
}

/* TAP state codes. */
constexpr signed char RESET = 0;
constexpr signed char IDLE = 1;
constexpr signed char IRPAUSE = 2;
constexpr signed char DRPAUSE = 3;
constexpr signed char IRSHIFT = 4;
constexpr signed char DRSHIFT = 5;
constexpr signed char DRCAPTURE = 6;

/* Bits of g_usDataType. */
constexpr uint16_t DT_XSDR = 0x0001;
constexpr uint16_t DT_COMPRESS = 0x0008;
constexpr uint16_t DT_TDI = 0x0010;
constexpr uint16_t DT_TDO = 0x0020;
constexpr uint16_t DT_MASK = 0x0040;
constexpr uint16_t DT_HEAP = 0x0080;
constexpr uint16_t DT_LCOUNT = 0x0200;
constexpr uint16_t DT_CMASK = 0x1000;
constexpr uint16_t DT_DMASK = 0x8000;

/* Bits of g_usFlowControl. */
constexpr uint16_t FC_CASCADE = 0x0002;
constexpr uint16_t FC_SHIFTRIGHT = 0x0080;
constexpr uint16_t FC_SHIFTLEFT = 0x0100;
constexpr uint16_t FC_VERIFYUSERCODE = 0x0200;

/* One move of the TAP: TMS levels first pulse in bit 7. */
struct pippo {
    uint8_t CurState;
    uint8_t NextState;
    uint8_t Pattern;
    uint8_t Pulses;
};

struct LVDSPair {
    uint16_t usPositiveIndex;
    uint16_t usNegativeIndex;
    uint8_t ucUpdate;
};

/* Interpreter registers. */
extern uint16_t g_usFlowControl;
extern uint16_t g_usDataType;
extern uint8_t g_ucEndDR;
extern uint8_t g_ucEndIR;
extern uint16_t g_usHeadDR;
extern uint16_t g_usHeadIR;
extern uint16_t g_usTailDR;
extern uint16_t g_usTailIR;
extern uint16_t g_usiDataSize;
extern uint16_t g_usMaxSize;
extern uint16_t g_usShiftValue;
extern uint16_t g_usRepeatLoops;
extern int8_t g_cVendor;
extern uint16_t g_usCalculatedCRC;
extern uint32_t g_usChecksum;
extern uint32_t g_uiChecksumIndex;
extern int8_t g_cCurrentJTAGState;
extern uint16_t g_iHeapCounter;
extern uint16_t g_iHEAPSize;
extern uint16_t g_usIntelDataIndex;
extern uint16_t g_usIntelBufferSize;
extern uint16_t g_usLVDSPairCount;

/* The TAP moves; in the header, so that the code that clocks them has every record as
 * constants, and the tools read the same table. */
inline constexpr struct pippo g_JTAGTransistions[25] = {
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
/* Next controller state for TMS 0 and TMS 1, the sixteen states in the order of the
 * IEEE 1149.1 diagram (Test-Logic-Reset, Run-Test/Idle, Select-DR-Scan, ... Update-IR). */
extern const unsigned char g_aucTapNext[16][2];

/* Bit i of a field: bit (7 - i mod 8) of byte i / 8, so the first bit on the wire is the
 * most significant bit of byte 0. */
inline unsigned char scanPlayWireBit(const unsigned char *pucField, unsigned int i)
{
    return static_cast<unsigned char>((pucField[i / 8] >> (7 - i % 8)) & 1u);
}

/* A byte with its bit order reversed: nibbles, then bit pairs, then neighbours swapped. */
inline unsigned char scanPlayFlipByte(unsigned char ucByte)
{
    uint32_t uiBits = ucByte;
    uiBits = ((uiBits & 0xF0u) >> 4) | ((uiBits & 0x0Fu) << 4);
    uiBits = ((uiBits & 0xCCu) >> 2) | ((uiBits & 0x33u) << 2);
    uiBits = ((uiBits & 0xAAu) >> 1) | ((uiBits & 0x55u) << 1);
    return static_cast<unsigned char>(uiBits);
}

/* Back to the values the registers hold when the program is loaded (for tests). */
void scanPlayRestoreLoadState(void);

/* Dispatcher and numbers. The number readers scanPlayDataSize and scanPlayDataSize16 are
 * defined with the byte source (scanplay_ui.h), whose byte they take without a call. */
/* The rest of a number whose first byte ucFirst has bit 7 set. */
int32_t scanPlayLongNumber(unsigned char ucFirst);
signed char scanPlayCode(void);
/* TRST and ENABLE: the level byte, the pin, then a 1 us pause. */
void scanPlaySignalPin(unsigned char ucOpcode);

/* Data fields. */
signed char scanPlayDataCode(void);
void scanPlayData(unsigned char *ByteData);
signed char scanPlayBitShift(signed char mode, unsigned short bits);

/* Loops. */
signed char scanPlayLoop(unsigned short a_usLoopCount);
signed char scanPlayLCOUNT(unsigned short a_usCountSize);

/* Comments, header text, LVDS. */
void scanPlayComment(unsigned short a_usCommentSize);
void scanPlayHeader(unsigned short a_usHeaderSize);
signed char scanPlayProcessLVDS(unsigned short a_usLVDSCount);

/* TAP. */
/* The state codes of the byte-code. */
constexpr unsigned int TAP_CODES = DRCAPTURE + 1;
/* Places per state code moved from: a power of two, so that a pair's place is one shift
 * and add; the last place of each row is not a code and is never moved to. */
constexpr unsigned int TAP_ROW = 8;
static_assert(TAP_ROW > TAP_CODES - 1, "every code moved to has its place in the row");
/* One move between two controller states, given as the pair's place in g_tapMoves, the
 * state code moved from times TAP_ROW plus the code moved to. */
typedef void (*MoveFunction)(unsigned int uiPair);
/* The move of every pair of state codes, worked out from the transition table. */
struct TapMoves {
    MoveFunction apfnMove[TAP_CODES * TAP_ROW];
};
extern const TapMoves g_tapMoves;
/* TDI, then TMS, low: the end of every move. */
void scanPlayEndMove(void);

/* Defined here: the shift commands make their moves with the state codes as constants. */
inline void scanPlayStateMachine(signed char cNextJTAGState)
{
    if (cNextJTAGState < RESET || cNextJTAGState > DRCAPTURE)
        return;
    if (cNextJTAGState == g_cCurrentJTAGState && cNextJTAGState != RESET)
        return;

    const unsigned char ucFrom = static_cast<unsigned char>(g_cCurrentJTAGState);
    const unsigned char ucTo = static_cast<unsigned char>(cNextJTAGState);

    /* Recorded before the first pulse. */
    g_cCurrentJTAGState = cNextJTAGState;

    /* From a code outside the table no pulse is given. */
    if (ucFrom > static_cast<unsigned char>(DRCAPTURE)) {
        scanPlayEndMove();
        return;
    }
    const unsigned int uiPair = ucFrom * TAP_ROW + ucTo;
    g_tapMoves.apfnMove[uiPair](uiPair);
}
/* The second of two moves, from the state the first one reached: with both codes constants
 * the move is one call. */
inline void scanPlayMoveOn(signed char cFrom, signed char cTo)
{
    g_cCurrentJTAGState = cTo;
    const unsigned int uiPair = static_cast<unsigned int>(cFrom) * TAP_ROW + static_cast<unsigned int>(cTo);
    g_tapMoves.apfnMove[uiPair](uiPair);
}
void scanPlayStart(void);
void scanPlayEnd(void);
void scanPlayClocks(unsigned short Clocks);
void scanPlayBypass(signed char ScanType, unsigned short Bits);

/* Shifts. */
signed char scanPlayShift(signed char a_cCode);
signed char scanPlayAmble(signed char Code);
signed char scanPlaySend(unsigned short a_usiDataSize);
/* Bits 0 to a_uiBits - 1 of a field, each driven on TDI and clocked. */
void scanPlaySendClocked(const unsigned char *a_pucData, unsigned int a_uiBits);
signed char scanPlayRead(unsigned short a_usiDataSize);
signed char scanPlayReadandSave(unsigned short a_usiDataSize);

#endif
