// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_BYTECODE_LEXER_H
#define QXB_BYTECODE_LEXER_H

#include <string>
#include <string_view>
#include <vector>

#include "bytecode/source.h"

namespace qxb::bytecode {

enum class TokenKind { word, number, string, tagged, open_paren, close_paren, open_brace, close_brace };

struct Token {
    TokenKind kind = TokenKind::word;
    SourcePos pos;
    std::string text;  // word and number as written, string decoded, tagged: what follows the ':'
    std::string tag;   // tagged: wire, enc, file or code, lower case
    int width = 0;     // number: the encoding width written after ':', 0 if none
};

struct SourceLine {
    std::vector<Token> tokens;
    SourcePos end;  // just past the last character of the line
};

// Splits the text form into lines of tokens. Comments (from '#' to the end of the line)
// and a leading offset label ("0x001A:", as the disassembler prints) are dropped, and so
// are lines that hold nothing else.
class Lexer {
public:
    explicit Lexer(std::string_view source) : source_(source) {}

    // Throws SourceError on a malformed token.
    std::vector<SourceLine> lines();

    // The place just past the last line, for faults found at the end of the text.
    SourcePos end() const { return end_; }

private:
    std::string_view source_;
    SourcePos end_;
};

}  // namespace qxb::bytecode

#endif
