// SPDX-License-Identifier: Apache-2.0
#include "bytecode/crc.h"

#include "scanplay_ui/scanplay_ui.h"

namespace qxb::bytecode {

std::uint16_t file_crc_update(std::uint16_t crc, const std::uint8_t *data, std::size_t size)
{
    // The routine works on the player's register; leave it as the player had it.
    const std::uint16_t saved = g_usCalculatedCRC;
    g_usCalculatedCRC = crc;
    for (std::size_t i = 0; i < size; ++i)
        scanPlayCalculateCRC32(data[i]);
    const std::uint16_t result = g_usCalculatedCRC;
    g_usCalculatedCRC = saved;
    return result;
}

std::uint16_t file_crc(const std::uint8_t *data, std::size_t size)
{
    return file_crc_update(0, data, size);
}

}  // namespace qxb::bytecode
