// SPDX-License-Identifier: Apache-2.0
#include "bytecode/listing_text.h"

#include <cstdio>

#include "bytecode/codec.h"
#include "bytecode/field_value.h"

namespace qxb::bytecode {
namespace {

// Turns decoded numbers, byte strings and field contents into listing text that parses back to the
// same bytes. The number, count and content helpers pick the short form when it carries
// everything, and otherwise add a width or fall back to wire bytes. compressed_text sits on top:
// it encodes the field again, compares the result with the payload and writes the content or the
// payload accordingly. No state is kept between calls.
std::string hex_number(std::uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// The fill byte can be left out because the enc: form already carries it as the first byte of the
// payload.
std::string scheme_text(const Scheme &scheme, bool with_fill)
{
    switch (scheme.kind) {
    case SchemeKind::plain:
        return "plain";
    case SchemeKind::rle00:
        return "rle00";
    case SchemeKind::rleff:
        return "rleff";
    case SchemeKind::bitmap:
        return with_fill ? "bitmap " + hex2(scheme.fill) : "bitmap";
    case SchemeKind::nibble:
        return "nibble " + std::to_string(scheme.period);
    }
    return "plain";
}

}  // namespace

std::string hex2(std::uint8_t byte)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(byte));
    return text;
}

std::string hex_crc(std::uint16_t crc)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(crc));
    return text;
}

std::string number_text(const NumberRead &n, bool hex)
{
    std::string text = hex ? hex_number(n.value) : std::to_string(n.value);
    // Above 32 bits the width is written even when it is the shortest one: 0x100000000 takes five
    // bytes and gets :5, since number_arg refuses it bare.
    if (n.width != minimal_width(n.value) || n.value > kMaxNumberValue)
        text += ":" + std::to_string(n.width);
    return text;
}

std::string explicit_count(const NumberRead &n)
{
    if (n.width == minimal_width(n.value) && n.value <= 0xFFFF)
        return "";
    return " " + number_text(n);
}

std::string quoted(const Bytes &bytes)
{
    std::string text = "\"";
    for (const std::uint8_t b : bytes) {
        switch (b) {
        case '"':
            text += "\\\"";
            break;
        case '\\':
            text += "\\\\";
            break;
        case '\n':
            text += "\\n";
            break;
        case '\r':
            text += "\\r";
            break;
        case '\t':
            text += "\\t";
            break;
        default:
            // Bytes from 0x7F up, and control bytes without a short escape, take two digits: 7
            // becomes \x07.
            if (b >= 0x20 && b < 0x7F) {
                text.push_back(static_cast<char>(b));
            } else {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(b));
                text += escape;
            }
        }
    }
    return text + "\"";
}

std::string content_text(const Bytes &field, std::size_t bits)
{
    if (has_padding_bits(field, bits))
        return "wire:" + hex_string(field);
    return "0x" + value_from_wire(field, bits);
}

std::string compressed_text(const std::string &name, std::uint8_t byte, const Bytes &field, const Bytes &payload,
                            std::size_t bits)
{
    Scheme scheme = scheme_of_byte(byte);
    if (scheme.kind == SchemeKind::bitmap)
        scheme.fill = payload.front();
    // can_encode is tested first, so encode_payload runs only for a scheme that accepts the field.
    if (can_encode(scheme, field) && encode_payload(scheme, field) == payload) {
        return name + "(" + scheme_text(scheme, true) + ") " + content_text(field, bits);
    }
    return name + "(" + scheme_text(scheme, false) + ") enc:" + hex_string(payload);
}

}  // namespace qxb::bytecode
