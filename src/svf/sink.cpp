#include "svf/sink.h"

#include <string_view>

#include "bytecode/codec.h"
#include "bytecode/crc.h"
#include "bytecode/field_value.h"
#include "bytecode/number.h"

namespace qxb::svf {
namespace {

using namespace bytecode;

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

void BinarySink::mark()
{
    if (map_ != nullptr)
        map_->command({flushed_ + pending_.size(), static_cast<std::uint32_t>(from_.line),
                       static_cast<std::uint32_t>(from_.column), static_cast<std::uint32_t>(to_line_)});
}

void BinarySink::state(std::uint8_t opcode, std::uint8_t code)
{
    mark();
    pending_.push_back(opcode);
    pending_.push_back(code);
}

void BinarySink::number(std::uint8_t opcode, std::uint64_t value)
{
    mark();
    pending_.push_back(opcode);
    append_number(pending_, value);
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
    pending_.push_back(code);
    if (compressed_) {
        const Scheme scheme = best_scheme(wire, false);
        pending_.push_back(scheme_byte(scheme));
        const Bytes payload = encode_payload(scheme, wire);
        pending_.insert(pending_.end(), payload.begin(), payload.end());
    } else {
        pending_.insert(pending_.end(), wire.begin(), wire.end());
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
    pending_.push_back(kEndData);
    if (pending_.size() >= kFlushAt)
        flush();
}

void BinarySink::end()
{
    from_ = bytecode::SourcePos{0, 0};
    to_line_ = 0;
    mark();
    pending_.push_back(::ENDFILE);
    flush();
    const std::uint8_t crc[2] = {static_cast<std::uint8_t>(crc_ >> 8), static_cast<std::uint8_t>(crc_ & 0xFF)};
    out_.seekp(1);
    out_.write(reinterpret_cast<const char *>(crc), sizeof crc);
    out_.seekp(0, std::ios::end);
}

void TextSink::begin(bool compressed)
{
    out_ << "crc auto\nversion \"" << kVersion << "\"\n" << (compressed ? "COMPRESSED" : "UNCOMPRESSED") << "\n";
}

void TextSink::state(std::uint8_t opcode, std::uint8_t code)
{
    out_ << name_of(opcode) << " " << state_name(code) << "\n";
}

void TextSink::number(std::uint8_t opcode, std::uint64_t value)
{
    out_ << name_of(opcode) << " " << value;
    if (opcode == ::WAIT && (value & 0x8000u) != 0)
        out_ << "  # " << (value & 0x7FFFu) << " ms";
    out_ << "\n";
}

void TextSink::byte(std::uint8_t opcode, std::uint8_t value)
{
    out_ << name_of(opcode) << " " << static_cast<unsigned>(value) << "\n";
}

void TextSink::empty_amble(std::uint8_t opcode)
{
    out_ << name_of(opcode) << " 0\n";
}

void TextSink::shift(std::uint8_t opcode, std::size_t bits, const Bytes *tdi, const Bytes *tdo, const Bytes *mask)
{
    out_ << name_of(opcode) << " " << bits;
    if (tdi != nullptr)
        out_ << " TDI 0x" << value_from_wire(*tdi, bits);
    if (tdo != nullptr)
        out_ << " TDO 0x" << value_from_wire(*tdo, bits);
    if (mask != nullptr)
        out_ << " MASK 0x" << value_from_wire(*mask, bits);
    out_ << "\n";
}

void TextSink::note(const std::string &text)
{
    out_ << "# " << text << "\n";
}

void TextSink::end()
{
    out_ << "ENDFILE\n";
}

}  // namespace qxb::svf
