// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_APP_EXPLAIN_H
#define QXB_APP_EXPLAIN_H

#include <optional>
#include <string>

#include "port/port.h"
#include "report/run_report.h"

namespace qxb::app {

// Makes the next run keep what a report needs: the player notes its commands and a failed
// compare, the port keeps the TDO samples.
void arm_explain(port::Port &port);

// What is told of a run's failure: its facts, with --explain's text of them in `explain`,
// for the reports; and that text, which stands also where the facts could not be made.
struct Explanation {
    std::optional<report::Failure> facts;
    std::string text;
};

// After the run: the failure that `result` (the player's result code) is, or nothing (an
// empty text) when it is not a failure of a file. `reporting`: the facts are for --report
// files too, which show the SVF statement's text.
Explanation explain_run(int result, const port::Port &port, bool reporting);

}  // namespace qxb::app

#endif
