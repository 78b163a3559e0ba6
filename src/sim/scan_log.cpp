// SPDX-License-Identifier: Apache-2.0
#include "sim/scan_log.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include "common/bits.h"

namespace qxb::sim {

namespace {

// Turns resets and scans into JSON lines that gather in one string buffer and go to the file in
// blocks. reset() and scan() write the keys of a line and leave its end to end_line(), which adds
// the optional place and calls write_out() once block_size is reached. The first write fault stays
// in error_; later text is dropped, and finish() then does not commit the file. An engaged file_
// marks the log as open: finish() and a move clear it, after which reset() and scan() do nothing.
constexpr std::size_t block_size = 64 * 1024;

void append_number(std::string &out, uint64_t value)
{
    // The largest uint64_t has 20 decimal digits, so to_chars always has room and its error code
    // can go unread.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

}  // namespace

std::string scan_hex(const uint8_t *wire, std::size_t bits)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex = "0x";
    bool leading = true;
    // The most significant digit first: digit d holds bits 4d .. 4d+3.
    for (std::size_t d = (bits + 3) / 4; d-- > 0;) {
        unsigned nibble = 0;
        for (std::size_t b = 0; b < 4; ++b) {
            const std::size_t i = 4 * d + b;
            if (i < bits && get_wire_bit(wire, i))
                nibble |= 1u << b;
        }
        // Digit 0 is kept even when zero: 32 bits holding 0 skip digits 7 to 1 and give "0x0",
        // while a zero after the first nonzero digit stays.
        if (leading && nibble == 0 && d != 0)
            continue;
        leading = false;
        hex += digits[nibble];
    }
    // Reached with only the prefix when bits is 0, as the loop then has no digit to write.
    if (hex.size() == 2)
        hex += '0';
    return hex;
}

namespace {

// The length of the UTF-8 sequence that starts text[i], 0 where none does (a stray
// continuation byte, an overlong form, a surrogate, past U+10FFFF, cut short).
std::size_t utf8_length(std::string_view text, std::size_t i)
{
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned lead = at(i);
    const std::size_t n = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                        : lead >= 0xF0 && lead <= 0xF4   ? 4
                                                                         : 0;
    if (n == 0 || i + n > text.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((at(i + k) & 0xC0) != 0x80)
            return 0;
    }
    const unsigned second = n > 1 ? at(i + 1) : 0;
    // The second byte decides what the lead byte leaves open: E0 and F0 with a low one are
    // overlong, ED from A0 up is a surrogate, and F4 from 90 up lies past U+10FFFF.
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) || (lead == 0xF0 && second < 0x90) ||
        (lead == 0xF4 && second >= 0x90))
        return 0;
    return n;
}

}  // namespace

// Bytes that are no UTF-8 (a file name in Latin-1) are written as \u00XX, the character
// of that code in Latin-1, so that every line stays JSON.
std::string json_string(std::string_view text)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const auto u = static_cast<unsigned char>(c);
        const std::size_t n = utf8_length(text, i);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || n == 0) {
            out += "\\u00";
            out += digits[u >> 4];
            out += digits[u & 15];
        } else {
            out.append(text.substr(i, n));
            i += n;
            continue;
        }
        ++i;
    }
    out += '"';
    return out;
}

std::optional<ScanLog> ScanLog::open(const std::string &path, std::string &error, WriteMode mode)
{
    std::optional<OutputFile> file = OutputFile::open(path, mode, {}, error);
    if (!file)
        return std::nullopt;
    return ScanLog(std::move(*file));
}

ScanLog ScanLog::write_to(OutputFile file)
{
    return ScanLog(std::move(file));
}

// The name is read from file_, not from the parameter, which has already been moved from; this
// relies on file_ being declared before path_.
ScanLog::ScanLog(OutputFile file) : file_(std::move(file)), path_(file_->name())
{
    // The extra room lets a short line that crosses block_size fit without a reallocation.
    buffer_.reserve(block_size + 256);
}

// The moved-from log holds no file, so its destructor writes nothing.
ScanLog::ScanLog(ScanLog &&other) noexcept
    : file_(std::move(other.file_)), path_(std::move(other.path_)), buffer_(std::move(other.buffer_)),
      error_(std::move(other.error_))
{
    other.file_.reset();
}

ScanLog &ScanLog::operator=(ScanLog &&other) noexcept
{
    if (this != &other) {
        // Completes the log held so far before its file and buffer are replaced.
        finish();
        file_ = std::move(other.file_);
        other.file_.reset();
        path_ = std::move(other.path_);
        buffer_ = std::move(other.buffer_);
        error_ = std::move(other.error_);
        source_ = std::move(other.source_);
    }
    return *this;
}

ScanLog::~ScanLog()
{
    finish();
}

void ScanLog::reset(uint64_t idle)
{
    if (!file_)
        return;
    buffer_ += "{\"kind\": \"reset\", \"idle\": ";
    append_number(buffer_, idle);
    end_line();
}

void ScanLog::end_line()
{
    if (source_) {
        const std::string place = source_();
        if (!place.empty()) {
            buffer_ += ", \"svf\": ";
            buffer_ += json_string(place);
        }
    }
    buffer_ += "}\n";
    // Tested only once the line is closed, so a block written here ends with a whole line.
    if (buffer_.size() >= block_size)
        write_out();
}

void ScanLog::scan(const ScanLine &line)
{
    if (!file_)
        return;
    buffer_ += "{\"device\": ";
    buffer_ += json_string(line.device);
    buffer_ += line.ir ? ", \"kind\": \"ir\", \"register\": " : ", \"kind\": \"dr\", \"register\": ";
    // For an unknown opcode, json_string() supplies the quotes around the hex value, which "in"
    // and "out" below get from their literals.
    buffer_ += line.unknown_opcode ? json_string(scan_hex(line.in, line.bits)) : json_string(line.register_name);
    buffer_ += ", \"bits\": ";
    append_number(buffer_, line.bits);
    buffer_ += ", \"shifted\": ";
    append_number(buffer_, line.shifted);
    buffer_ += ", \"in\": \"";
    buffer_ += scan_hex(line.in, line.bits);
    buffer_ += "\", \"out\": \"";
    buffer_ += scan_hex(line.out, line.bits);
    buffer_ += "\", \"idle\": ";
    append_number(buffer_, line.idle);
    end_line();
}

bool ScanLog::flush()
{
    if (!file_)
        return error_.empty();
    write_out();
    if (std::fflush(file_->file()) != 0 && error_.empty())
        error_ = path_ + ": cannot write: " + std::strerror(errno);
    return error_.empty();
}

bool ScanLog::finish()
{
    if (!file_)
        return error_.empty();
    write_out();
    std::string fault;
    // A log that could not be written whole does not take the place of the old file.
    if (error_.empty() && !file_->commit(fault))
        error_ = fault;
    // With file_ empty, a second finish(), such as the destructor's, commits nothing and returns
    // the same result.
    file_.reset();
    return error_.empty();
}

void ScanLog::write_out()
{
    // After the first failure the rest is dropped; the message keeps the first cause.
    if (error_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_->file()) != buffer_.size()) {
        error_ = path_ + ": cannot write: " + std::strerror(errno);
    }
    // Cleared after a failure too, so a log that can no longer be written does not grow in memory.
    buffer_.clear();
}

}  // namespace qxb::sim
