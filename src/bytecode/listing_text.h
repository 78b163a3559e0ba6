// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_BYTECODE_LISTING_TEXT_H
#define QXB_BYTECODE_LISTING_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "bytecode/bytecode.h"
#include "bytecode/number.h"

// How the disassembler writes what it read: numbers, texts, field contents and schemes in
// the form that the assembler reads back to the same bytes.
namespace qxb::bytecode {

std::string hex2(std::uint8_t byte);     // 0x0A
std::string hex_crc(std::uint16_t crc);  // 0x0A0B

// A number as written: VALUE, or VALUE:WIDTH when the file does not use the shortest
// encoding or carries bits above 32 in a fifth byte.
std::string number_text(const NumberRead &n, bool hex = false);

// A length or count that the assembler computes, shown only when the computed one would
// not give the same bytes.
std::string explicit_count(const NumberRead &n);

// A C-like string literal of the bytes.
std::string quoted(const Bytes &bytes);

// A field's content: its register value, or its wire bytes when padding bits are set.
std::string content_text(const Bytes &field, std::size_t bits);

// A compressed field as NAME(SCHEME) DATA: the content when the assembler's encoding of it
// gives these very bytes, else the payload itself.
std::string compressed_text(const std::string &name, std::uint8_t byte, const Bytes &field, const Bytes &payload,
                            std::size_t bits);

}  // namespace qxb::bytecode

#endif
