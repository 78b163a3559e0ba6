// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_FUZZ_PLAYER_TARGET_H
#define QXB_FUZZ_PLAYER_TARGET_H

#include <cstddef>
#include <cstdint>

namespace qxb::fuzz {

// Register accesses after which a run is cut off as a port fault (status 3): a tenth of a
// second on the sanitizer build, 400 times what the longest example needs.
constexpr uint64_t kAccessLimit = 1000000;

// Plays the bytes as the one file of a command line, `qxb file.qxb`, on the virtual board,
// with the player as freshly loaded. Returns the exit status.
int play_as_file(const uint8_t *data, size_t size);

// The statuses the README documents.
bool is_documented_status(int status);

}  // namespace qxb::fuzz

#endif
