// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_BYTECODE_CODEC_H
#define QXB_BYTECODE_CODEC_H

#include <cstddef>
#include <cstdint>
#include <optional>

#include "bytecode/bytecode.h"

namespace qxb::bytecode {

// The compression schemes of a data field in a COMPRESSED file. The scheme byte comes
// first; `fill` and `period` are the parameters that the canonical encoding needs.
enum class SchemeKind { plain, rle00, rleff, bitmap, nibble };

struct Scheme {
    SchemeKind kind = SchemeKind::plain;
    std::uint8_t fill = 0;    // bitmap: the byte that a 0 flag stands for
    std::uint8_t period = 0;  // nibble: 3 to 254 nibbles
};

inline constexpr std::uint8_t kMinPeriod = 3;
inline constexpr std::uint8_t kMaxPeriod = 254;

std::uint8_t scheme_byte(const Scheme &scheme);

// The scheme that a scheme byte selects; a bitmap's fill is not known from the byte.
Scheme scheme_of_byte(std::uint8_t byte);

// True when the scheme reproduces `field` exactly (only a nibble period can fail).
bool can_encode(const Scheme &scheme, const Bytes &field);

// The data that follows the scheme byte, in the one canonical form: maximal runs with
// shortest numbers, no literal equal to the fill byte and zero padding bits in a bitmap,
// zero unused nibbles in a pattern. Requires can_encode.
Bytes encode_payload(const Scheme &scheme, const Bytes &field);
// The same payload, appended to `out`.
void append_payload(const Scheme &scheme, const Bytes &field, Bytes &out);

// The shortest scheme for the field, with plain winning ties; never longer than plain.
// `avoid_heap_marker` leaves out the nibble period 0x55, which a repeat body reads as the
// heap-to-file marker.
Scheme best_scheme(const Bytes &field, bool avoid_heap_marker);

// The most frequent byte (the lowest of equals), the best fill for a bitmap.
std::uint8_t best_fill(const Bytes &field);

// The shortest nibble period that reproduces the field, if any.
std::optional<std::uint8_t> best_period(const Bytes &field, bool avoid_heap_marker);

struct DecodedField {
    enum class Status { ok, truncated };
    Status status = Status::ok;
    Bytes field;               // field_size bytes when ok
    std::size_t consumed = 0;  // payload bytes read when ok; the faulty position otherwise
};

// Expands the payload after a scheme byte into a field of field_size bytes, the way the
// player does: runs longer than the field are cut, a nibble pattern fills only whole
// repetitions, bits past the last bitmap entry are ignored.
DecodedField decode_payload(std::uint8_t scheme_byte, std::size_t field_size, const std::uint8_t *data,
                            std::size_t available);

}  // namespace qxb::bytecode

#endif
