// SPDX-License-Identifier: Apache-2.0
// Numbers, register values, compression schemes and the CRC as the tools use them.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "format_cases.h"
#include "bytecode/codec.h"
#include "bytecode/crc.h"
#include "bytecode/field_value.h"
#include "bytecode/number.h"
#include "scanplay_ui/scanplay_ui.h"

namespace qxb::bytecode {
namespace {

// Holds the codec to fixed tables, to brute-force searches and to the player's own code. Numbers,
// field values and payloads are converted in both directions, so a reader and a writer that
// disagree show up. Random fields are encoded with each scheme and decoded again, and the
// automatic choice of scheme is measured against the shortest payload that trying the alternatives
// finds. The generators have fixed seeds, so a failing round comes back on the next run. The CRC
// is compared step by step with scanPlayNextCRC.
Bytes hex(const std::string &digits)
{
    return bytes_from_hex(digits).value();
}

TEST(Numbers, ReadAndWriteEveryEncodingThePlayerReads)
{
    for (const auto &c : test::number_cases()) {
        SCOPED_TRACE(c.what);
        const NumberRead n = read_number(c.bytes.data(), c.bytes.size());
        ASSERT_EQ(n.status, NumberRead::Status::ok);
        // The value is held in more than 32 bits, because a five-byte number can exceed them; the
        // table gives the low 32 bits.
        EXPECT_EQ(static_cast<std::uint32_t>(n.value & 0xFFFFFFFFu), c.value);
        EXPECT_EQ(static_cast<std::size_t>(n.width), c.consumed);
        Bytes written;
        // Width 0 asks for the shortest form. A number stored wider than needed, such as 0 in the
        // two bytes 80 00, must be given its width, or it would come back as the single byte 00.
        append_number(written, n.value, n.width == minimal_width(n.value) ? 0 : n.width);
        // A case may carry bytes after the number, so only the first n.width bytes are compared.
        EXPECT_EQ(written, Bytes(c.bytes.begin(), c.bytes.begin() + n.width));
    }
}

TEST(Numbers, CutOffNumbersAreFaults)
{
    // Bit 7 is set in both bytes, so each announces another one and the third is not there.
    const Bytes cut = hex("8080");
    EXPECT_EQ(read_number(cut.data(), cut.size()).status, NumberRead::Status::truncated);
}

struct ValueCase {
    std::string digits;
    std::size_t bits;
    std::string wire;
};

TEST(FieldValues, LeastSignificantBitIsShiftedFirst)
{
    // The wire holds the lowest bit first, in the top bit of the first byte. For 0C0FFEE1 the low
    // byte E1 (1110 0001) turns round into 87, then FE into 7F, 0F into F0 and 0C into 30. The
    // four bits of 5 (0101) become 1010 and fill the upper half of A0.
    const ValueCase cases[] = {
        {"1", 8, "80"}, {"01", 8, "80"}, {"0C0FFEE1", 32, "877FF030"}, {"5", 4, "A0"}, {"1FF", 9, "FF80"},
        {"0", 0, ""},   {"0F", 4, "F0"},  // a leading zero digit does not widen the value
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.digits);
        const auto wire = wire_from_value(c.digits, c.bits);
        ASSERT_TRUE(wire.has_value());
        EXPECT_EQ(hex_string(*wire), c.wire);
        // A field whose length is no multiple of 8 leaves the low bits of its last byte unused;
        // the writer must leave them zero.
        EXPECT_FALSE(has_padding_bits(*wire, c.bits));
    }
    // The digits follow the width and not the value: 32 bits give eight digits with the leading
    // zero kept, 9 bits give three.
    EXPECT_EQ(value_from_wire(hex("877FF030"), 32), "0C0FFEE1");
    EXPECT_EQ(value_from_wire(hex("FF80"), 9), "1FF");
}

TEST(FieldValues, ValuesWiderThanTheFieldAndPaddingBitsAreCaught)
{
    // What counts is the highest set bit: 100 needs nine bits, 8 needs four, and a field of no
    // bits has room for 0 but not for 1.
    EXPECT_FALSE(wire_from_value("100", 8).has_value());
    EXPECT_FALSE(wire_from_value("8", 3).has_value());
    EXPECT_FALSE(wire_from_value("1", 0).has_value());
    // With four bits in use, the 5 in A5 lies wholly in the padding, while the 0 in A0 leaves it
    // clear.
    EXPECT_TRUE(has_padding_bits(hex("A5"), 4));
    EXPECT_FALSE(has_padding_bits(hex("A0"), 4));
}

// The size is that of the expanded field in bytes, not of the payload.
struct PayloadCase {
    const char *what;
    std::uint8_t scheme;
    std::size_t size;
    std::string payload;
    std::string field;
};

TEST(Schemes, DecodeAsThePlayerExpands)
{
    for (const auto &c : test::field_cases()) {
        SCOPED_TRACE(c.what);
        // The payload does not say how long the field is, so the caller passes the length. The
        // consumed count tells where the next item in the stream begins, which makes it as
        // important as the bytes.
        const DecodedField d = decode_payload(c.scheme, c.field_bytes, c.payload.data(), c.payload.size());
        ASSERT_EQ(d.status, DecodedField::Status::ok);
        EXPECT_EQ(d.field, c.field);
        EXPECT_EQ(d.consumed, c.consumed);
    }
}

TEST(Schemes, PayloadCutShortIsReportedForEveryScheme)
{
    // Each payload ends at a different point. Plain has two of three bytes. The run's count 80
    // announces another byte. After the bitmap's fill 00, the first bit of FF announces an
    // eight-bit literal and seven bits are left. Seven pattern nibbles take four bytes and three
    // are there.
    const PayloadCase cases[] = {
        {"plain", 0x00, 3, "1234", ""},
        {"runs", 0x01, 4, "0080", ""},
        {"bitmap", 0xFF, 2, "00FF", ""},
        {"nibble", 0x07, 8, "123456", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes payload = hex(c.payload);
        EXPECT_EQ(decode_payload(c.scheme, c.size, payload.data(), payload.size()).status,
                  DecodedField::Status::truncated);
    }
}

// Fields with the shapes that favour each scheme.
Bytes random_field(std::mt19937 &rng)
{
    std::uniform_int_distribution<int> byte(0, 255);
    // Size 0 is in the range, so empty fields go through the round trips too.
    std::uniform_int_distribution<int> size(0, 40);
    std::uniform_int_distribution<int> shape(0, 4);
    Bytes field(static_cast<std::size_t>(size(rng)));
    const int s = shape(rng);
    for (std::size_t i = 0; i < field.size(); ++i) {
        switch (s) {
        case 0:
            field[i] = static_cast<std::uint8_t>(byte(rng));
            break;
        case 1:
            // About 200 draws in 256 give the common byte; the rest take a second draw, so runs
            // are broken at irregular places.
            field[i] = byte(rng) < 200 ? 0x00 : static_cast<std::uint8_t>(byte(rng));
            break;
        case 2:
            field[i] = byte(rng) < 200 ? 0xFF : static_cast<std::uint8_t>(byte(rng));
            break;
        case 3:
            field[i] = byte(rng) < 220 ? 0x3C : static_cast<std::uint8_t>(byte(rng));
            break;
        default:
            // The bytes 12 31 23 read as the nibbles 1 2 3 1 2 3, a period of three nibbles that
            // is not a whole number of bytes.
            field[i] = static_cast<std::uint8_t>(i % 3 == 0 ? 0x12 : i % 3 == 1 ? 0x31 : 0x23);
            break;
        }
    }
    return field;
}

// Every scheme and parameter that reproduces the field, tried one by one.
std::size_t shortest_payload(const Bytes &field, bool avoid_heap_marker)
{
    // The plain payload is the field itself, so its size is the one to beat.
    std::size_t best = field.size();
    for (const SchemeKind kind : {SchemeKind::rle00, SchemeKind::rleff}) {
        best = std::min(best, encode_payload({kind, 0, 0}, field).size());
    }
    for (int fill = 0; fill < 256; ++fill) {
        best = std::min(best, encode_payload({SchemeKind::bitmap, static_cast<std::uint8_t>(fill), 0}, field).size());
    }
    for (int p = kMinPeriod; p <= kMaxPeriod; ++p) {
        // A nibble scheme's byte is its period, so inside the heap this one period would be read
        // as the marker for data that follows in the file.
        if (avoid_heap_marker && p == kHeapToFile)
            continue;
        const Scheme nibble{SchemeKind::nibble, 0, static_cast<std::uint8_t>(p)};
        if (can_encode(nibble, field))
            best = std::min(best, encode_payload(nibble, field).size());
    }
    return best;
}

TEST(Schemes, CanonicalEncodingsDecodeBackToTheField)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        const Bytes field = random_field(rng);
        // best_fill gives the bitmap a fitting fill, and 0xA5 one picked without looking at the
        // field. A field without a period gets 0 here, and can_encode decides whether that entry
        // is tried.
        const Scheme schemes[] = {
            {SchemeKind::plain, 0, 0},     {SchemeKind::rle00, 0, 0},
            {SchemeKind::rleff, 0, 0},     {SchemeKind::bitmap, best_fill(field), 0},
            {SchemeKind::bitmap, 0xA5, 0}, {SchemeKind::nibble, 0, best_period(field, false).value_or(0)}};
        for (const Scheme &scheme : schemes) {
            if (!can_encode(scheme, field))
                continue;
            const Bytes payload = encode_payload(scheme, field);
            const DecodedField d = decode_payload(scheme_byte(scheme), field.size(), payload.data(), payload.size());
            ASSERT_EQ(d.status, DecodedField::Status::ok);
            EXPECT_EQ(d.field, field);
            // The decoder must use up the payload exactly: a surplus byte from the encoder would
            // be taken for the next item of the stream.
            EXPECT_EQ(d.consumed, payload.size());
        }
    }
}

