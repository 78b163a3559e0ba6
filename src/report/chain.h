// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_REPORT_CHAIN_H
#define QXB_REPORT_CHAIN_H

#include <vector>

#include "report/run_report.h"
#include "sim/chain_config.h"

namespace qxb::report {

// The devices of a simulated chain as a report lists them: name, IR length and the IDCODE
// that Test-Logic-Reset selects.
std::vector<ChainDevice> describe_chain(const sim::ChainConfig &config);

}  // namespace qxb::report

#endif
