#ifndef QXB_HOST_SEAM_H
#define QXB_HOST_SEAM_H

#include <cstdint>
#include <optional>

#include "host/bus.h"
#include "host/clock.h"

namespace qxb::host {

// The one place where the player meets the port: chosen once at start, never bypassed.
struct Seam {
    Bus *bus = nullptr;
    Clock *clock = nullptr;
    uint64_t accesses = 0;
    // The access at which the run is ended as a port fault (0: never). A file may ask for
    // billions of pulses; the fuzz target and the sweep set it to bound every run.
    uint64_t access_limit = 0;
    // The board identity the board check reads; empty where none can be read.
    std::optional<uint32_t> machine_id;
    bool run_summarised = false;
};

Seam &seam();

// Installs a bus and a clock for its lifetime, then restores what was there.
class SeamBinding {
public:
    SeamBinding(Bus &bus, Clock &clock, std::optional<uint32_t> machine_id);
    ~SeamBinding();
    SeamBinding(const SeamBinding &) = delete;
    SeamBinding &operator=(const SeamBinding &) = delete;

private:
    Seam saved_;
};

}  // namespace qxb::host

#endif
