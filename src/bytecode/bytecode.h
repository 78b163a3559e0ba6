// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_BYTECODE_BYTECODE_H
#define QXB_BYTECODE_BYTECODE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scanplay_core/scanplay_core.h"

namespace qxb::bytecode {

using Bytes = std::vector<std::uint8_t>;

// Fixed bytes of the format, as the player defines them.
inline constexpr std::uint8_t kCrcMarker = 0x65;
inline constexpr std::uint8_t kCompressed = ::COMPRESSED;
inline constexpr std::uint8_t kUncompressed = ::UNCOMPRESSED;
inline constexpr std::uint8_t kHeapMark = ::HEAP_MARK;
inline constexpr std::uint8_t kHeapToFile = ::HEAP_TO_FILE;
inline constexpr std::uint8_t kEndData = ::ENDDATA;
inline constexpr std::uint8_t kReuseTdo = ::REUSETDO;
inline constexpr std::uint8_t kTdi = ::TDI;
inline constexpr std::uint8_t kEndLoop = ::ENDLOOP;
inline constexpr std::uint8_t kHeapOpcode = ::HEAP;
inline constexpr std::uint8_t kRepeatOpcode = ::REPEAT;
inline constexpr std::size_t kVersionBytes = 8;

// The versions the player plays, from its own table.
std::vector<std::string_view> playable_versions();
// "A, B, C and D", for messages.
std::string playable_versions_text();

bool is_playable_version(const Bytes &version);

// How the operands of an opcode are laid out after its byte.
enum class Operands {
    none,    // ENDLOOP, ENDFILE, VERIFYUSERCODE
    byte,    // TRST, ENABLE, SHR, SHL, VENDOR
    state,   // ENDDR, ENDIR, STATE: a TAP state code
    number,  // FREQUENCY, MAXSIZE, WAIT, TCK, SETFLOW, RESETFLOW
    shift,   // SIR, SDR, XSDR: bit count, data-field block
    amble,   // HIR, TIR, HDR, TDR: bit count, code byte, raw data, ENDDATA
    heap,    // 0x60, body length
    repeat,  // count, body, per-iteration data
    lcount,  // passes, body length, body
    text,    // COMMENT, HEADER: length, bytes
    lvds,    // pair count, two numbers per pair
};

struct OpcodeInfo {
    std::uint8_t value;
    std::string_view name;
    Operands operands;
    bool ends_block;  // ENDLOOP, ENDFILE
    // Accepted by the LCOUNT loop's own dispatcher: the player's own rule.
    constexpr bool in_lcount_body() const { return scanPlayInLCOUNTBody(value); }
};

const OpcodeInfo *find_opcode(std::uint8_t value);
const OpcodeInfo *find_opcode(std::string_view name);  // case-insensitive

struct FieldCodeInfo {
    std::uint8_t value;
    std::string_view name;
    bool has_data;  // REUSETDO carries none
};

// The codes that may stand in a data-field block before ENDDATA.
const FieldCodeInfo *find_field_code(std::uint8_t value);
const FieldCodeInfo *find_field_code(std::string_view name);  // case-insensitive

inline constexpr std::uint8_t kStateCount = ::DRCAPTURE + 1;
std::string_view state_name(std::uint8_t code);                 // empty for codes above 6
std::optional<std::uint8_t> find_state(std::string_view name);  // case-insensitive

// ASCII letters only, as toupper has them in the "C" locale the programs run in; inline,
// since the SVF compiler asks it several times a word.
inline bool equals_ignore_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 'a' + 'A') : a[i];
        const char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 'a' + 'A') : b[i];
        if (x != y)
            return false;
    }
    return true;
}

// A field of a repeat body whose data each iteration takes from the file after the body.
struct FileField {
    std::string name;  // the field code (TDI, ...) or the amble opcode (HIR, ...)
    bool compressed;   // true: scheme byte and data from the file; false: raw bytes
    std::size_t bits;  // the command's bit count, low 16 bits
    Bytes prefix;      // raw only: the bytes the heap holds before the 0x55 marker
};

}  // namespace qxb::bytecode

#endif
