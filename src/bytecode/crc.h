// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_BYTECODE_CRC_H
#define QXB_BYTECODE_CRC_H

#include <cstddef>
#include <cstdint>

namespace qxb::bytecode {

// The file CRC over these bytes, computed by the player's own routine so that the tools
// and the player cannot disagree.
std::uint16_t file_crc(const std::uint8_t *data, std::size_t size);

// The same CRC carried on over more bytes, for a file written in pieces.
std::uint16_t file_crc_update(std::uint16_t crc, const std::uint8_t *data, std::size_t size);

}  // namespace qxb::bytecode

#endif
