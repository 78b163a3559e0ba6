// SPDX-License-Identifier: Apache-2.0
#include <cstdlib>
#include <cstring>

#include "scanplay_ui/scanplay_ui.h"

// Owns the buffers that hold a file's data fields, loop bodies and LVDS pairs, together with the
// size of each. scanPlayMakeBuffer picks the buffer by field code; headers, trailers and loop
// bodies are always allocated afresh, while the TDI, TDO and mask buffers are kept as long as the
// requested size equals g_usPreviousSize. A failed allocation leaves a null pointer and a size of
// 0, so callers check the pointer after asking for a buffer. scanPlayFreeMem releases everything.
unsigned char *g_pucHIRData = nullptr;
unsigned char *g_pucTIRData = nullptr;
unsigned char *g_pucHDRData = nullptr;
unsigned char *g_pucTDRData = nullptr;
unsigned char *g_pucInData = nullptr;
unsigned char *g_pucOutData = nullptr;
unsigned char *g_pucOutMaskData = nullptr;
unsigned char *g_pucOutDMaskData = nullptr;
unsigned char *g_pucHeapMemory = nullptr;
unsigned char *g_pucIntelBuffer = nullptr;
struct LVDSPair *g_pLVDSList = nullptr;
uint16_t g_usPreviousSize = 0;

/* Bytes held by each buffer, so that no field is written past its end. */
uint32_t g_uiInBytes = 0;
uint32_t g_uiOutBytes = 0;
uint32_t g_uiMaskBytes = 0;
uint32_t g_uiDMaskBytes = 0;
static uint32_t s_uiHIRBytes, s_uiTIRBytes, s_uiHDRBytes, s_uiTDRBytes;
static uint32_t s_uiHeapBytes, s_uiIntelBytes, s_uiLVDSCount;

static uint32_t bitBufferBytes(unsigned short usSize)
{
    // Gives at least one byte more than the field fills: 9 bits need 2 bytes and get 3, 8 bits
    // need 1 and get 3.
    return static_cast<uint32_t>(usSize) / 8u + 2u;
}

static void freeBuffer(unsigned char **ppucBuffer, uint32_t *puiBytes)
{
    free(*ppucBuffer);
    *ppucBuffer = nullptr;
    *puiBytes = 0;
}

/* Always new: the old content is lost. New bytes are cleared so nothing reads garbage. */
static void newBuffer(unsigned char **ppucBuffer, uint32_t *puiBytes, uint32_t uiBytes)
{
    freeBuffer(ppucBuffer, puiBytes);
    *ppucBuffer = static_cast<unsigned char *>(calloc(uiBytes, 1));
    // On failure the size stays at the 0 set by freeBuffer, matching the null pointer.
    if (*ppucBuffer != nullptr)
        *puiBytes = uiBytes;
}

/* The four data buffers share g_usPreviousSize. Returns 1 when the buffer was kept. */
static int dataBuffer(unsigned char **ppucBuffer, uint32_t *puiBytes, unsigned short usSize)
{
    const uint32_t uiBytes = bitBufferBytes(usSize);

    if (*ppucBuffer != nullptr && usSize == g_usPreviousSize) {
        /* Kept after a MAXSIZE change: grow it, keeping its content. */
        if (*puiBytes < uiBytes) {
            unsigned char *pucGrown = static_cast<unsigned char *>(realloc(*ppucBuffer, uiBytes));
            if (pucGrown == nullptr) {
                // A failed realloc leaves the old block allocated, so it is released here.
                freeBuffer(ppucBuffer, puiBytes);
                return 1;
            }
            // realloc does not clear what it adds; only the bytes past the old size are zeroed.
            memset(pucGrown + *puiBytes, 0, uiBytes - *puiBytes);
            *ppucBuffer = pucGrown;
            *puiBytes = uiBytes;
        }
        return 1;
    }
    newBuffer(ppucBuffer, puiBytes, uiBytes);
    g_usPreviousSize = usSize;
    return 0;
}

