// SPDX-License-Identifier: Apache-2.0
#include "svf/value.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <stdexcept>

#include "common/bits.h"

namespace qxb::svf {
namespace {

constexpr std::size_t kFirstBytes = 32;  // a chunk's first allocation: most values fit

// A byte of a value (bit 0 first) in wire order (first bit in bit 7): its bits reversed.
constexpr std::array<std::uint8_t, 256> kReversed = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        unsigned r = 0;
        // Bit k moves to bit 7 - k: 0x12 becomes 0x48.
        for (unsigned k = 0; k < 8; ++k)
            r |= ((b >> k) & 1u) << (7 - k);
        table[b] = static_cast<std::uint8_t>(r);
    }
    return table;
}();

// Appends to a zeroed wire-order buffer, bit by bit position.
class BitWriter {
public:
    explicit BitWriter(std::uint8_t *out) : out_(out) {}

    // The bits passed over stay 0 because the buffer was zeroed beforehand.
    void skip(std::size_t bits) { at_ += bits; }

    // Single bits up to a byte boundary, then whole bytes, then the rest. For 13 bits from
    // position 6: bits 6 and 7, one byte of 0xFF, and three more bits.
    void ones(std::size_t bits)
    {
        for (; bits > 0 && at_ % 8 != 0; --bits)
            set(at_++);
        std::memset(out_ + at_ / 8, 0xFF, bits / 8);
        at_ += bits / 8 * 8;
        for (bits %= 8; bits > 0; --bits)
            set(at_++);
    }

    // `count` bits of `src` (`size` bytes), from bit `shift` (0 to 7) of its first byte.
    void bits(const std::uint8_t *src, std::size_t size, unsigned shift, std::size_t count)
    {
        // Both sides start on a byte boundary, so whole bytes are copied. A tail of 3 bits is
        // masked with 0xE0, which keeps bits beyond `count` out of the buffer.
        if (shift == 0 && at_ % 8 == 0) {
            std::memcpy(out_ + at_ / 8, src, count / 8);
            if (count % 8 != 0)
                out_[(at_ + count) / 8] = static_cast<std::uint8_t>(src[count / 8] & (0xFF00u >> (count % 8)));
            at_ += count;
            return;
        }
        for (std::size_t done = 0; done < count;) {
            const std::size_t from = shift + done;
            const std::size_t i = from / 8;
            const unsigned s = from % 8;
            // Gathers the next 8 source bits at the top of `v`, from two bytes when the start is
            // not aligned; past the last source byte zeros come in.
            unsigned v = (static_cast<unsigned>(src[i]) << s) & 0xFFu;
            if (s != 0 && i + 1 < size)
                v |= src[i + 1] >> (8 - s);
            const std::size_t n = std::min<std::size_t>(8, count - done);
            // Keeps the first `n` bits: 0xE0 for 3, 0xFF for 8.
            v &= (0xFF00u >> n) & 0xFFu;
            // The bits may straddle two output bytes: with r = 5 and n = 8, three go into this
            // byte and five into the next. The next byte is touched only if bits are left for it,
            // since it may lie past the end of the buffer.
            const unsigned r = at_ % 8;
            out_[at_ / 8] = static_cast<std::uint8_t>(out_[at_ / 8] | (v >> r));
            if (r != 0 && n > 8 - r)
                out_[at_ / 8 + 1] = static_cast<std::uint8_t>(out_[at_ / 8 + 1] | ((v << (8 - r)) & 0xFF));
            at_ += n;
            done += n;
        }
    }

private:
    void set(std::size_t i) { set_wire_bit(out_, i, true); }

    std::uint8_t *out_;
    std::size_t at_ = 0;
};

}  // namespace

