// SPDX-License-Identifier: Apache-2.0
#include "bytecode/file_io.h"

#include "common/input_file.h"

namespace qxb::bytecode {

// Reads a whole file through InputFile, up to kMaxFileBytes, and on failure cuts a leading "path:
// " from the error, which would otherwise name the file twice.
std::optional<Bytes> read_file(const std::string &path, std::string &error)
{
    const std::optional<InputFile> file = InputFile::open(path, error);
    std::optional<Bytes> bytes = file ? file->read_all(kMaxFileBytes, error) : std::nullopt;
    // The callers name the file themselves.
    if (!bytes && error.compare(0, path.size() + 2, path + ": ") == 0)
        error.erase(0, path.size() + 2);
    return bytes;
}

}  // namespace qxb::bytecode
