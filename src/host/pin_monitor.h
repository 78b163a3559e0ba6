#ifndef QXB_HOST_PIN_MONITOR_H
#define QXB_HOST_PIN_MONITOR_H

#include <cstdint>

#include "host/clock.h"

namespace qxb::host {

class VcdTrace;

// Levels of the four JTAG lines; a line that nothing drives reads 1 (pull-ups).
struct JtagLevels {
    bool tck = true;
    bool tms = true;
    bool tdi = true;
    bool tdo = true;
};

// Watches the lines of every port: counts TCK pulses and feeds the trace, if any.
class PinMonitor {
public:
    PinMonitor(const Clock &clock, VcdTrace *trace) : clock_(clock), trace_(trace) {}

    void update(const JtagLevels &levels)
    {
        if (levels.tck && !levels_.tck)
            ++tck_pulses_;
        levels_ = levels;
        if (trace_ != nullptr)
            record();
    }

    const JtagLevels &levels() const { return levels_; }
    uint64_t tck_pulses() const { return tck_pulses_; }

private:
    void record();

    const Clock &clock_;
    VcdTrace *trace_;
    JtagLevels levels_;
    uint64_t tck_pulses_ = 0;
};

}  // namespace qxb::host

#endif