void InputDigits::read(std::uint64_t offset, std::size_t count, Bytes &packed)
{
    // Opened on first use and kept for later reads, so an input with no long values costs no
    // second stream.
    if (!in_)
        in_ = open_();
    buffer_.resize(1 << 16);
    // An earlier read may have run into the end of the input, and the seek would fail while that
    // state is set.
    in_->clear();
    in_->seekg(static_cast<std::streamoff>(offset));
    packed.assign((count + 1) / 2, 0);
    for (std::size_t got = 0; got < count;) {
        in_->read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        const auto n = static_cast<std::size_t>(in_->gcount());
        // The input ends before all the digits were found, so it is shorter than when they were
        // first read.
        if (n == 0)
            throw InputChanged();
        for (std::size_t i = 0; i < n && got < count; ++i) {
            const auto c = static_cast<unsigned char>(buffer_[i]);
            const int digit = kHexValue[c];
            if (digit >= 0) {
                packed[got / 2] = static_cast<std::uint8_t>(packed[got / 2] | (got % 2 == 0 ? digit << 4 : digit));
                // White space between digits is passed over, as a value may be spread over lines;
                // any other character means the text is no longer the same.
                ++got;
            } else if (std::isspace(c) == 0) {
                throw InputChanged();
            }
        }
    }
}

// Handles the two places where a chunk needs more than packing: its first digit creates it, and
// its last decides whether its memory can go.
void HexDigits::push_at_edge(std::uint8_t digit, std::uint64_t offset, std::size_t in_chunk)
{
    if (in_chunk == 0) {
        // With the default of 8 chunks this happens at digit 1048577, the first beyond 8 * 131072.
        // The chunks remain in the list for their offsets, which is all that reading back needs.
        // Swapping with an empty Bytes gives the memory back, which clear() would not promise.
        if (input_ && !read_back_ && chunks_.size() == kept_chunks_) {
            // Long: from here on the digits are read back when they are needed.
            read_back_ = true;
            for (Chunk &chunk : chunks_)
                Bytes().swap(chunk.packed);
        }
        chunks_.push_back(Chunk{offset, {}, digit, true});
        if (!read_back_) {
            if (spare_.capacity() != 0)
                chunks_.back().packed.swap(spare_);
            else
                chunks_.back().packed.reserve(kFirstBytes);
        }
        // current_ may point into chunks_, whose elements can move when one is added.
        current_ = nullptr;
    }
    if (read_back_)
        return;
    Chunk &chunk = chunks_.back();
    append(chunk, digit, in_chunk);
    // From here on, empty `packed` stands for a whole chunk of `digit`. A chunk that is not full
    // keeps its bytes, because a different digit may still follow.
    if (in_chunk == kChunkDigits - 1 && chunk.uniform)
        Bytes().swap(chunk.packed);
}

void HexDigits::push_run(const char *text, std::size_t count, std::uint64_t offset)
{
    std::size_t i = 0;
    while (i < count) {
        const auto digit = static_cast<std::uint8_t>(kHexValue[static_cast<unsigned char>(text[i])]);
        // The first digit that is not 0 still has to go through push, which drops leading zeros
        // and sets first_; bits() needs both.
        if (!keep_ && digits_ != 0) {
            // Only counted: the rest of the run at once.
            digits_ += count - i;
            return;
        }
        const auto in_chunk = static_cast<std::size_t>(digits_ % kChunkDigits);
        // One digit at a time where push has a decision to make: before the first digit that
        // counts, at either edge of a chunk, and while only offsets are recorded.
        if (digits_ == 0 || !keep_ || read_back_ || in_chunk == 0 || in_chunk == kChunkDigits - 1) {
            push(digit, offset + i);
            ++i;
            continue;
        }
        // Inside the chunk, short of its last digit: packed with no edge to look for.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count - i, kChunkDigits - 1 - in_chunk));
        Chunk &chunk = chunks_.back();
        for (std::size_t k = 0; k < n; ++k)
            append(chunk, static_cast<std::uint8_t>(kHexValue[static_cast<unsigned char>(text[i + k])]), in_chunk + k);
        digits_ += n;
        i += n;
    }
}

void HexDigits::clear(bool keep)
{
    constexpr std::size_t kKeptBytes = 4096;
    // Up to 8192 digits' worth of memory is carried over to the next value. A larger block is
    // freed with the chunks, so one long value does not hold its memory for the rest of the file.
    if (!chunks_.empty() && chunks_.front().packed.capacity() <= kKeptBytes) {
        spare_.swap(chunks_.front().packed);
        spare_.clear();
    }
    chunks_.clear();
    // The cache can hold a whole chunk and is needed only by values that are read back.
    if (read_back_)
        Bytes().swap(cache_);
    keep_ = keep;
    read_back_ = false;
    digits_ = 0;
    first_ = 0;
    number_ = 0;
    current_ = nullptr;
}

