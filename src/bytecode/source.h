// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_BYTECODE_SOURCE_H
#define QXB_BYTECODE_SOURCE_H

#include <stdexcept>
#include <string>

namespace qxb::bytecode {

// A place in the text form, both counted from 1.
struct SourcePos {
    int line = 1;
    int column = 1;
};

// A fault in the text form; the assembler's stages throw it and assemble() returns it.
class SourceError : public std::runtime_error {
public:
    SourceError(SourcePos pos, const std::string &message) : std::runtime_error(message), pos_(pos) {}
    SourcePos pos() const { return pos_; }

private:
    SourcePos pos_;
};

}  // namespace qxb::bytecode

#endif
