// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_BYTECODE_FIELD_VALUE_H
#define QXB_BYTECODE_FIELD_VALUE_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "bytecode/bytecode.h"

namespace qxb::bytecode {

// Bytes that a field of this many bits occupies in wire order.
std::size_t field_bytes(std::size_t bits);

// A register value as SVF writes it (hexadecimal digits, the least significant bit is the
// first bit shifted) turned into wire order. Empty when the value needs more than `bits`
// bits. `digits` holds hexadecimal digits only.
std::optional<Bytes> wire_from_value(std::string_view digits, std::size_t bits);

// The value of a wire-order field as ceil(bits / 4) upper-case hexadecimal digits
// ("0" for an empty field). Bits past `bits` (padding of the last byte) are not shown.
std::string value_from_wire(const Bytes &wire, std::size_t bits);

// True when a bit past `bits` in the last byte is set: the value form cannot show it.
bool has_padding_bits(const Bytes &wire, std::size_t bits);

// Bytes as upper-case hexadecimal digit pairs, and back (empty on an odd count or a
// non-hexadecimal digit).
std::string hex_string(const Bytes &bytes);
std::optional<Bytes> bytes_from_hex(std::string_view digits);

}  // namespace qxb::bytecode

#endif
