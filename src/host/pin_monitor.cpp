/*
 * Hands the stored levels to the trace with the current time; update() has already checked trace_
 * for null.
 */
#include "host/pin_monitor.h"

#include "host/vcd_trace.h"

namespace qxb::host {

void PinMonitor::record()
{
    trace_->record(clock_.now_ns(), levels_.tck, levels_.tms, levels_.tdi, levels_.tdo);
}

}  // namespace qxb::host
