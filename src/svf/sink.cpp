// SPDX-License-Identifier: Apache-2.0
#include "svf/sink.h"

#include <stdexcept>
#include <string_view>

#include "bytecode/codec.h"
#include "bytecode/crc.h"
#include "bytecode/field_value.h"
#include "bytecode/number.h"

namespace qxb::svf {
namespace {

using namespace bytecode;

// Writes a compiled program in two forms. BinarySink gathers bytes in pending_, or in body_ while
// a REPEAT is open, and flush() moves pending_ into the CRC and the stream; begin() leaves room
// for the CRC and end() goes back to fill it. TextSink prints each call at once as source text,
// indenting commands inside a REPEAT. Both expect begin() first, end() last, and a begin_repeat()
// closed by end_repeat() before another opens.
constexpr std::size_t kFlushAt = 1 << 16;

std::string_view name_of(std::uint8_t opcode)
{
    return find_opcode(opcode)->name;
}

}  // namespace

void BinarySink::begin(bool compressed)
{
    compressed_ = compressed;
    // The CRC goes in last; it covers the version and the stream up to ENDFILE.
    const std::uint8_t marker[3] = {kCrcMarker, 0, 0};
    // These three bytes bypass pending_ and so the CRC, but count in flushed_, which keeps map
    // offsets equal to file offsets.
    out_.write(reinterpret_cast<const char *>(marker), sizeof marker);
    flushed_ = sizeof marker;
    pending_.assign(kVersion, kVersion + kVersionBytes);
    pending_.push_back(compressed ? kCompressed : kUncompressed);
}

void BinarySink::flush()
{
    crc_ = file_crc_update(crc_, pending_.data(), pending_.size());
    out_.write(reinterpret_cast<const char *>(pending_.data()), static_cast<std::streamsize>(pending_.size()));
    flushed_ += pending_.size();
    pending_.clear();
}

// Called after whole pieces, so pending_ may pass 65536 bytes before it goes out; bytes of an open
// REPEAT body are not in it and do not count.
void BinarySink::written()
{
    if (pending_.size() >= kFlushAt)
        flush();
}

// Must run before the command's first byte is added, since the current size is taken as the
// command's offset.
void BinarySink::mark()
{
    if (map_ == nullptr)
        return;
    // In a REPEAT body the place in the body, until the body's place in the file is known.
    if (in_body_) {
        body_marks_.push_back(body_.size());
        return;
    }
    map_at(flushed_ + pending_.size());
}

void BinarySink::map_at(std::uint64_t offset)
{
    map_->command({offset, static_cast<std::uint32_t>(from_.line), static_cast<std::uint32_t>(from_.column),
                   static_cast<std::uint32_t>(to_line_)});
}

void BinarySink::state(std::uint8_t opcode, std::uint8_t code)
{
    mark();
    target().push_back(opcode);
    target().push_back(code);
    written();
}

void BinarySink::number(std::uint8_t opcode, std::uint64_t value)
{
    mark();
    target().push_back(opcode);
    append_number(target(), value);
    written();
}

void BinarySink::byte(std::uint8_t opcode, std::uint8_t value)
{
    state(opcode, value);
}

void BinarySink::empty_amble(std::uint8_t opcode)
{
    number(opcode, 0);
}

void BinarySink::field(std::uint8_t code, const Bytes &wire)
{
    Bytes &out = target();
    out.push_back(code);
    if (compressed_) {
        // In a REPEAT body the scheme byte 0x55 would take the field from the file.
        const Scheme scheme = best_scheme(wire, in_body_);
        out.push_back(scheme_byte(scheme));
        append_payload(scheme, wire, out);
    } else {
        out.insert(out.end(), wire.begin(), wire.end());
    }
}

void BinarySink::shift(std::uint8_t opcode, std::size_t bits, const Bytes *tdi, const Bytes *tdo, const Bytes *mask)
{
    number(opcode, bits);
    if (tdi != nullptr)
        field(::TDI, *tdi);
    if (tdo != nullptr)
        field(::TDO, *tdo);
    if (mask != nullptr)
        field(::MASK, *mask);
    target().push_back(kEndData);
    written();
}

void BinarySink::begin_repeat(std::uint16_t count)
{
    in_body_ = true;
    count_ = count;
    body_.clear();
    body_marks_.clear();
}

// Closes the body in memory first, because its length must be written before it: the HEAP, when
// needed, then the REPEAT and its count, then the body.
void BinarySink::end_repeat()
{
    mark();
    body_.push_back(kEndLoop);
    in_body_ = false;
    // The length is narrowed to 16 bits below; 65536 would become 0.
    if (body_.size() > 0xFFFF)
        throw std::logic_error("a REPEAT body of more than 65535 bytes");
    // The HEAP only where the body length changes, as qxbasm writes it.
    const auto size = static_cast<std::uint16_t>(body_.size());
    if (heap_ != size) {
        mark();
        pending_.push_back(kHeapOpcode);
        pending_.push_back(kHeapMark);
        append_number(pending_, size);
        heap_ = size;
    }
    mark();
    pending_.push_back(kRepeatOpcode);
    append_number(pending_, count_);
    if (map_ != nullptr) {
        // Must come before the body is appended, while flushed_ plus pending_.size() is still the
        // body's start: with 3 flushed, 20 pending and a mark at 5, the command lies at offset 28.
        for (const std::uint64_t at : body_marks_)
            map_at(flushed_ + pending_.size() + at);
    }
    pending_.insert(pending_.end(), body_.begin(), body_.end());
    written();
}

void BinarySink::end()
{
    from_ = bytecode::SourcePos{0, 0};
    to_line_ = 0;
    mark();
    pending_.push_back(::ENDFILE);
    flush();
    // crc_ is final only after the flush above. Its high byte goes first, so 0x1234 is written as
    // 0x12 0x34 at offset 1, just after the marker.
    const std::uint8_t crc[2] = {static_cast<std::uint8_t>(crc_ >> 8), static_cast<std::uint8_t>(crc_ & 0xFF)};
    out_.seekp(1);
    out_.write(reinterpret_cast<const char *>(crc), sizeof crc);
    out_.seekp(0, std::ios::end);
}

void TextSink::begin(bool compressed)
{
    out_ << "crc auto\nversion \"" << kVersion << "\"\n" << (compressed ? "COMPRESSED" : "UNCOMPRESSED") << "\n";
}

std::ostream &TextSink::line()
{
    if (in_body_)
        out_ << "    ";
    return out_;
}

void TextSink::state(std::uint8_t opcode, std::uint8_t code)
{
    line() << name_of(opcode) << " " << state_name(code) << "\n";
}

void TextSink::number(std::uint8_t opcode, std::uint64_t value)
{
    line() << name_of(opcode) << " " << value;
    // With the top bit set the low 15 bits are shown as milliseconds: 0x8064 prints 32868 and the
    // remark 100 ms.
    if (opcode == ::WAIT && (value & 0x8000u) != 0)
        out_ << "  # " << (value & 0x7FFFu) << " ms";
    out_ << "\n";
}

void TextSink::byte(std::uint8_t opcode, std::uint8_t value)
{
    line() << name_of(opcode) << " " << static_cast<unsigned>(value) << "\n";
}

void TextSink::empty_amble(std::uint8_t opcode)
{
    line() << name_of(opcode) << " 0\n";
}

void TextSink::shift(std::uint8_t opcode, std::size_t bits, const Bytes *tdi, const Bytes *tdo, const Bytes *mask)
{
    line() << name_of(opcode) << " " << bits;
    if (tdi != nullptr)
        out_ << " TDI 0x" << value_from_wire(*tdi, bits);
    if (tdo != nullptr)
        out_ << " TDO 0x" << value_from_wire(*tdo, bits);
    if (mask != nullptr)
        out_ << " MASK 0x" << value_from_wire(*mask, bits);
    out_ << "\n";
}

void TextSink::begin_repeat(std::uint16_t count)
{
    out_ << "REPEAT " << count << " {\n";
    in_body_ = true;
}

void TextSink::end_repeat()
{
    in_body_ = false;
    out_ << "}\n";
}

// Goes out without indent even inside a REPEAT, as it does not use line().
void TextSink::note(const std::string &text)
{
    out_ << "# " << text << "\n";
}

void TextSink::end()
{
    out_ << "ENDFILE\n";
}

}  // namespace qxb::svf
