// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_BYTECODE_DISASSEMBLER_H
#define QXB_BYTECODE_DISASSEMBLER_H

#include <cstddef>
#include <functional>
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

using LineSink = std::function<void(const ListingLine &)>;

// Reads a QXB file into the text form, each line given to `each` in order as soon as it is
// final; the fault where the player stops, if any. A well-formed file gives lines that
// assemble to the same bytes. Keeps no more than the lines from a HEAP whose length the
// next REPEAT may drop: memory of the order of the file, not of its listing.
std::optional<Fault> disassemble(const Bytes &file, const LineSink &each);
// The same, every line kept.
Listing disassemble(const Bytes &file);

// A line as "0x001A: " and the text indented by its depth, with its newline.
std::string render_line(const ListingLine &line);
// The lines, each as render_line() gives it.
std::string render(const Listing &listing);

// What a report needs of a listing, from one pass that keeps no more: for each offset
// chosen, its line, the last line before it and the least offset of a line past it; the
// last line of all, and the fault.
class ListingExcerpt {
public:
    ListingExcerpt(const Bytes &file, const std::vector<std::size_t> &offsets);

    // For a chosen offset; null (false) for one that was not chosen.
    const ListingLine *at(std::size_t offset) const;
    const ListingLine *last_before(std::size_t offset) const;
    std::optional<std::size_t> next_after(std::size_t offset) const;
    const ListingLine *last() const { return last_ ? &*last_ : nullptr; }
    const std::optional<Fault> &fault() const { return fault_; }

private:
    struct Chosen {
        std::size_t offset;
        std::optional<ListingLine> at;
        std::optional<ListingLine> before;
        std::optional<std::size_t> after;
    };
    const Chosen *find(std::size_t offset) const;

    std::vector<Chosen> chosen_;
    std::optional<ListingLine> last_;
    std::optional<Fault> fault_;
};

std::string format_offset(std::size_t offset);

}  // namespace qxb::bytecode

#endif
