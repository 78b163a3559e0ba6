// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_BYTECODE_DISASSEMBLER_H
#define QXB_BYTECODE_DISASSEMBLER_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "bytecode/bytecode.h"

namespace qxb::bytecode {

struct ListingLine {
    std::size_t offset = 0;  // of the first byte the line stands for
    int depth = 0;           // nesting in REPEAT and LCOUNT bodies
    std::string text;        // in the text form that assemble() reads
};

// The first byte that the player cannot take, and why.
struct Fault {
    std::size_t offset = 0;
    std::string message;
};

struct Listing {
    std::vector<ListingLine> lines;  // everything before the fault
    std::optional<Fault> fault;
};

// Reads a QXB file into the text form. A well-formed file gives a listing that
// assembles to the same bytes.
Listing disassemble(const Bytes &file);

// The lines, each as "0x001A: " and the text indented by its depth.
std::string render(const Listing &listing);

std::string format_offset(std::size_t offset);

}  // namespace qxb::bytecode

#endif
