// SPDX-License-Identifier: Apache-2.0
#include "bytecode/crc.h"

#include <array>

#include "scanplay_ui/scanplay_ui.h"

namespace qxb::bytecode {
namespace {

// The player's step is linear in the CRC and the byte, so a byte of it is the XOR of
// three lookups, each filled by the player's own routine: the tools and the player still
// cannot disagree, and a byte costs a few loads instead of two nibble steps in a chain.
struct ByteSteps {
    std::array<std::uint16_t, 256> low{};   // the step of a CRC with only its low byte, and byte 0
    std::array<std::uint16_t, 256> high{};  // the same for the high byte
    std::array<std::uint16_t, 256> data{};  // the step of CRC 0 with this byte

    ByteSteps()
    {
        for (unsigned v = 0; v < 256; ++v) {
            low[v] = scanPlayNextCRC(static_cast<std::uint16_t>(v), 0);
            high[v] = scanPlayNextCRC(static_cast<std::uint16_t>(v << 8), 0);
            data[v] = scanPlayNextCRC(0, static_cast<unsigned char>(v));
        }
    }
};

}  // namespace

std::uint16_t file_crc_update(std::uint16_t crc, const std::uint8_t *data, std::size_t size)
{
    static const ByteSteps steps;
    for (std::size_t i = 0; i < size; ++i)
        crc = static_cast<std::uint16_t>(steps.low[crc & 0xFFu] ^ steps.high[crc >> 8] ^ steps.data[data[i]]);
    return crc;
}

std::uint16_t file_crc(const std::uint8_t *data, std::size_t size)
{
    return file_crc_update(0, data, size);
}

}  // namespace qxb::bytecode
