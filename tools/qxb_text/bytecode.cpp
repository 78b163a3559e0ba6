/*
 * Translates between the numbers of the byte stream and their names, for opcodes, field codes and
 * states, using constant tables. Lookups by name ignore case and scan a table from the front. A
 * miss is reported as a null pointer, an empty view or an empty optional, so callers must test the
 * result. Returned pointers refer to the tables themselves and stay valid while the program runs.
 */
#include "qxb_text/bytecode.h"

#include <algorithm>
#include <cctype>

namespace qxb::tools {
namespace {

// value, name, operands, accepted in an LCOUNT body, ends a block
constexpr std::array<OpcodeInfo, 30> kOpcodes = {{
    {0x02, "ENDDR", Operands::state, false, false},
    {0x03, "ENDIR", Operands::state, false, false},
    {0x05, "TRST", Operands::byte, true, false},
    {0x06, "HIR", Operands::amble, true, false},
    {0x07, "TIR", Operands::amble, true, false},
    {0x08, "HDR", Operands::amble, true, false},
    {0x09, "TDR", Operands::amble, true, false},
    {0x0A, "ENABLE", Operands::byte, true, false},
    {0x0B, "FREQUENCY", Operands::number, false, false},
    {0x10, "STATE", Operands::state, true, false},
    {0x11, "SIR", Operands::shift, true, false},
    {0x12, "SDR", Operands::shift, true, false},
    {0x16, "XSDR", Operands::shift, false, false},
    {0x19, "MAXSIZE", Operands::number, false, false},
    {0x1A, "WAIT", Operands::number, true, false},
    {0x1B, "TCK", Operands::number, true, false},
    {0x23, "SHR", Operands::byte, false, false},
    {0x24, "SHL", Operands::byte, false, false},
    {0x30, "SETFLOW", Operands::number, false, false},
    {0x31, "RESETFLOW", Operands::number, false, false},
    {0x32, "HEAP", Operands::heap, false, false},
    {0x33, "REPEAT", Operands::repeat, false, false},
    {0x56, "VENDOR", Operands::byte, false, false},
    {0x59, "ENDLOOP", Operands::none, true, true},
    {0x61, "VERIFYUSERCODE", Operands::none, false, false},
    {0x63, "COMMENT", Operands::text, true, false},
    {0x64, "HEADER", Operands::text, false, false},
    {0x66, "LCOUNT", Operands::lcount, false, false},
    {0x71, "LVDS", Operands::lvds, false, false},
    {0x7F, "ENDFILE", Operands::none, false, true},
}};

constexpr std::array<FieldCodeInfo, 6> kFieldCodes = {{
    {0x13, "TDI", true},
    {0x14, "TDO", true},
    {0x15, "MASK", true},
    {0x18, "REUSETDO", false},
    {0x48, "CMASK", true},
    {0x62, "DMASK", true},
}};

// The position is the state's code, from RESET at 0 to DRCAPTURE at 6, so reordering the names
// would change what existing files mean.
constexpr std::array<std::string_view, kStateCount> kStates = {
    "RESET", "IDLE", "IRPAUSE", "DRPAUSE", "IRSHIFT", "DRSHIFT", "DRCAPTURE"};

}  // namespace

bool equals_ignore_case(std::string_view a, std::string_view b) {
  // The sizes are compared first because this form of std::equal reads as many characters from b
  // as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // toupper is undefined for negative values, which a plain char above 0x7F can have.
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

bool is_playable_version(const Bytes& version) {
  return std::any_of(kPlayableVersions.begin(), kPlayableVersions.end(), [&](std::string_view v) {
    // The whole version must match, case included; a playable version with an extra byte is
    // refused. The size test also keeps std::equal within version.
    return version.size() == v.size() && std::equal(v.begin(), v.end(), version.begin(),
                                                    [](char c, std::uint8_t b) {
                                                      // The cast makes both sides unsigned, since char may
                                                      // be signed.
                                                      return static_cast<std::uint8_t>(c) == b;
                                                    });
  });
}

const OpcodeInfo* find_opcode(std::uint8_t value) {
  for (const auto& op : kOpcodes) {
    if (op.value == value) return &op;
  }
  return nullptr;
}

const OpcodeInfo* find_opcode(std::string_view name) {
  for (const auto& op : kOpcodes) {
    if (equals_ignore_case(op.name, name)) return &op;
  }
  return nullptr;
}

const FieldCodeInfo* find_field_code(std::uint8_t value) {
  for (const auto& code : kFieldCodes) {
    if (code.value == value) return &code;
  }
  return nullptr;
}

const FieldCodeInfo* find_field_code(std::string_view name) {
  for (const auto& code : kFieldCodes) {
    if (equals_ignore_case(code.name, name)) return &code;
  }
  return nullptr;
}

std::string_view state_name(std::uint8_t code) {
  // The code may come straight from a file, so it is checked before it is used as an index: 7
  // gives an empty view.
  return code < kStateCount ? kStates[code] : std::string_view{};
}

std::optional<std::uint8_t> find_state(std::string_view name) {
  for (std::uint8_t i = 0; i < kStateCount; ++i) {
    if (equals_ignore_case(kStates[i], name)) return i;
  }
  return std::nullopt;
}

}  // namespace qxb::tools
