// SPDX-License-Identifier: Apache-2.0
#include "bytecode/codec.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "bytecode/number.h"

namespace qxb::bytecode {
namespace {

// Nibble j of a field, high nibble of byte 0 first.
std::uint8_t nibble_at(const Bytes &field, std::size_t j)
{
    // Nibble 5 is the low half of byte 2: 5 / 2 is 2, and 5 is odd.
    const std::uint8_t byte = field[j / 2];
    return static_cast<std::uint8_t>(j % 2 == 0 ? byte >> 4 : byte & 0x0F);
}

// Bits are only added, so the target nibble must still be 0. expand_pattern meets this by starting
// from a zeroed field and writing no nibble twice.
void or_nibble(Bytes &field, std::size_t j, std::uint8_t nibble)
{
    const auto shifted = static_cast<std::uint8_t>(j % 2 == 0 ? nibble << 4 : nibble);
    field[j / 2] = static_cast<std::uint8_t>(field[j / 2] | shifted);
}

// The field that P pattern nibbles give: floor(2N / P) whole repetitions, zeros after.
Bytes expand_pattern(const std::uint8_t *pattern, std::size_t period, std::size_t field_size)
{
    Bytes field(field_size, 0);
    const std::size_t nibbles = 2 * field_size;
    // Four bytes are 8 nibbles; with a period of 3 there are 2 repetitions, which fill nibbles 0
    // to 5 and leave 6 and 7 at zero. A period longer than the field gives no repetition and so a
    // field of zeros.
    const std::size_t repeats = nibbles / period;
    for (std::size_t k = 0; k < period; ++k) {
        const std::uint8_t byte = pattern[k / 2];
        const auto nibble = static_cast<std::uint8_t>(k % 2 == 0 ? byte >> 4 : byte & 0x0F);
        for (std::size_t r = 0; r < repeats; ++r)
            or_nibble(field, k + r * period, nibble);
    }
    return field;
}

// For each nibble p, how many nibbles from p on equal those from the start (the Z-array).
std::vector<std::size_t> agreement_with_start(const Bytes &field)
{
    const std::size_t n = 2 * field.size();
    std::vector<std::size_t> z(n, 0);
    if (n > 0)
        z[0] = n;
    // [left, right): the furthest stretch found so far that agrees with the start.
    std::size_t left = 0;
    std::size_t right = 0;
    for (std::size_t i = 1; i < n; ++i) {
        // Inside the stretch, nibble i equals nibble i - left, whose count is already known. It is
        // capped at right - i because nothing from right on has been compared yet. Nibbles 1 2 1 2
        // 1 give the counts 5 0 3 0 1; the last comes from min(1, 3).
        if (i < right)
            z[i] = std::min(right - i, z[i - left]);
        while (i + z[i] < n && nibble_at(field, z[i]) == nibble_at(field, i + z[i]))
            ++z[i];
        // Keeping the stretch that reaches furthest lets later nibbles reuse its comparisons,
        // which holds the work linear in the field's length.
        if (i + z[i] > right) {
            left = i;
            right = i + z[i];
        }
    }
    return z;
}

// Has to count exactly what append_payload writes for the run schemes, or best_scheme compares
// wrong sizes. For 00 00 00 5A with run byte 00, the run costs one byte plus the width of the
// number 2, and 5A costs one more.
std::size_t run_payload_size(const Bytes &field, std::uint8_t run_byte)
{
    std::size_t size = 0;
    for (std::size_t i = 0; i < field.size();) {
        ++size;
        if (field[i] != run_byte) {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < field.size() && field[j] == run_byte)
            ++j;
        size += static_cast<std::size_t>(minimal_width(j - i - 1));
        i = j;
    }
    return size;
}

// A fill byte costs one flag bit and any other byte a flag and its 8 bits; the 1 in front is the
// stored fill byte. Ten bytes with eight fills need 8 + 18 = 26 bits, so 4 bytes, and 5 in all.
std::size_t bitmap_payload_size(const Bytes &field, std::uint8_t fill)
{
    std::size_t bits = 0;
    for (const std::uint8_t b : field)
        bits += b == fill ? 1 : 9;
    return 1 + (bits + 7) / 8;
}

// Packs bits from the top of each byte down. It changes the last byte of the output, so nothing
// else may append there while the writer is in use.
class BitWriter {
public:
    explicit BitWriter(Bytes &out) : out_(out) {}
    void put(bool bit)
    {
        // A byte is added only when a bit needs it, so a bit count that is a multiple of 8 leaves
        // no spare byte at the end. Unused low bits of the last byte stay 0.
        if (used_ == 0)
            out_.push_back(0);
        if (bit)
            out_.back() = static_cast<std::uint8_t>(out_.back() | (0x80u >> used_));
        used_ = (used_ + 1) % 8;
    }

private:
    Bytes &out_;
    unsigned used_ = 0;
};

// Reads the bitmap stream as the player does: a new byte whenever the last is used up.
class BitReader {
public:
    BitReader(const std::uint8_t *data, std::size_t available) : data_(data), available_(available) {}
    bool get(bool &bit)
    {
        if (position_ > 7) {
            if (next_ >= available_)
                return false;
            current_ = data_[next_++];
            position_ = 0;
        }
        bit = ((current_ >> (7 - position_)) & 1u) != 0;
        ++position_;
        return true;
    }
    // Counts the bytes begun, so a last byte of which only some bits were read is included.
    std::size_t consumed() const { return next_; }

private:
    const std::uint8_t *data_;
    std::size_t available_;
    std::size_t next_ = 0;
    std::uint8_t current_ = 0;
    // 8 stands for a used-up byte, which makes the first get() load one.
    unsigned position_ = 8;
};

}  // namespace

// The nibble scheme has no code of its own: its byte is the period. The bitmap's fill is not part
// of the scheme byte; it travels as the first byte of the payload.
std::uint8_t scheme_byte(const Scheme &scheme)
{
    switch (scheme.kind) {
    case SchemeKind::plain:
        return ::SCHEME_PLAIN;
    case SchemeKind::rle00:
        return ::SCHEME_RUNS00;
    case SchemeKind::rleff:
        return ::SCHEME_RUNSFF;
    case SchemeKind::bitmap:
        return ::SCHEME_BITMAP;
    case SchemeKind::nibble:
        return scheme.period;
    }
    return 0x00;
}

// The inverse of scheme_byte, except that a bitmap's fill is left at 0 here; decode_payload takes
// it from the data. A byte that is none of the four codes is read as a nibble period.
Scheme scheme_of_byte(std::uint8_t byte)
{
    switch (byte) {
    case ::SCHEME_PLAIN:
        return {SchemeKind::plain, 0, 0};
    case ::SCHEME_RUNS00:
        return {SchemeKind::rle00, 0, 0};
    case ::SCHEME_RUNSFF:
        return {SchemeKind::rleff, 0, 0};
    case ::SCHEME_BITMAP:
        return {SchemeKind::bitmap, 0, 0};
    default:
        return {SchemeKind::nibble, 0, byte};
    }
}

// The nibble scheme is the only one that cannot hold every field, so append_payload expects this
// to have been asked before a nibble scheme is used.
bool can_encode(const Scheme &scheme, const Bytes &field)
{
    if (scheme.kind != SchemeKind::nibble)
        return true;
    const std::size_t period = scheme.period;
    if (period < kMinPeriod || period > kMaxPeriod)
        return false;
    const std::size_t nibbles = 2 * field.size();
    // With 8 nibbles and a period of 3, 6 are covered and the other two must be 0, as the decoder
    // leaves them. A period longer than the field covers nothing, so only a field of zeros passes.
    const std::size_t covered = period > nibbles ? 0 : nibbles / period * period;
    // The few nibbles past the last whole repetition rule out most periods at once.
    for (std::size_t j = covered; j < nibbles; ++j) {
        if (nibble_at(field, j) != 0)
            return false;
    }
    // Comparing with the nibble one period back is enough, since each equality leads back to the
    // first repetition.
    for (std::size_t j = period; j < covered; ++j) {
        if (nibble_at(field, j) != nibble_at(field, j - period))
            return false;
    }
    return true;
}

Bytes encode_payload(const Scheme &scheme, const Bytes &field)
{
    Bytes out;
    append_payload(scheme, field, out);
    return out;
}

// Writes behind whatever the output already holds and leaves the scheme byte to the caller.
void append_payload(const Scheme &scheme, const Bytes &field, Bytes &out)
{
    switch (scheme.kind) {
    case SchemeKind::plain:
        out.insert(out.end(), field.begin(), field.end());
        break;
    case SchemeKind::rle00:
    case SchemeKind::rleff: {
        const std::uint8_t run_byte = scheme.kind == SchemeKind::rle00 ? 0x00 : 0xFF;
        for (std::size_t i = 0; i < field.size();) {
            // The first byte of a run is written like any other, followed by the number of further
            // ones: FF FF FF becomes FF and the number 2. The decoder expects a number after each
            // run byte, so a single one is followed by 0.
            out.push_back(field[i]);
            if (field[i] != run_byte) {
                ++i;
                continue;
            }
            std::size_t j = i + 1;
            while (j < field.size() && field[j] == run_byte)
                ++j;
            append_number(out, j - i - 1);
            i = j;
        }
        break;
    }
    case SchemeKind::bitmap: {
        out.push_back(scheme.fill);
        BitWriter bits(out);
        for (const std::uint8_t b : field) {
            // The flag is 0 for the fill and 1 for a byte that follows in full, high bit first.
            // With fill FF, the byte A5 becomes 1 10100101.
            bits.put(b != scheme.fill);
            if (b == scheme.fill)
                continue;
            for (int k = 7; k >= 0; --k)
                bits.put(((b >> k) & 1u) != 0);
        }
        break;
    }
    case SchemeKind::nibble: {
        const std::size_t period = scheme.period;
        // The pattern starts at the old end of the output, so its offsets are taken from there.
        // The new bytes are zeroed because the nibbles are or-ed in. An odd period leaves the last
        // low nibble 0, as does a period longer than the field for the nibbles it lacks.
        const std::size_t at = out.size();
        out.resize(at + (period + 1) / 2, 0);
        const std::size_t nibbles = 2 * field.size();
        for (std::size_t k = 0; k < period && k < nibbles; ++k) {
            const std::uint8_t nibble = nibble_at(field, k);
            out[at + k / 2] = static_cast<std::uint8_t>(out[at + k / 2] | (k % 2 == 0 ? nibble << 4 : nibble));
        }
        break;
    }
    }
}

std::uint8_t best_fill(const Bytes &field)
{
    // A short field is counted by comparing its bytes: clearing and searching 256 counts
    // would cost more than the field. The same choice: the most frequent, the lowest of a tie.
    constexpr std::size_t kShort = 16;
    if (field.size() <= kShort) {
        std::size_t best_count = 0;
        unsigned best = 0;
        for (std::size_t i = 0; i < field.size(); ++i) {
            const std::uint8_t b = field[i];
            // Counting from i on gives a value its full count at its first place; later places
            // count less and cannot replace it. For 07 03 07 03 both values reach 2, and 03 wins
            // as the lower.
            const auto count = static_cast<std::size_t>(std::count(field.begin() + static_cast<std::ptrdiff_t>(i),
                                                                   field.end(), b));
            if (count > best_count || (count == best_count && b < best)) {
                best_count = count;
                best = b;
            }
        }
        return static_cast<std::uint8_t>(best);
    }
    std::array<std::size_t, 256> counts{};
    for (const std::uint8_t b : field)
        ++counts[b];
    std::size_t best = 0;
    // The strict comparison keeps the lower byte on a tie, so both paths choose alike.
    for (std::size_t b = 1; b < counts.size(); ++b) {
        if (counts[b] > counts[best])
            best = b;
    }
    return static_cast<std::uint8_t>(best);
}

// Gives the shortest period whose pattern reproduces the field, or nothing. The period is written
// as the scheme byte, so with avoid_heap_marker the one equal to kHeapToFile is passed over and a
// longer one may be taken.
std::optional<std::uint8_t> best_period(const Bytes &field, bool avoid_heap_marker)
{
    const std::size_t nibbles = 2 * field.size();
    // One nibble throughout (zeros, ones): every period repeats it, and where it is not 0
    // no nibble may follow the last whole repetition.
    if (field.empty() ||
        ((field[0] >> 4) == (field[0] & 0x0F) && std::memcmp(field.data(), field.data() + 1, field.size() - 1) == 0)) {
        // An empty field or one of zeros takes the first period allowed. Any other needs one that
        // divides the nibble count: five bytes of FF are 10 nibbles, so 4 would leave two of them
        // to be decoded as 0.
        for (unsigned p = kMinPeriod; p <= kMaxPeriod; ++p) {
            if ((avoid_heap_marker && p == kHeapToFile) || (!field.empty() && field[0] != 0 && nibbles % p != 0))
                continue;
            return static_cast<std::uint8_t>(p);
        }
        return std::nullopt;
    }
    // Past the last nibble that is not 0: every nibble after a whole repetition must be 0.
    std::size_t last = field.size();
    while (last > 0 && field[last - 1] == 0)
        --last;
    // The number of nibbles up to the last one that is not 0. For 12 30 00, last is 2 and the low
    // nibble of 30 is 0, which gives 4 - 1 = 3.
    const std::size_t written = last == 0 ? 0 : 2 * last - ((field[last - 1] & 0x0F) == 0 ? 1 : 0);
    // How far the field from nibble p agrees with its start, taken once a long look has
    // failed: a field of zeros with one late change would otherwise be compared up to
    // that change for every period.
    std::vector<std::size_t> agrees;
    // A longer period never has a shorter pattern, so the first that fits is the best. Some
    // nibble is not 0, so a period longer than the field, with no whole repetition, never fits.
    for (unsigned p = kMinPeriod; p <= kMaxPeriod && p <= nibbles; ++p) {
        if (avoid_heap_marker && p == kHeapToFile)
            continue;
        const std::size_t covered = p > nibbles ? 0 : nibbles / p * p;
        // A nonzero nibble beyond the repetitions would be lost. With 8 nibbles, 7 of them
        // written, a period of 3 covers 6 and is refused without a comparison.
        if (written > covered)
            continue;
        constexpr std::size_t kQuickLook = 64;
        // At most 64 nibbles after the first repetition are compared here. Where that already
        // reaches covered, the look is complete and the period is accepted at the end of the loop.
        const std::size_t quick = std::min(covered, p + kQuickLook);
        std::size_t j = p;
        while (j < quick && nibble_at(field, j) == nibble_at(field, j - p))
            ++j;
        if (j < quick)
            continue;
        if (quick < covered && agrees.empty()) {
            // The first long look goes straight on: most fields that get this far fit.
            while (j < covered && nibble_at(field, j) == nibble_at(field, j - p))
                ++j;
            if (j == covered)
                return static_cast<std::uint8_t>(p);
            // Built at most once per call: the field is not empty here, so neither is the array,
            // and later periods take the lookup below.
            agrees = agreement_with_start(field);
            continue;
        }
        // If the field from nibble p on agrees with its start for covered - p nibbles, each of
        // those nibbles equals the one a period before it, which is the same test as the loops
        // above.
        if (quick < covered && agrees[p] < covered - p)
            continue;
        return static_cast<std::uint8_t>(p);
    }
    return std::nullopt;
}

// Compares payload sizes only, as the scheme byte costs the same for each. A candidate must be
// strictly smaller, so on a tie the earlier one stays: plain first, then the runs, the bitmap and
// the nibble pattern. An empty field therefore stays plain.
Scheme best_scheme(const Bytes &field, bool avoid_heap_marker)
{
    Scheme best{SchemeKind::plain, 0, 0};
    std::size_t best_size = field.size();
    const auto consider = [&](const Scheme &scheme, std::size_t size) {
        if (size < best_size) {
            best = scheme;
            best_size = size;
        }
    };
    consider({SchemeKind::rle00, 0, 0}, run_payload_size(field, 0x00));
    consider({SchemeKind::rleff, 0, 0}, run_payload_size(field, 0xFF));
    const std::uint8_t fill = best_fill(field);
    consider({SchemeKind::bitmap, fill, 0}, bitmap_payload_size(field, fill));
    if (const auto period = best_period(field, avoid_heap_marker)) {
        // Two nibbles share a byte and an odd one takes a byte of its own: a period of 5 costs 3.
        consider({SchemeKind::nibble, 0, *period}, (*period + 1u) / 2u);
    }
    return best;
}

DecodedField decode_payload(std::uint8_t byte, std::size_t field_size, const std::uint8_t *data, std::size_t available)
{
    DecodedField result;
    // The part decoded so far is dropped, so a truncated result carries no field; consumed then
    // tells where the data ran out.
    const auto truncated = [&](std::size_t at) {
        result.status = DecodedField::Status::truncated;
        result.consumed = at;
        result.field.clear();
        return result;
    };
    const Scheme scheme = scheme_of_byte(byte);
    switch (scheme.kind) {
    case SchemeKind::plain:
        if (available < field_size)
            return truncated(available);
        result.field.assign(data, data + field_size);
        result.consumed = field_size;
        return result;
    case SchemeKind::rle00:
    case SchemeKind::rleff: {
        const std::uint8_t run_byte = scheme.kind == SchemeKind::rle00 ? 0x00 : 0xFF;
        std::size_t pos = 0;
        std::size_t pending = 0;
        result.field.reserve(field_size);
        // The field's size ends the loop, so a run that claims more bytes than are left is cut off
        // there.
        while (result.field.size() < field_size) {
            if (pending > 0) {
                result.field.push_back(run_byte);
                --pending;
                continue;
            }
            if (pos >= available)
                return truncated(available);
            const std::uint8_t b = data[pos++];
            result.field.push_back(b);
            if (b != run_byte)
                continue;
            // The number is read before the size is tested again, so a run byte in the field's
            // last place still needs its number, and consumed includes it.
            const NumberRead run = read_number(data + pos, available - pos);
            if (run.status == NumberRead::Status::truncated)
                return truncated(available);
            pos += static_cast<std::size_t>(run.width);
            pending = low16(run.value);
        }
        result.consumed = pos;
        return result;
    }
    case SchemeKind::bitmap: {
        if (available < 1)
            return truncated(available);
        const std::uint8_t fill = data[0];
        BitReader bits(data + 1, available - 1);
        result.field.reserve(field_size);
        for (std::size_t i = 0; i < field_size; ++i) {
            bool literal = false;
            // The data may end between a flag and its byte as well as before a flag, so each bit
            // read is checked.
            if (!bits.get(literal))
                return truncated(available);
            if (!literal) {
                result.field.push_back(fill);
                continue;
            }
            unsigned value = 0;
            for (int k = 0; k < 8; ++k) {
                bool bit = false;
                if (!bits.get(bit))
                    return truncated(available);
                value = value << 1 | (bit ? 1u : 0u);
            }
            result.field.push_back(static_cast<std::uint8_t>(value));
        }
        // The fill byte and the bitmap bytes begun; padding bits in the last of them are passed
        // over, so the next item starts on a whole byte.
        result.consumed = 1 + bits.consumed();
        return result;
    }
    case SchemeKind::nibble: {
        // The pattern's size depends on the period alone, so its bytes are consumed even where the
        // field is too short for one repetition.
        const std::size_t size = (scheme.period + 1u) / 2u;
        if (available < size)
            return truncated(available);
        result.field = expand_pattern(data, scheme.period, field_size);
        result.consumed = size;
        return result;
    }
    }
    return result;
}

}  // namespace qxb::bytecode
