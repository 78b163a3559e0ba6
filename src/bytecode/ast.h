// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_BYTECODE_AST_H
#define QXB_BYTECODE_AST_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bytecode/bytecode.h"
#include "bytecode/codec.h"
#include "bytecode/source.h"

namespace qxb::bytecode {

// A number operand: its value and, when written as VALUE:WIDTH, its encoding width.
struct NumberArg {
    std::uint64_t value = 0;
    int width = 0;  // 0: the shortest encoding
    SourcePos pos;
};

// The scheme written in parentheses after a field code; absent means automatic.
struct SchemeArg {
    SchemeKind kind = SchemeKind::plain;
    std::optional<std::uint8_t> fill;    // bitmap
    std::optional<std::uint8_t> period;  // nibble
    SourcePos pos;
};

enum class DataForm {
    value,    // 0x...: a register value, least significant bit shifted first
    wire,     // wire:HEX: the field's bytes in wire order
    encoded,  // enc:HEX: the bytes after the scheme byte, as they are
    file,     // file or file:HEX: per-iteration data; HEX is the part the heap holds
};

struct FieldData {
    DataForm form = DataForm::value;
    std::string digits;  // value: the hexadecimal digits
    Bytes bytes;         // wire, encoded, file prefix
    SourcePos pos;
};

// One field of a data-field block, an amble's data, or an item of a DATA line.
struct Field {
    std::string name;       // TDI, TDO, ... or the amble opcode on a DATA line
    std::uint8_t code = 0;  // the field code byte
    std::optional<SchemeArg> scheme;
    std::optional<FieldData> data;  // none for REUSETDO
    SourcePos pos;
};

struct Iteration {
    std::vector<Field> items;
    SourcePos pos;
    SourcePos end;
};

struct Statement {
    enum class Kind { command, raw_bytes };
    Kind kind = Kind::command;
    const OpcodeInfo *op = nullptr;
    SourcePos pos;

    std::uint8_t byte = 0;                               // byte and state operands
    NumberArg number;                                    // the first number operand: bit count, count, value
    std::optional<NumberArg> length;                     // HEAP, LCOUNT body, COMMENT, HEADER, LVDS count
    std::vector<Field> fields;                           // data-field block; an amble's single field
    Bytes bytes;                                         // COMMENT and HEADER text; raw bytes
    std::vector<std::pair<NumberArg, NumberArg>> pairs;  // LVDS
    std::vector<Statement> body;                         // REPEAT and LCOUNT
    SourcePos close_pos;                                 // the '}' of a body
    std::vector<Iteration> iterations;                   // DATA lines after a REPEAT body
};

struct CrcArg {
    bool automatic = true;
    std::uint16_t value = 0;
    SourcePos pos;
};

struct Program {
    std::optional<CrcArg> crc;
    Bytes version;
    bool force_version = false;
    SourcePos version_pos;
    bool compressed = false;
    std::vector<Statement> stream;
    SourcePos end;  // past the last line
};

}  // namespace qxb::bytecode

#endif
