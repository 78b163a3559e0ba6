// SPDX-License-Identifier: Apache-2.0
#include "report/markup.h"

#include <cstdint>
#include <cstdio>

namespace qxb::report {

namespace {

// The length of the UTF-8 sequence at `i`, or 0 where the bytes there are not one.
std::size_t utf8_length(std::string_view text, std::size_t i)
{
    // Plain char may be signed, which would turn bytes from 0x80 up into negative numbers and
    // defeat the range tests below.
    const auto byte = [&](std::size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t b = byte(i);
    std::size_t n = 0;
    uint32_t code = 0;
    // 0xC0 and 0xC1 could only start overlong forms, so the range begins at 0xC2. Continuation
    // bytes and bytes above 0xF4 match no branch and return 0.
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        code = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        code = b & 0x0Fu;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        code = b & 0x07u;
    } else {
        return 0;
    }
    // The text ends inside the sequence.
    if (i + n > text.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0u) != 0x80u)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        code = (code << 6) | (byte(i + k) & 0x3Fu);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    if ((n == 3 && code < 0x800) || (n == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF)
        return 0;
    // U+FFFE and U+FFFF were turned away above as well, because XML 1.0 does not allow them as
    // characters.
    return n;
}

}  // namespace

std::string escaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<uint8_t>(text[i]);
        if (c >= 0x80) {
            const std::size_t n = utf8_length(text, i);
            if (n == 0) {
                out += "\xEF\xBF\xBD";
                // Moves past one byte only, so a good character after a broken lead byte survives:
                // C3 41 gives U+FFFD and then "A".
                ++i;
            } else {
                out.append(text.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        case '\t':
        case '\n':
        case '\r': out += static_cast<char>(c); break;
        default:
            if (c < 0x20 || c == 0x7F) {
                // Four characters such as "\x1B" and the terminator fit.
                char hex[8];
                snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(c));
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    return out;
}

}  // namespace qxb::report
