// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_APP_DRY_RUN_H
#define QXB_APP_DRY_RUN_H

#include <cstdint>
#include <string>

#include "app/options.h"
#include "port/port.h"
#include "sim/answering_lines.h"
#include "scanplay_core/watch.h"

namespace qxb::app {

// A dry run on the virtual board (a USERCODE check answered as a device that does not hold
// the design yet, so that the file goes on and programs, or as one that does): while it lives, the player tells the
// chain's lines of every read, and they answer its compares as the file expects; every scan and compare is counted for
// the report.
class DryRun {
public:
    DryRun(sim::AnsweringLines &lines, DryRunAnswer mode);
    ~DryRun();
    DryRun(const DryRun &) = delete;
    DryRun &operator=(const DryRun &) = delete;

    // The block after the run's summary.
    std::string report(const port::PortStats &stats, uint64_t tck_hz) const;

private:
    struct ScanKind {
        uint64_t count = 0;
        uint64_t longest = 0;
        uint64_t bits = 0;
    };

    static void on_read(const WatchRead *read);
    static void on_shift(unsigned char code, unsigned short bits);

    sim::AnsweringLines &lines_;
    DryRunAnswer mode_;
    ScanKind ir_;
    ScanKind dr_;
    uint64_t compares_ = 0;
    uint64_t compared_bits_ = 0;
    uint64_t usercode_checks_ = 0;
    uint64_t saves_ = 0;
};

}  // namespace qxb::app

#endif