TEST(Schemes, AutomaticChoiceIsTheShortestAndNeverLongerThanPlain)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 300; ++round) {
        const Bytes field = random_field(rng);
        for (const bool in_heap : {false, true}) {
            const Scheme chosen = best_scheme(field, in_heap);
            ASSERT_TRUE(can_encode(chosen, field));
            const std::size_t size = encode_payload(chosen, field).size();
            EXPECT_LE(size, field.size());
            // Sizes are compared and not schemes, since two schemes can reach the same shortest
            // length.
            EXPECT_EQ(size, shortest_payload(field, in_heap)) << hex_string(field);
            if (in_heap) {
                EXPECT_NE(scheme_byte(chosen), kHeapToFile);
            }
        }
    }
}

// Fields of one nibble throughout, and fields long enough that a period is looked at far
// along: a pattern, a pattern whose one change comes late, a set nibble in each hundred.
TEST(Schemes, ShortestPeriodOfLongFields)
{
    const auto field_of = [](const std::string &nibbles) {
        // Bytes hold two nibbles, so an odd count is filled up with a zero nibble.
        return hex(nibbles.size() % 2 == 0 ? nibbles : nibbles + "0");
    };
    const auto repeated = [](const std::string &pattern, std::size_t times) {
        std::string out;
        for (std::size_t k = 0; k < times; ++k)
            out += pattern;
        return out;
    };
    std::string late = repeated("1234567", 300);
    // Nibble 2000 is the sixth of its repetition (2000 = 285 * 7 + 5), so a 6 turns into F after
    // 285 whole repetitions have matched.
    late[2000] = 'F';
    struct PeriodCase {
        const char *what;
        std::string nibbles;
        std::optional<std::uint8_t> period;
    };
    // Only whole repetitions are written and the nibbles after them stay zero. That is why 4000
    // ones have period 4 and not 3 (4000 = 1333 * 3 + 1, which leaves a last nibble of 0), why FF
    // is too short for any period, and why 333 times ABC plus a 0 has period 3.
    const PeriodCase cases[] = {
        {"zeros", std::string(4000, '0'), 3},
        {"ones: a period that divides the field", std::string(4000, 'F'), 4},
        {"one byte of ones: none", "FF", std::nullopt},
        {"no nibble", "", 3},
        {"a pattern of six", repeated("123456", 500), 6},
        {"a pattern with a late change", late, std::nullopt},
        {"one set nibble in each hundred", repeated(std::string(99, '0') + "1", 20), 100},
        {"zeros after the last whole repetition", repeated("ABC", 333) + "0", 3},
        {"a late set nibble", std::string(3000, '0') + "8" + std::string(999, '0'), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes field = field_of(c.nibbles);
        EXPECT_EQ(best_period(field, false), c.period);
        // The first period that reproduces the field, tried one by one.
        std::optional<std::uint8_t> first;
        // Going upwards and stopping at the first hit gives the smallest period, independently of
        // how best_period finds it.
        for (int p = kMinPeriod; p <= kMaxPeriod && !first; ++p) {
            if (can_encode({SchemeKind::nibble, 0, static_cast<std::uint8_t>(p)}, field))
                first = static_cast<std::uint8_t>(p);
        }
        EXPECT_EQ(best_period(field, false), first);
    }
}

TEST(Schemes, TiesGoToPlain)
{
    // One byte cannot be beaten by a scheme that needs at least a byte, nor an empty field by
    // anything.
    EXPECT_EQ(best_scheme(hex("80"), false).kind, SchemeKind::plain);
    EXPECT_EQ(best_scheme(hex(""), false).kind, SchemeKind::plain);
}

TEST(Schemes, RepeatBodiesNeverGetNibblePeriod85)
{
    // 85 random nibbles twice over: period 85 is the one short encoding.
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> nibble(0, 15);
    // 85 nibbles take 43 bytes with half a byte left over; that last nibble is cleared below.
    Bytes pattern(43, 0);
    for (auto &b : pattern)
        b = static_cast<std::uint8_t>(nibble(rng) << 4 | nibble(rng));
    pattern.back() &= 0xF0;
    Bytes field(85, 0);
    // 85 is odd, so the second copy starts in the middle of a byte: nibble 85 is the pattern's
    // first and goes into the low half of field[42]. The copy therefore has to go nibble by
    // nibble.
    for (std::size_t j = 0; j < 170; ++j) {
        const std::uint8_t n = (j % 85) % 2 == 0 ? pattern[(j % 85) / 2] >> 4 : pattern[(j % 85) / 2] & 0x0F;
        field[j / 2] = static_cast<std::uint8_t>(field[j / 2] | (j % 2 == 0 ? n << 4 : n));
    }
    EXPECT_EQ(scheme_byte(best_scheme(field, false)), kHeapToFile);
    EXPECT_NE(scheme_byte(best_scheme(field, true)), kHeapToFile);
}

TEST(Crc, MatchesThePlayersCheckValues)
{
    const std::string digits = "123456789";
    EXPECT_EQ(file_crc(reinterpret_cast<const std::uint8_t *>(digits.data()), digits.size()), 0x177F);
    const std::string abc = "abc";
    EXPECT_EQ(file_crc(reinterpret_cast<const std::uint8_t *>(abc.data()), abc.size()), 0xDB53);
}

TEST(Crc, EveryStepIsThePlayersOwn)
{
    // The byte at a time is built from the player's step: it must give that step from every
    // CRC with bytes of each bit, and with every byte from CRCs spread over the range.
    const auto check = [](unsigned crc, unsigned b) {
        const auto byte = static_cast<std::uint8_t>(b);
        const auto expected = scanPlayNextCRC(static_cast<std::uint16_t>(crc), byte);
        const auto got = file_crc_update(static_cast<std::uint16_t>(crc), &byte, 1);
        if (got == expected)
            return true;
        ADD_FAILURE() << "CRC " << crc << ", byte " << b << ": " << got << " against " << expected;
        return false;
    };
    // The counter is wider than 16 bits on purpose: a 16-bit one would wrap from 0xFFFF to 0 and
    // the loop would not end. One mismatch ends the test, which keeps a broken table from
    // reporting hundreds of thousands of failures.
    for (unsigned crc = 0; crc <= 0xFFFF; ++crc) {
        for (const unsigned b : {0x00u, 0x01u, 0x10u, 0x5Au, 0x80u, 0xA5u, 0xFFu}) {
            if (!check(crc, b))
                return;
        }
    }
    // 65535 is 255 * 257, so this visits 256 CRCs, 0x0000, 0x0101 and so on up to 0xFFFF, each
    // with 256 bytes.
    for (unsigned crc = 0; crc <= 0xFFFF; crc += 257) {
        for (unsigned b = 0; b < 256; ++b) {
            if (!check(crc, b))
                return;
        }
    }
}

}  // namespace
}  // namespace qxb::bytecode
