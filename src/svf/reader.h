// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_SVF_READER_H
#define QXB_SVF_READER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bytecode/source.h"
#include "svf/value.h"

namespace qxb::svf {

using bytecode::SourceError;
using bytecode::SourcePos;

struct Token {
    enum class Kind { word, hex };
    Kind kind = Kind::word;
    // A word as written; of what stands in parentheses, without spaces, the first
    // kShownCharacters, for messages.
    std::string text;
    SourcePos pos;
    std::shared_ptr<const HexDigits> digits;  // in parentheses: the hexadecimal digits
    std::optional<SourcePos> not_hex;         // in parentheses: the first character that is no hex digit
    char not_hex_char = 0;

    static constexpr std::size_t kShownCharacters = 17;
};

struct Statement {
    std::vector<Token> tokens;  // the first is the command
    SourcePos pos;
    SourcePos end;  // of its ';'
};

// Reads SVF one statement at a time: statements end at ';', comments ('!' or '//') run to
// the end of the line, and a parenthesised hexadecimal value may run over many lines.
// Holds one statement, never the file; a value in its packed digits, or only counted
// when `keep_values` is false. Long values are read back through `reopen` where it is
// given (see HexDigits). Throws SourceError.
class StatementReader {
public:
    explicit StatementReader(std::istream &in, bool keep_values = true, InputOpener reopen = {},
                             std::size_t kept_chunks = HexDigits::kKeptChunks)
        : in_(in), keep_values_(keep_values),
          input_(reopen ? std::make_shared<InputDigits>(std::move(reopen)) : nullptr), kept_chunks_(kept_chunks)
    {
    }

    // False at the end of the input (only space and comments left).
    bool next(Statement &statement);

    // Bytes consumed so far, for a progress display.
    std::uint64_t consumed() const { return consumed_; }

private:
    int get();
    int peek();
    void skip_line();
    void read_hex(Token &token, bool keep);
    void read_word(Token &token);  // its first character just taken by get()
    std::shared_ptr<HexDigits> fresh_digits(bool keep);

    std::istream &in_;
    bool keep_values_;
    std::shared_ptr<InputDigits> input_;
    std::size_t kept_chunks_;
    std::vector<char> buffer_ = std::vector<char>(1 << 16);
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::uint64_t consumed_ = 0;
    SourcePos pos_;
    // Values made before, reused once nothing else holds them; few are held at a time
    // (the statement's and those a scan carries over).
    std::vector<std::shared_ptr<HexDigits>> made_;
    std::size_t next_made_ = 0;
};

}  // namespace qxb::svf

#endif
