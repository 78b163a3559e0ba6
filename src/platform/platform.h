// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_PLATFORM_H
#define QXB_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

/* Everything the player calls below itself: the register accesses of the GPIO driver,
 * the few operating-system services of its board (exec's library and interface lookup,
 * the machine identity of expansion.library, timer.device's microsecond delay) and the
 * console. The port the program is linked with answers them. */

/* The bus under the driver's register accesses: a pair of functions that the port installs
 * for its kind of board before the player's first access, and changes only between runs. */
struct platform_bus_ops {
    uint32_t (*read)(uint32_t address);
    void (*write)(uint32_t address, uint32_t value);
};
/* Never null: with no board bound, reads give 0 and writes are dropped. */
extern struct platform_bus_ops platform_bus;

/* Strictly ordered register accesses; every access of the driver goes through them, each
 * one call through the installed pair. */
inline uint32_t in_be32(const volatile uint32_t *addr)
{
    return platform_bus.read(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(addr)));
}

inline void out_be32(volatile uint32_t *addr, int val)
{
    platform_bus.write(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(addr)), static_cast<uint32_t>(val));
}

struct Library;
struct Interface;

constexpr uint32_t GMIT_Machine = 0x80000001u;
constexpr uint32_t TAG_DONE = 0;

extern struct Library *ExpansionBase;
extern struct Interface *IExpansion;

/* Null when the library is not there (no board identity can be read). */
struct Library *OpenLibrary(const char *name, uint32_t version);
struct Interface *GetInterface(struct Library *library, const char *name, uint32_t version, void *tags);
/* One tag item and the end of the list; the item's data receives the value. */
void GetMachineInfoTags(struct Interface *iface, uint32_t tag, uint32_t *data, uint32_t end);

/* Returns no earlier than the given number of microseconds. */
void MicroDelay(uint32_t microseconds);

/* Opens a byte-code file as fopen(name, "rb") does, without ever waiting: null where the
 * name cannot be opened. A name that is not a regular file (a directory, a FIFO, a device)
 * opens as an empty file, so the player refuses it as it refuses any file without a
 * version string: wrong file type. */
FILE *platform_open_file(const char *name);

/* Writes text to the console (standard output). */
void platform_console_write(const char *text, size_t length);

/* Non-zero once the board has failed under the player (a link that went away): from then
 * on the console is silent and the player's byte source ends, so the run stops through
 * its own failure path and the program reports the fault. The byte source asks for every
 * byte, so the port keeps the answer in a flag that is read in place; a byte, which is
 * tested in one step. */
extern uint8_t platform_board_failure;
inline int platform_board_failed(void)
{
    return platform_board_failure;
}

/* Non-zero where the board answers reads of TDO late (a link with latency): a read of the
 * input register then gives TDO's bit as a placeholder, and the true bits of a field come
 * when the player asks for them, once the field's pulses are out. Set with platform_bus. */
extern uint8_t platform_reads_late;
/* The TDO bits of the last uiBits reads of the input register, as the board answers them
 * late: into pucSamples, in the order of the wire (bit i is bit 7 - i % 8 of byte i / 8). */
void platform_board_answer(unsigned char *pucSamples, uint32_t uiBits);
/* A field's samples made good: nothing where the board's reads were real as they were made. */
inline void platform_board_samples(unsigned char *pucSamples, uint32_t uiBits)
{
    if (platform_reads_late)
        platform_board_answer(pucSamples, uiBits);
}

/* Returns once the board has carried out everything the player asked of it so far. The
 * player calls it at the end of every file and before its run summary, so that a board
 * that has gone away (platform_board_failed) is known before any result is shown. */
void platform_board_sync(void);

/* Called by the player once its run summary is printed, just before it ends. */
void platform_end_of_run(void);

#endif
