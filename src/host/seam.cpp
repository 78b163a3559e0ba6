/*
 * Answers the player's register accesses, delays and identity lookups from one shared Seam. A
 * SeamBinding installs the bus, clock and identity for a run; each access is then counted and
 * passed to that bus. With no bus bound, reads give 0 and writes are dropped.
 */
#include "host/seam.h"

#include <string>

#include "gpio/gpio.h"
#include "host/amiga_standin.h"
#include "host/port_error.h"

namespace qxb::host {

namespace {
// Constant-initialised, so in_be32 and out_be32 reach it without a guard per access.
Seam the_seam;
}  // namespace

Seam &seam() { return the_seam; }

// saved_ copies the old seam before the body overwrites it, so bindings can nest if destroyed in
// reverse order. access_limit is left as it was, so a limit set beforehand holds for this run.
SeamBinding::SeamBinding(Bus &bus, Clock &clock, std::optional<uint32_t> machine_id) : saved_(seam())
{
    Seam &s = seam();
    s.bus = &bus;
    s.clock = &clock;
    s.accesses = 0;
    s.machine_id = machine_id;
    s.run_summarised = false;
}

SeamBinding::~SeamBinding() { seam() = saved_; }

}  // namespace qxb::host

using qxb::host::seam;

static uint32_t register_address(const volatile uint32_t *addr)
{
    // The pointer is just a number here and is not dereferenced; register addresses such as
    // 0xEF600B00 fit in 32 bits.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(addr));
}

static void count_access(qxb::host::Seam &s)
{
    // Counting comes before the bus call: with a limit of 3, two accesses go through and the third
    // throws. The count is at least 1 when compared, so a limit of 0 does not stop a run.
    if (++s.accesses == s.access_limit)
        throw qxb::host::PortError("the run reached its limit of " + std::to_string(s.access_limit) +
                                   " register accesses");
}

uint32_t in_be32(const volatile uint32_t *addr)
{
    auto &s = seam();
    count_access(s);
    return s.bus != nullptr ? s.bus->read32(register_address(addr)) : 0u;
}

void out_be32(volatile uint32_t *addr, int val)
{
    auto &s = seam();
    count_access(s);
    if (s.bus != nullptr)
        s.bus->write32(register_address(addr), static_cast<uint32_t>(val));
}

// Handles that only say "present"; the board check never looks inside them.
static ::Library *standin_library()
{
    static char token;
    return reinterpret_cast<::Library *>(&token);
}

static ::Interface *standin_interface()
{
    static char token;
    return reinterpret_cast<::Interface *>(&token);
}

struct Library *OpenLibrary(const char *, uint32_t)
{
    return seam().machine_id.has_value() ? standin_library() : nullptr;
}

struct Interface *GetInterface(struct Library *library, const char *, uint32_t, void *)
{
    return library != nullptr ? standin_interface() : nullptr;
}

void GetMachineInfoTags(struct Interface *, uint32_t tag, uint32_t *data, uint32_t)
{
    // In every other case *data keeps what the caller put there.
    if (tag == GMIT_Machine && data != nullptr && seam().machine_id.has_value())
        *data = *seam().machine_id;
}

void MicroDelay(uint32_t microseconds)
{
    if (seam().clock != nullptr) {
        seam().clock->wait_us(microseconds);
        return;
    }
    // With no clock bound the delay still holds, in real time.
    qxb::host::RealClock clock;
    clock.wait_us(microseconds);
}

void platform_end_of_run(void) { seam().run_summarised = true; }
