#ifndef QXB_TOOLS_FILE_IO_H
#define QXB_TOOLS_FILE_IO_H

#include <optional>
#include <string>

#include "bytecode/bytecode.h"

namespace qxb::bytecode {

// The whole file, or nothing with the reason in `error`.
std::optional<Bytes> read_file(const std::string &path, std::string &error);

// Writes a sibling temporary file and renames it over `path`, so that a failed write
// never leaves a partial output behind.
bool write_file_atomically(const std::string &path, const Bytes &bytes, std::string &error);

}  // namespace qxb::bytecode

#endif
