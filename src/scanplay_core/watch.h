// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_SCANPLAY_WATCH_H
#define QXB_SCANPLAY_WATCH_H

#include <cstdint>

/* What a report on a failing file needs and the run itself does not keep: where each
 * command starts in the file, and the data of a compare that failed. Nothing is kept
 * while g_ucScanPlayWatch is 0; the hooks run once per command or per shift, never per
 * bit. */

/* Bits of g_ucScanPlayWatch. */
constexpr uint8_t WATCH_EXPLAIN = 0x01;
constexpr uint8_t WATCH_PROGRESS = 0x02;
/* Only the offsets of the commands, for reports that name a command's source. */
constexpr uint8_t WATCH_OFFSETS = 0x04;
constexpr uint8_t WATCH_ANSWER = 0x08;
/* The start and the result of every file's run, for a report on the run. */
constexpr uint8_t WATCH_FILES = 0x10;

extern uint8_t g_ucScanPlayWatch;
/* Called at the start of every command while WATCH_PROGRESS is set. */
extern void (*g_pfnScanPlayProgress)(void);
/* Called while WATCH_PROGRESS is set as a file's run begins, before it is opened, with the
 * name the player opens first. */
extern void (*g_pfnScanPlayFile)(const char *pszName);
/* Called while WATCH_FILES is set as a file's run begins (before it is opened, with the
 * name the player opens first) and as it ends, with its result code. */
extern void (*g_pfnScanPlayFileStart)(const char *pszName);
extern void (*g_pfnScanPlayFileEnd)(signed char cResult);

/* A read about to be made, for a board that answers it as the file expects. The buffers
 * hold the field in the order of the wire (bit i is bit 7 - i % 8 of byte i / 8). */
struct WatchRead {
    const unsigned char *pucExpected;
    const unsigned char *pucMask; /* null: every bit is compared */
    uint16_t usBits;
    uint8_t ucCompares;           /* 0: no bit is compared (display, checksum, read and save) */
    uint8_t ucUsercode;           /* the USERCODE check decides on it */
};
/* Called while WATCH_ANSWER is set: before every read, with TDO holding its first bit, and
 * for every SIR, SDR and XSDR once its data fields are read (for the dry run's answers and
 * a run report's list of compares). */
extern void (*g_pfnScanPlayRead)(const struct WatchRead *pRead);
extern void (*g_pfnScanPlayShift)(unsigned char ucCode, unsigned short usBits);

/* The largest field: 65535 bits. */
constexpr unsigned int WATCH_FIELD_BYTES = 8192;

/* The last compare that failed in the current file. */
struct WatchCompare {
    uint8_t ucValid;
    uint8_t ucOpcode;      /* SIR, SDR or XSDR */
    uint8_t ucMasked;      /* a MASK field took part */
    uint8_t ucCascade;     /* FC_CASCADE: no header, trailer or exit move */
    uint8_t ucInRepeat;
    uint8_t ucInLCOUNT;
    uint8_t ucEndState;
    uint8_t ucRetries;     /* further reads of vendor code 3 */
    uint16_t usBits;
    uint16_t usHead;
    uint16_t usTail;
    uint16_t usIteration;  /* of the repeat loop, from 0 */
    uint32_t uiOffset;     /* of the command */
    unsigned char aucExpected[WATCH_FIELD_BYTES];
    unsigned char aucMask[WATCH_FIELD_BYTES];
    unsigned char aucTDI[WATCH_FIELD_BYTES];
};

/* The file being played, as typed (for the report); null before the first file. */
extern const char *g_pszWatchFile;
/* File offsets of the current command and of the one before it; how many were noted. */
extern uint32_t g_uiWatchCommand;
extern uint32_t g_uiWatchPrevious;
extern uint32_t g_uiWatchCommands;
/* The file's commands have ended: what follows (the closing reset) is the player's own. */
extern uint8_t g_ucWatchFileEnded;
/* The REPEAT and LCOUNT that the current command belongs to, if any. */
extern uint32_t g_uiWatchRepeat;
extern uint16_t g_usWatchRepeatCount;
extern uint32_t g_uiWatchLCOUNT;
extern uint16_t g_usWatchLCOUNTPasses;
extern struct WatchCompare g_WatchCompare;

void scanPlayWatchFile(const char *pszName);
void scanPlayWatchCommand(void);
void scanPlayWatchEnd(void);
/* The run of a file has ended with cResult. */
void scanPlayWatchFileEnd(signed char cResult);
/* A REPEAT (HEAP) or LCOUNT body about to be copied from the current byte source. */
void scanPlayWatchBody(unsigned char ucCode, unsigned short usCount);
/* The compare of the shift just made failed; called before its expected data is
 * replaced by the copy-back. */
void scanPlayWatchCompare(unsigned char ucCode, unsigned short usBits);
/* A read of usBits bits starts; bCompares is 0 where the read compares nothing. */
void scanPlayWatchRead(unsigned short usBits, int bCompares);
void scanPlayWatchShift(unsigned char ucCode, unsigned short usBits);

#endif
