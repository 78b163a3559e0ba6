// SPDX-License-Identifier: Apache-2.0
#include "bytecode/assembler.h"

#include "bytecode/encoder.h"
#include "bytecode/lexer.h"
#include "bytecode/parser.h"

namespace qxb::bytecode {

AssemblyResult assemble(std::string_view source)
{
    AssemblyResult result;
    try {
        Lexer lexer(source);
        std::vector<SourceLine> lines = lexer.lines();
        const Program program = Parser(std::move(lines), lexer.end()).run();
        result.bytes = Encoder(program).run();
    } catch (const SourceError &e) {
        // Only a SourceError becomes a result; any other exception passes on to the caller.
        // Whichever stage throws, an error leaves the bytes empty, so a caller cannot take part of
        // a file for a whole one.
        result.bytes.clear();
        result.error = AssemblyError{e.pos(), e.what()};
    }
    return result;
}

}  // namespace qxb::bytecode