void scanPlayMakeBuffer(signed char cTarget, unsigned short usSize)
{
    // The cast undoes the sign: a code above 0x7F is negative as a signed char and would match no
    // case.
    switch (static_cast<unsigned char>(cTarget)) {
    case HIR:
        newBuffer(&g_pucHIRData, &s_uiHIRBytes, bitBufferBytes(usSize));
        break;
    case TIR:
        newBuffer(&g_pucTIRData, &s_uiTIRBytes, bitBufferBytes(usSize));
        break;
    case HDR:
        newBuffer(&g_pucHDRData, &s_uiHDRBytes, bitBufferBytes(usSize));
        break;
    case TDR:
        newBuffer(&g_pucTDRData, &s_uiTDRBytes, bitBufferBytes(usSize));
        break;
    case TDI:
    case TDI_ALIAS:
        // A newly made TDI buffer has already updated g_usPreviousSize, so the second call sees an
        // equal size and keeps an existing TDO buffer. Going from 32 to 64 bits, TDI is replaced
        // by 10 cleared bytes while TDO grows from 6 to 10 and keeps its content. If TDI itself
        // was kept, TDO is not touched.
        if (dataBuffer(&g_pucInData, &g_uiInBytes, usSize))
            return;
        /* The first TDI field also makes the TDO buffer. */
        dataBuffer(&g_pucOutData, &g_uiOutBytes, usSize);
        break;
    case TDO:
    case REUSETDO:
        dataBuffer(&g_pucOutData, &g_uiOutBytes, usSize);
        break;
    case MASK:
        dataBuffer(&g_pucOutMaskData, &g_uiMaskBytes, usSize);
        break;
    case DMASK:
        dataBuffer(&g_pucOutDMaskData, &g_uiDMaskBytes, usSize);
        break;
    case HEAP:
        // Here usSize counts bytes, not bits: 65535 gives 65537 bytes.
        newBuffer(&g_pucHeapMemory, &s_uiHeapBytes, static_cast<uint32_t>(usSize) + 2u);
        /* The spare bytes read as the end-of-data value. */
        if (g_pucHeapMemory != nullptr)
            memset(g_pucHeapMemory + usSize, 0xFF, 2);
        break;
    case LCOUNT_BUFFER:
        newBuffer(&g_pucIntelBuffer, &s_uiIntelBytes, static_cast<uint32_t>(usSize) + 2u);
        break;
    case LVDS:
        free(g_pLVDSList);
        // At least one entry is requested, because calloc may return null for zero and
        // scanPlayProcessLVDS would take an empty list for a failure.
        g_pLVDSList = static_cast<struct LVDSPair *>(calloc(usSize == 0 ? 1 : usSize, sizeof(struct LVDSPair)));
        s_uiLVDSCount = g_pLVDSList != nullptr ? usSize : 0;
        break;
    default:
        break;
    }
}

void scanPlayFreeMem(void)
{
    // Can be repeated, since free ignores null. g_usPreviousSize stays as it was, but a null
    // pointer forces a new buffer even for an equal size.
    freeBuffer(&g_pucHeapMemory, &s_uiHeapBytes);
    freeBuffer(&g_pucOutMaskData, &g_uiMaskBytes);
    freeBuffer(&g_pucInData, &g_uiInBytes);
    freeBuffer(&g_pucOutData, &g_uiOutBytes);
    freeBuffer(&g_pucHIRData, &s_uiHIRBytes);
    freeBuffer(&g_pucTIRData, &s_uiTIRBytes);
    freeBuffer(&g_pucHDRData, &s_uiHDRBytes);
    freeBuffer(&g_pucTDRData, &s_uiTDRBytes);
    freeBuffer(&g_pucOutDMaskData, &g_uiDMaskBytes);
    freeBuffer(&g_pucIntelBuffer, &s_uiIntelBytes);
    free(g_pLVDSList);
    g_pLVDSList = nullptr;
    s_uiLVDSCount = 0;
}

uint32_t scanPlayOtherBufferBytes(signed char cTarget)
{
    switch (static_cast<unsigned char>(cTarget)) {
    case HIR: return s_uiHIRBytes;
    case TIR: return s_uiTIRBytes;
    case HDR: return s_uiHDRBytes;
    case TDR: return s_uiTDRBytes;
    case HEAP: return s_uiHeapBytes;
    case LCOUNT_BUFFER: return s_uiIntelBytes;
    // This one is a number of pairs, not of bytes.
    case LVDS: return s_uiLVDSCount;
    default: return 0;
    }
}
