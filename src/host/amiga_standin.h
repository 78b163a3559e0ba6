#ifndef QXB_AMIGA_STANDIN_H
#define QXB_AMIGA_STANDIN_H

#include <cstdint>

/* Stand-ins for the few operating-system services the player calls on its board:
 * exec's library and interface lookup, the machine identity of expansion.library
 * and timer.device's microsecond delay. The host port answers them. */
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

/* Called by the player once its run summary is printed, just before it ends. */
void platform_end_of_run(void);

#endif
