// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_BYTECODE_FILE_IO_H
#define QXB_BYTECODE_FILE_IO_H

#include <cstdint>
#include <optional>
#include <string>

#include "bytecode/bytecode.h"

namespace qxb::bytecode {

// The most that qxbasm and qxbdis read: far above any program a board holds, and a bound
// on what a file that never ends (or a wrong name) can make them take.
constexpr std::uint64_t kMaxFileBytes = 256u * 1024 * 1024;

// The whole of a regular file of at most kMaxFileBytes, or nothing with the reason in
// `error`. A FIFO, a device or a directory is refused without waiting on it.
std::optional<Bytes> read_file(const std::string &path, std::string &error);

}  // namespace qxb::bytecode

#endif
