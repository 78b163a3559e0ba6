// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_REPORT_FAILURE_H
#define QXB_REPORT_FAILURE_H

#include <optional>
#include <string>

#include "port/port.h"
#include "report/run_report.h"

namespace qxb::report {

// After the run, from what the player noted for --explain (it must have been armed) and the
// port's samples: the facts of the failure that `result` (the player's result code) is, or
// nothing where it is none of a file. --explain's text and the reports are both made of
// them; `explain` is left for the caller's text. The SVF statement's text is read only
// where `statement` asks for it (a report shows it; a long line costs its size).
std::optional<Failure> failure_facts(int result, const port::Port &port, bool statement);

// The TDO levels the player sampled in its last `bits` reads, kept by the port, in the
// order of the wire.
Bits read_bits(const port::Port &port, std::size_t bits, bool &complete);

}  // namespace qxb::report

#endif
