// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_TEST_FORMAT_CASES_H
#define QXB_TEST_FORMAT_CASES_H

// Numbers and compressed fields as the byte-code defines them: one table that the player's
// readers and the tools' codec are both held to.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qxb::test {

// Two tables pair encoded bytes with what a reader must make of them, one for numbers and one for
// compressed fields. Each is built on the first call and then shared by reference. A case also
// gives the count of bytes consumed, since a reader that gets the value right but stops at the
// wrong byte would misread what follows.
struct NumberCase {
    const char *what;
    std::vector<std::uint8_t> bytes;
    std::uint32_t value;  // what the player keeps: the low 32 bits
    // Can be less than the bytes given: the cases with six bytes stop after five.
    std::size_t consumed;
};

// Each byte gives seven bits, lowest group first, and bit 7 says that another follows, up to five
// bytes. AC 02 is 0x2C + 2 * 128 = 300. Just the low four bits of a fifth byte fit into the 32.
inline const std::vector<NumberCase> &number_cases()
{
    static const std::vector<NumberCase> cases = {
        {"zero", {0x00}, 0, 1},
        {"one byte", {0x7F}, 127, 1},
        {"two bytes", {0x80, 0x01}, 128, 2},
        {"300", {0xAC, 0x02}, 300, 2},
        {"65535", {0xFF, 0xFF, 0x03}, 65535, 3},
        {"65536", {0x80, 0x80, 0x04}, 65536, 3},
        {"longer than needed", {0x80, 0x00}, 0, 2},
        {"32 bits", {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 0xFFFFFFFFu, 5},
        {"bits above 32 in the fifth byte are dropped", {0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, 0xFFFFFFFFu, 5},
        {"a fifth byte ends the number whatever its bit 7", {0x80, 0x80, 0x80, 0x80, 0x80, 0x7F}, 0, 5},
        {"the sixth byte is never taken", {0x81, 0x80, 0x80, 0x80, 0x80, 0x01}, 1, 5},
    };
    return cases;
}

struct FieldCase {
    const char *what;
    std::uint8_t scheme;
    std::vector<std::uint8_t> payload;  // the bytes after the scheme byte
    // The decoder is told this length, as the payload does not hold it.
    std::size_t field_bytes;
    std::vector<std::uint8_t> field;
    std::size_t consumed;  // payload bytes read
};

// In a run, the count gives the repeats after the first byte: 00 03 is four zeros. A bitmap starts
// with its fill byte, then takes bits from the top: 0 is one fill byte, 1 is followed by eight
// literal bits, so 56 80 reads as fill, 5A, fill. For nibbles the scheme is the period: AB C0 with
// period 3 repeats A, B, C. A repetition that does not fit whole is left as zeros, yet its payload
// is still consumed.
inline const std::vector<FieldCase> &field_cases()
{
    static const std::vector<FieldCase> cases = {
        {"plain", 0x00, {0x12, 0x34}, 2, {0x12, 0x34}, 2},
        {"plain, empty field", 0x00, {}, 0, {}, 0},
        {"runs of 00", 0x01, {0x00, 0x03, 0x12, 0x34}, 6, {0, 0, 0, 0, 0x12, 0x34}, 4},
        {"runs of FF", 0x02, {0xFF, 0x01, 0x12}, 3, {0xFF, 0xFF, 0x12}, 3},
        {"run cut at the field's end", 0x01, {0x00, 0x05}, 2, {0, 0}, 2},
        {"run count in two bytes", 0x01, {0x00, 0x81, 0x00, 0x12}, 3, {0, 0, 0x12}, 4},
        {"run count taken modulo 65536", 0x01, {0x00, 0x81, 0x80, 0x04, 0x77}, 3, {0, 0, 0x77}, 5},
        {"bitmap", 0xFF, {0xFF, 0x56, 0x80}, 3, {0xFF, 0x5A, 0xFF}, 3},
        {"bitmap, literal equal to the fill", 0xFF, {0x00, 0x80, 0x00}, 1, {0x00}, 3},
        {"bitmap, all fill", 0xFF, {0xAA, 0x00}, 4, {0xAA, 0xAA, 0xAA, 0xAA}, 2},
        {"bitmap, bits past the last entry are ignored", 0xFF, {0x00, 0x7F}, 1, {0x00}, 2},
        {"nibbles, period 4", 0x04, {0x12, 0x34}, 4, {0x12, 0x34, 0x12, 0x34}, 2},
        {"nibbles, period 3", 0x03, {0xAB, 0xC0}, 3, {0xAB, 0xCA, 0xBC}, 2},
        {"nibbles, whole repetitions only", 0x04, {0x12, 0x34}, 3, {0x12, 0x34, 0x00}, 2},
        {"nibbles, period longer than the field", 0x05, {0x12, 0x34, 0x56}, 1, {0x00}, 3},
        {"nibbles, period 85 outside a repeat body", 0x55, std::vector<std::uint8_t>(43, 0x11), 1, {0x00}, 43},
        {"nibbles, period 254", 0xFE, std::vector<std::uint8_t>(127, 0x5A), 127, std::vector<std::uint8_t>(127, 0x5A),
         127},
    };
    return cases;
}

}  // namespace qxb::test

#endif
