// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_BYTECODE_BYTE_CURSOR_H
#define QXB_BYTECODE_BYTE_CURSOR_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "bytecode/bytecode.h"
#include "bytecode/number.h"

namespace qxb::bytecode {

// Where the disassembler stops: the offset of the first byte it cannot take, and why.
class DecodeFault : public std::runtime_error {
public:
    DecodeFault(std::size_t offset, const std::string &message) : std::runtime_error(message), offset_(offset) {}
    std::size_t offset() const { return offset_; }

private:
    std::size_t offset_;
};

// The part of the file a cursor reads, for the messages.
enum class Region { file, repeat_body, lcount_body };

// A range of the file read from the left; running out names the range.

class ByteCursor {
public:
    // Both bounds are absolute offsets into the file, so a fault raised in a nested body still
    // carries a file offset. The file is held by reference and must outlive the cursor, and begin
    // must not exceed end.
    ByteCursor(const Bytes &file, std::size_t begin, std::size_t end, Region region)
        : file_(file), pos_(begin), end_(end), region_(region)
    {
    }

    std::size_t offset() const { return pos_; }
    std::size_t end() const { return end_; }
    std::size_t left() const { return end_ - pos_; }
    bool at_end() const { return pos_ >= end_; }
    const std::uint8_t *here() const { return file_.data() + pos_; }
    Region region() const { return region_; }

    // The fault's offset is the end of the range, not the place where the operand began: if a
    // range ends at 40 and cuts an operand begun at 38, it reports 40.
    [[noreturn]] void ends_inside(const std::string &what) const
    {
        throw DecodeFault(end_, where() + " ends inside " + what);
    }

    std::uint8_t byte(const std::string &what)
    {
        if (at_end())
            ends_inside(what);
        return file_[pos_++];
    }

    // The read is limited to what is left of this range, so a number cannot borrow bytes that
    // follow a body. The position moves only after a complete read.
    NumberRead number(const std::string &what)
    {
        const NumberRead n = read_number(here(), left());
        if (n.status == NumberRead::Status::truncated)
            ends_inside(what);
        pos_ += static_cast<std::size_t>(n.width);
        return n;
    }

    // The count is compared with what is left instead of being added to the position, so a huge
    // count cannot overflow past the check.
    Bytes take(std::size_t count, const std::string &what)
    {
        if (left() < count)
            ends_inside(what);
        Bytes bytes(here(), here() + count);
        pos_ += count;
        return bytes;
    }

    // Has no check of its own: the caller must know that count is at most left().
    void skip(std::size_t count) { pos_ += count; }

    std::string where() const
    {
        switch (region_) {
        case Region::file:
            return "the file";
        case Region::repeat_body:
            return "the repeat body";
        case Region::lcount_body:
            return "the LCOUNT body";
        }
        return "the file";
    }

private:
    const Bytes &file_;
    std::size_t pos_;
    std::size_t end_;
    Region region_;
};

}  // namespace qxb::bytecode

#endif
