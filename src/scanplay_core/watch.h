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

extern uint8_t g_ucScanPlayWatch;
/* Called at the start of every command while WATCH_PROGRESS is set. */
extern void (*g_pfnScanPlayProgress)(void);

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

void scanPlayWatchFile(void);
void scanPlayWatchCommand(void);
void scanPlayWatchEnd(void);
/* A REPEAT (HEAP) or LCOUNT body about to be copied from the current byte source. */
void scanPlayWatchBody(unsigned char ucCode, unsigned short usCount);
/* The compare of the shift just made failed; called before its expected data is
 * replaced by the copy-back. */
void scanPlayWatchCompare(unsigned char ucCode, unsigned short usBits);

#endif
