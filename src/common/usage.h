// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_COMMON_USAGE_H
#define QXB_COMMON_USAGE_H

#include <iostream>
#include <string>

namespace qxb {

// A usage error of a tool: one line on standard error, the program's name first, and
// status 2 (a failure of the work itself is status 1).
inline int usage_error(const char *program, const std::string &message)
{
    std::cerr << program << ": " << message << " (see --help)\n";
    return 2;
}

}  // namespace qxb

#endif
