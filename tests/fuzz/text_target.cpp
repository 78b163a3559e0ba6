// SPDX-License-Identifier: Apache-2.0
// qxbasm's parser and encoder on text held in memory. A fault must name a place in the
// text; a file it writes that the disassembler reads to its end must come back from the
// disassembly as the very same bytes.
#include <algorithm>
#include <exception>
#include <string>
#include <string_view>

#include "bytecode/assembler.h"
#include "bytecode/disassembler.h"
#include "targets.h"

namespace qxb::fuzz {

namespace {

std::string at(const bytecode::AssemblyError &e)
{
    return std::to_string(e.pos.line) + ":" + std::to_string(e.pos.column) + ": " + e.message;
}

}  // namespace

std::string check_text_form(const uint8_t *data, size_t size)
{
    const std::string_view source(reinterpret_cast<const char *>(data), size);
    bytecode::AssemblyResult result;
    try {
        result = bytecode::assemble(source);
    } catch (const std::exception &e) {
        return std::string("qxbasm threw something other than a fault of the text: ") + e.what();
    }
    if (result.error) {
        // Lines are counted from 1; the place just past the last line is the end.
        const long lines = 1 + std::count(source.begin(), source.end(), '\n');
        if (result.error->pos.line < 1 || result.error->pos.line > lines + 1 || result.error->pos.column < 1)
            return "a fault at no place in the text: " + at(*result.error);
        if (result.error->message.empty() || result.error->message.find('\n') != std::string::npos)
            return "a fault message that is not one line: " + at(*result.error);
        if (!result.bytes.empty())
            return "a fault with bytes written: " + at(*result.error);
        return "";
    }

    const bytecode::Listing listing = bytecode::disassemble(result.bytes);
    if (listing.fault)
        return "";  // raw bytes, a wrong HEAP: the text form may write what the player refuses
    const std::string again_text = bytecode::render(listing);
    const bytecode::AssemblyResult again = bytecode::assemble(again_text);
    if (again.error)
        return "the disassembly does not assemble: " + at(*again.error);
    if (again.bytes != result.bytes)
        return "the disassembly assembles to other bytes";
    return "";
}

}  // namespace qxb::fuzz