std::uint8_t HexDigits::digit_from_end(std::uint64_t place) const
{
    if (!keep_ || place >= digits_)
        return 0;
    // Digits are stored in text order, so the place is turned round: of 5 digits, place 0 is index
    // 4, in the high nibble of byte 2.
    const std::uint64_t index = digits_ - 1 - place;
    const auto number = static_cast<std::size_t>(index / kChunkDigits);
    // Neighbouring digits mostly share a chunk, so the last one stays at hand; without this, every
    // digit of a long value would cost a read of the input. These members change under const, so
    // one object must not be used from two threads at once.
    if (current_ == nullptr || number != number_) {
        const Chunk &chunk = chunks_[number];
        if (read_back_) {
            const std::uint64_t first = number * kChunkDigits;
            // The last chunk may be short, so only the digits it really has are asked for.
            input_->read(chunk.offset, static_cast<std::size_t>(std::min(kChunkDigits, digits_ - first)), cache_);
            current_ = &cache_;
        } else {
            current_ = &chunk.packed;
        }
        number_ = number;
    }
    // Digits read back are never empty, so this is a chunk of one repeated digit.
    if (current_->empty())
        return chunks_[number].digit;
    const auto in_chunk = static_cast<std::size_t>(index % kChunkDigits);
    const std::uint8_t byte = (*current_)[in_chunk / 2];
    return in_chunk % 2 == 0 ? static_cast<std::uint8_t>(byte >> 4) : static_cast<std::uint8_t>(byte & 0x0F);
}

void HexDigits::wire_bytes(std::uint64_t first, std::size_t count, std::uint8_t *out) const
{
    if (keep_ && chunks_.size() == 1 && !chunks_.front().packed.empty()) {
        // One chunk in memory, the short value's case: its digits looked up in place.
        const Bytes &packed = chunks_.front().packed;
        const auto digit = [this, &packed](std::uint64_t place) -> unsigned {
            if (place >= digits_)
                return 0;
            const auto index = static_cast<std::size_t>(digits_ - 1 - place);
            const std::uint8_t byte = packed[index / 2];
            return index % 2 == 0 ? byte >> 4 : byte & 0x0Fu;
        };
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint64_t byte = first + i;
            // Two digits from the end make a byte, the later one in the low nibble. For 12C, byte
            // 0 is 0x2C and goes out as 0x34; byte 1 is 0x01 and goes out as 0x80.
            out[i] = kReversed[digit(2 * byte) | (digit(2 * byte + 1) << 4)];
        }
        return;
    }
    // The general case: several chunks, a chunk of one repeated digit, or digits that must be read
    // back.
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t byte = first + i;
        const auto value = static_cast<unsigned>(digit_from_end(2 * byte) | (digit_from_end(2 * byte + 1) << 4));
        out[i] = kReversed[value];
    }
}

std::optional<bool> HexDigits::level(std::uint64_t from, std::uint64_t count) const
{
    if (!keep_)
        return std::nullopt;
    std::optional<bool> level;
    const std::uint64_t end = from + count;
    for (std::uint64_t place = from / 4; place * 4 < end; ++place) {
        const unsigned low = place * 4 < from ? static_cast<unsigned>(from - place * 4) : 0;
        const unsigned high = static_cast<unsigned>(std::min<std::uint64_t>(4, end - place * 4));
        // Selects the bits of this digit that lie in the range. For bits 2 to 8 the masks are 0xC,
        // 0xF and 0x1.
        const unsigned mask = (1u << high) - (1u << low);
        const unsigned bits = digit_from_end(place) & mask;
        if (bits != 0 && bits != mask)
            return std::nullopt;
        const bool here = bits != 0;
        if (level && *level != here)
            return std::nullopt;
        level = here;
    }
    return level;
}

