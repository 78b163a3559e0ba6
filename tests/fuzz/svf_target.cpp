// SPDX-License-Identifier: Apache-2.0
// The SVF compiler as svf2qxb runs it, on text held in memory. A file it refuses must be
// refused with a fault at a place in the file; a file it takes must be taken in the text
// form too, come out the same in both (the text form assembles to the very bytes of the
// binary one) and be one the player can read to its end.
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "bytecode/assembler.h"
#include "bytecode/disassembler.h"
#include "svf/svf2qxb.h"
#include "targets.h"

namespace qxb::fuzz {

namespace {

struct Outcome {
    std::string bytes;
    std::optional<bytecode::SourceError> error;
    std::string thrown;  // anything but a SourceError
};

Outcome compile(std::string_view svf, bool text)
{
    Outcome outcome;
    try {
        outcome.bytes = svf::compile_string(svf, svf::Options{true, text, {}});
    } catch (const bytecode::SourceError &e) {
        outcome.error = e;
    } catch (const std::exception &e) {
        outcome.thrown = e.what();
    }
    return outcome;
}

std::string at(const bytecode::SourceError &e)
{
    return std::to_string(e.pos().line) + ":" + std::to_string(e.pos().column) + ": " + e.what();
}

}  // namespace

std::string check_svf(const uint8_t *data, size_t size)
{
    const std::string_view svf(reinterpret_cast<const char *>(data), size);
    const Outcome binary = compile(svf, false);
    if (!binary.thrown.empty())
        return "svf2qxb threw something other than a fault of the file: " + binary.thrown;
    if (binary.error) {
        if (binary.error->pos().line < 1 || binary.error->pos().column < 1)
            return "a fault at no place in the file: " + at(*binary.error);
        return "";
    }
    const Outcome text = compile(svf, true);
    if (!text.thrown.empty())
        return "svf2qxb --text threw something other than a fault of the file: " + text.thrown;
    if (text.error)
        return "refused only in the text form: " + at(*text.error);

    const bytecode::Bytes file(binary.bytes.begin(), binary.bytes.end());
    const bytecode::AssemblyResult assembled = bytecode::assemble(text.bytes);
    if (assembled.error) {
        return "the text form does not assemble: " + std::to_string(assembled.error->pos.line) + ":" +
               std::to_string(assembled.error->pos.column) + ": " + assembled.error->message;
    }
    if (assembled.bytes != file)
        return "the text form assembles to other bytes than the binary form";
    const bytecode::Listing listing = bytecode::disassemble(file);
    if (listing.fault) {
        return "the player cannot read the file at " + bytecode::format_offset(listing.fault->offset) + ": " +
               listing.fault->message;
    }
    return "";
}

}  // namespace qxb::fuzz
