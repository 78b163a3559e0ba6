// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_BYTECODE_ASSEMBLER_H
#define QXB_BYTECODE_ASSEMBLER_H

#include <optional>
#include <string>
#include <string_view>

#include "bytecode/bytecode.h"
#include "bytecode/source.h"

namespace qxb::bytecode {

struct AssemblyError {
    SourcePos pos;
    std::string message;
};

struct AssemblyResult {
    Bytes bytes;  // the whole file; empty on error
    std::optional<AssemblyError> error;
};

// The text form to the bytes of a QXB file.
AssemblyResult assemble(std::string_view source);

}  // namespace qxb::bytecode

#endif