std::optional<bool> Value::constant(std::uint64_t from, std::uint64_t count) const
{
    const std::uint64_t end = from + count;
    // Splits the range where the digits end and the fill begins. The digits 3F need 6 bits: with a
    // fill of 0, bits 0 to 5 are all 1, but bits 0 to 7 are mixed.
    const std::uint64_t written = digits ? std::min(end, digits->bits()) : 0;
    std::optional<bool> level;
    if (from < written) {
        level = digits->level(from, written - from);
        if (!level)
            return std::nullopt;
    }
    // Starts at `from` when the whole range lies above the digits; then the fill alone decides.
    if (end > std::max(from, written)) {
        if (level && *level != fill)
            return std::nullopt;
        level = fill;
    }
    return level;
}

void ScanBits::append(const Value &value, std::uint64_t bits)
{
    // An empty part takes no slot, so it does not count towards the limit of three.
    if (bits == 0)
        return;
    if (count_ == kParts)
        throw std::logic_error("a scan of more than three parts");
    // Parts lie end to end in the order they are appended, the first at bit 0: after a header of 4
    // bits the data starts at 4. This order lets read() write straight through.
    parts_[count_++] = {&value, size_, bits};
    size_ += bits;
}

void ScanBits::read(std::uint64_t from, std::size_t count, Bytes &out) const
{
    out.assign(wire_bytes(count), 0);
    BitWriter writer(out.data());
    const std::uint64_t to = from + count;
    for (std::size_t i = 0; i < count_; ++i) {
        const Part &part = parts_[i];
        if (part.at + part.bits <= from || part.at >= to)
            continue;
        // From here on positions are relative to the part. With a 4-bit header and 8 bits of data,
        // bits 2 to 7 of the scan are bits 2 and 3 of the header, then 0 to 3 of the data.
        std::uint64_t a = std::max(from, part.at) - part.at;
        const std::uint64_t b = std::min(to, part.at + part.bits) - part.at;
        if (part.value->digits) {
            // The part's length wins over the digits: any beyond it are not read.
            const std::uint64_t end = std::min(b, part.value->digits->bits());
            if (a < end) {
                // The digits come in whole bytes, so the first may hold bits that are not wanted.
                // For bits 10 to 29, bytes 1 to 3 are fetched and the first 2 bits skipped.
                const std::uint64_t first = a / 8;
                const auto size = static_cast<std::size_t>((end - 1) / 8 - first + 1);
                scratch_.resize(size);
                part.value->digits->wire_bytes(first, size, scratch_.data());
                writer.bits(scratch_.data(), size, static_cast<unsigned>(a % 8), static_cast<std::size_t>(end - a));
                a = end;
            }
        }
        if (a < b) {
            // The output was zeroed, so a fill of 0 only moves the position on.
            if (part.value->fill) {
                writer.ones(static_cast<std::size_t>(b - a));
            } else {
                writer.skip(static_cast<std::size_t>(b - a));
            }
        }
    }
}

std::optional<bool> ScanBits::constant(std::uint64_t from, std::uint64_t count) const
{
    std::optional<bool> level;
    const std::uint64_t to = from + count;
    for (std::size_t i = 0; i < count_; ++i) {
        const Part &part = parts_[i];
        if (part.at + part.bits <= from || part.at >= to)
            continue;
        const std::uint64_t a = std::max(from, part.at) - part.at;
        const std::uint64_t b = std::min(to, part.at + part.bits) - part.at;
        const std::optional<bool> here = part.value->constant(a, b - a);
        // Mixed bits inside a part, or two parts at different levels, settle the answer at once. A
        // range that touches no part leaves `level` empty.
        if (!here || (level && *level != *here))
            return std::nullopt;
        level = here;
    }
    return level;
}

std::uint64_t ScanBits::fill_end(std::uint64_t from) const
{
    for (std::size_t i = 0; i < count_; ++i) {
        const Part &part = parts_[i];
        if (from < part.at || from >= part.at + part.bits)
            continue;
        const std::uint64_t written = part.value->digits ? part.value->digits->bits() : 0;
        // For a part at bit 4, 100 bits long with 6 bits of digits, bit 9 is still a digit and
        // gives 9, while bit 10 gives 104. The run stops at the end of the part even if the next
        // one goes on at the same level.
        return from - part.at >= written ? part.at + part.bits : from;
    }
    return from;
}

}  // namespace qxb::svf
