#ifndef QXB_SCANPLAY_UI_H
#define QXB_SCANPLAY_UI_H

#include <cstdint>
#include <cstdio>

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

/* Byte source. */
unsigned char GetByte(void);
void scanPlayCalculateCRC32(unsigned char a_ucData);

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

void scanPlayMemManager(signed char cTarget, unsigned short usSize);
void scanPlayFreeMem(void);
/* Bytes held by the buffer of a target code; 0 when it does not exist. */
uint32_t scanPlayBufferBytes(signed char cTarget);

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
