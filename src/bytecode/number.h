// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_BYTECODE_NUMBER_H
#define QXB_BYTECODE_NUMBER_H

#include <cstddef>
#include <cstdint>

#include "bytecode/bytecode.h"

namespace qxb::bytecode {

// Numbers of the opcode stream are unsigned LEB128 of one to five bytes, read by the
// player's rule: a fifth byte ends the number whatever its bit 7, and the player keeps the
// low 32 bits. All eight bits of a fifth byte are carried here (as value bits 28 to 35) so
// that every encoding the player reads can be written back exactly.
inline constexpr int kMaxNumberBytes = ::MAX_NUMBER_BYTES;
inline constexpr std::uint64_t kMaxNumberValue = 0xFFFFFFFFu;
inline constexpr int kMaxNumberBits = 7 * (kMaxNumberBytes - 1) + 8;

// Bytes of the shortest encoding of value (1 to 5).
int minimal_width(std::uint64_t value);

// True when value can be encoded in exactly width bytes (1 to 5).
bool fits_width(std::uint64_t value, int width);

// Appends value in width bytes, or in its shortest encoding when width is 0.
void append_number(Bytes &out, std::uint64_t value, int width = 0);

struct NumberRead {
    enum class Status { ok, truncated };
    Status status = Status::ok;
    std::uint64_t value = 0;
    int width = 0;  // bytes consumed when ok
};

NumberRead read_number(const std::uint8_t *data, std::size_t available);

inline std::uint16_t low16(std::uint64_t value)
{
    return static_cast<std::uint16_t>(value & 0xFFFFu);
}

}  // namespace qxb::bytecode

#endif
