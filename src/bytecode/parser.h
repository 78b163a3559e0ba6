// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_BYTECODE_PARSER_H
#define QXB_BYTECODE_PARSER_H

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "bytecode/ast.h"
#include "bytecode/lexer.h"

namespace qxb::bytecode {

// Builds the program from the lines of the text form; checks the form of each line and
// the nesting of blocks, but not what the bytes will mean (that is the encoder's job).
class Parser {
public:
    Parser(std::vector<SourceLine> lines, SourcePos end) : lines_(std::move(lines)), end_(end) {}

    // Throws SourceError.
    Program run();

private:
    class Cursor;

    void parse_preamble(Program &program);
    std::vector<Statement> parse_block(bool top, SourcePos open, SourcePos *close);
    Statement parse_statement(Cursor &cursor);
    void parse_operands(Cursor &cursor, Statement &st);  // of a command that is no loop
    void parse_loop(Cursor &cursor, Statement &st);      // REPEAT or LCOUNT and its body
    std::pair<NumberArg, NumberArg> parse_pair(Cursor &cursor);
    Field parse_field(Cursor &cursor);
    Field parse_amble_field(Cursor &cursor, const OpcodeInfo &op);
    Field parse_item(Cursor &cursor);
    std::optional<SchemeArg> parse_scheme(Cursor &cursor);
    FieldData parse_data(Cursor &cursor);
    Iteration parse_iteration(Cursor &cursor);
    bool line_starts_with(std::string_view word) const;

    std::vector<SourceLine> lines_;
    SourcePos end_;
    std::size_t next_ = 0;
    int depth_ = 0;  // blocks open around the line being read
};

}  // namespace qxb::bytecode

#endif
