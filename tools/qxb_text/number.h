#ifndef QXB_TOOLS_NUMBER_H
#define QXB_TOOLS_NUMBER_H

#include <cstddef>
#include <cstdint>

#include "qxb_text/bytecode.h"

namespace qxb::tools {

// Numbers of the opcode stream are unsigned LEB128 of one to five bytes. The player keeps
// 32 bits; bits 4 to 6 of a fifth byte are carried but ignored, so a five-byte encoding
// can hold up to 35 bits and still be read. Values here are kept to those 35 bits so that
// every readable encoding can be written back exactly.
inline constexpr int kMaxNumberBytes = 5;
inline constexpr std::uint64_t kMaxNumberValue = 0xFFFFFFFFu;

// Bytes of the shortest encoding of value (1 to 5).
int minimal_width(std::uint64_t value);

// True when value can be encoded in exactly width bytes (1 to 5).
bool fits_width(std::uint64_t value, int width);

// Appends value in width bytes, or in its shortest encoding when width is 0.
void append_number(Bytes& out, std::uint64_t value, int width = 0);

struct NumberRead {
  enum class Status { ok, truncated, too_long };
  Status status = Status::ok;
  std::uint64_t value = 0;
  int width = 0;  // bytes consumed when ok
};

NumberRead read_number(const std::uint8_t* data, std::size_t available);

inline std::uint16_t low16(std::uint64_t value) {
  return static_cast<std::uint16_t>(value & 0xFFFFu);
}

}  // namespace qxb::tools

#endif
