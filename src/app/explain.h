// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_APP_EXPLAIN_H
#define QXB_APP_EXPLAIN_H

#include <string>

#include "port/port.h"

namespace qxb::app {

// Makes the next run keep what a report needs: the player notes its commands and a failed
// compare, the port keeps the TDO samples.
void arm_explain(port::Port &port);

// After the run: the report on its failure, or nothing when `result` (the player's result
// code) is not a failure of a file.
std::string explain_report(int result, const port::Port &port);

}  // namespace qxb::app

#endif
