// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_SIM_SHIFT_RING_H
#define QXB_SIM_SHIFT_RING_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qxb::sim {

// Register values as the chain holds them: packed bits, 64 to a word, bit k of a value in
// bit k % 64 of word k / 64, bit 0 the first shifted out. Bits beyond the length are 0.
using Words = std::vector<uint64_t>;

constexpr std::size_t word_count(std::size_t bits)
{
    return (bits + 63) / 64;
}

constexpr uint64_t low_bits(std::size_t count)
{
    return count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
}

// Bits `from` to `from + count` of `source` into `target` from bit `to`, a word or less at a
// time; the other bits of `target` are kept.
inline void copy_bits(uint64_t *target, std::size_t to, const uint64_t *source, std::size_t from, std::size_t count)
{
    while (count > 0) {
        const std::size_t take = std::min({count, 64 - to % 64, 64 - from % 64});
        const uint64_t bits = (source[from / 64] >> (from % 64)) & low_bits(take);
        uint64_t &word = target[to / 64];
        word = (word & ~(low_bits(take) << (to % 64))) | (bits << (to % 64));
        to += take;
        from += take;
        count -= take;
    }
}

// A shift register that shifts by moving its start instead of its bits, so that a shift
// costs the same for every length. Logical bit k (bit 0 leaves first) is physical bit
// (head + k) mod length, and physical bit p is bit p % 64 of word p / 64. The word under
// the head is held apart in word_, its bit 0 the bit at the head: a shift moves it right
// and puts the incoming bit at top_. A ring of one word is a plain shift register there
// (top_ is length - 1) and never goes back to memory. In a longer ring top_ is 63: the
// incoming bits gather at the top of word_ until the last of its old bits has left; the
// word is then written back and the next one taken.
class ShiftRing {
public:
    explicit ShiftRing(std::size_t capacity) : words_(word_count(std::max<std::size_t>(capacity, 1)), 0) {}

    // Takes the first word_count(length) words of `value` as the content, bit 0 first.
    void load(const Words &value, std::size_t length)
    {
        length_ = length;
        if (length <= 64) {
            word_ = value[0];
            top_ = static_cast<unsigned>(length - 1);
            left_ = kOneWord;
            return;
        }
        load_words(value);
    }

    bool out() const { return (word_ & 1u) != 0; }

    // The work of nearly every edge of a scan: it calls out only when a word of a long
    // ring is used up.
    void shift(bool in)
    {
        word_ = (word_ >> 1) | (static_cast<uint64_t>(in) << top_);
        if (--left_ == 0)
            next_word();
    }

    // Writes the content, bit 0 first, into the first word_count(length) words of `value`.
    void store(Words &value)
    {
        if (length_ <= 64) {
            value[0] = word_;
            return;
        }
        store_words(value);
    }

private:
    // A ring of one word never leaves it.
    static constexpr uint64_t kOneWord = ~uint64_t{0};

    // A ring of more than one word: out of line, so that a capture or an update of a short
    // register needs no stack frame.
    [[gnu::noinline]] void load_words(const Words &value);
    [[gnu::noinline]] void store_words(Words &value);

    void take(std::size_t index)
    {
        word_index_ = index;
        word_bits_ = std::min<std::size_t>(64, length_ - index * 64);
        word_ = words_[index];
        left_ = word_bits_;
    }

    // Out of line: the shift that runs for every bit then needs no stack frame.
    [[gnu::noinline]] void next_word();

    // The word under the head as memory holds it: the old bits that are left, back in their
    // places, and below them the bits shifted in so far.
    uint64_t physical_word() const
    {
        const std::size_t shifted = word_bits_ - static_cast<std::size_t>(left_);
        if (shifted == 0)
            return word_;
        return ((word_ << shifted) & low_bits(word_bits_)) | (word_ >> (64 - shifted));
    }

    Words words_;
    uint64_t word_ = 0;
    uint64_t left_ = kOneWord;
    unsigned top_ = 0;
    std::size_t length_ = 1;
    std::size_t word_index_ = 0;
    std::size_t word_bits_ = 64;
};

}  // namespace qxb::sim

#endif
