// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_COMMON_DECIMAL_H
#define QXB_COMMON_DECIMAL_H

#include <cstdint>
#include <string>

namespace qxb {

// A number of a command line in decimal digits only, from `min` to `max`: no sign, no
// spaces, no base prefix, and no more digits than `max` has, so nothing wraps (strtoul
// would take all of those).
inline bool parse_decimal(const std::string &text, uint64_t min, uint64_t max, uint64_t &value)
{
    std::size_t digits = 1;
    for (uint64_t rest = max / 10; rest != 0; rest /= 10)
        ++digits;
    if (text.empty() || text.size() > digits)
        return false;
    uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + static_cast<uint64_t>(c - '0');
    }
    if (number < min || number > max)
        return false;
    value = number;
    return true;
}

}  // namespace qxb

#endif
