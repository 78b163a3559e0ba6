// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_COMMON_HEX_H
#define QXB_COMMON_HEX_H

namespace qxb {

// The value of one hexadecimal digit of either case, or -1 for any other character.
constexpr int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace qxb

#endif
