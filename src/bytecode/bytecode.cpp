// SPDX-License-Identifier: Apache-2.0
#include "bytecode/bytecode.h"

#include <algorithm>
#include <cctype>

#include "scanplay_ui/scanplay_ui.h"

namespace qxb::bytecode {
namespace {

// value (the player's constant), name, operands, ends a block
constexpr std::array<OpcodeInfo, 30> kOpcodes = {{
    {::ENDDR, "ENDDR", Operands::state, false},
    {::ENDIR, "ENDIR", Operands::state, false},
    {::TRST, "TRST", Operands::byte, false},
    {::HIR, "HIR", Operands::amble, false},
    {::TIR, "TIR", Operands::amble, false},
    {::HDR, "HDR", Operands::amble, false},
    {::TDR, "TDR", Operands::amble, false},
    {::ENABLE, "ENABLE", Operands::byte, false},
    {::FREQUENCY, "FREQUENCY", Operands::number, false},
    {::STATE, "STATE", Operands::state, false},
    {::SIR, "SIR", Operands::shift, false},
    {::SDR, "SDR", Operands::shift, false},
    {::XSDR, "XSDR", Operands::shift, false},
    {::MAXSIZE, "MAXSIZE", Operands::number, false},
    {::WAIT, "WAIT", Operands::number, false},
    {::TCK, "TCK", Operands::number, false},
    {::SHR, "SHR", Operands::byte, false},
    {::SHL, "SHL", Operands::byte, false},
    {::SETFLOW, "SETFLOW", Operands::number, false},
    {::RESETFLOW, "RESETFLOW", Operands::number, false},
    {::HEAP, "HEAP", Operands::heap, false},
    {::REPEAT, "REPEAT", Operands::repeat, false},
    {::VENDOR, "VENDOR", Operands::byte, false},
    {::ENDLOOP, "ENDLOOP", Operands::none, true},
    {::VERIFYUSERCODE, "VERIFYUSERCODE", Operands::none, false},
    {::COMMENT, "COMMENT", Operands::text, false},
    {::HEADER, "HEADER", Operands::text, false},
    {::LCOUNT, "LCOUNT", Operands::lcount, false},
    {::LVDS, "LVDS", Operands::lvds, false},
    {::ENDFILE, "ENDFILE", Operands::none, true},
}};

// ENDDATA has no row, since it closes a block and is not one of the fields in it.
constexpr std::array<FieldCodeInfo, 6> kFieldCodes = {{
    {::TDI, "TDI", true},
    {::TDO, "TDO", true},
    {::MASK, "MASK", true},
    {::REUSETDO, "REUSETDO", false},
    {::CMASK, "CMASK", true},
    {::DMASK, "DMASK", true},
}};

// The index is the TAP state code itself, so the order of the names has to follow the player's
// constants. The assertion on the names below stops the build if the two come apart.
constexpr std::array<std::string_view, kStateCount> kStates = {"RESET",   "IDLE",    "IRPAUSE",  "DRPAUSE",
                                                               "IRSHIFT", "DRSHIFT", "DRCAPTURE"};

// The strict comparison refuses equal values as well as a wrong order, so no opcode can have two
// rows. The lookups do not depend on the order; they scan from the front.
constexpr bool strictly_ascending()
{
    for (std::size_t i = 1; i < kOpcodes.size(); ++i) {
        if (kOpcodes[i - 1].value >= kOpcodes[i].value)
            return false;
    }
    return true;
}

// The flag is compared with the two opcode values in both directions: a row that lacks it and a
// row that has it by mistake both stop the build.
constexpr bool only_block_ends_end_blocks()
{
    for (const auto &op : kOpcodes) {
        if (op.ends_block != (op.value == ::ENDLOOP || op.value == ::ENDFILE))
            return false;
    }
    return true;
}

constexpr bool codes_are_no_opcodes()
{
    for (const auto &code : kFieldCodes) {
        for (const auto &op : kOpcodes) {
            if (op.value == code.value)
                return false;
        }
    }
    return true;
}

static_assert(strictly_ascending(), "one row per opcode, in the order of their values");
static_assert(only_block_ends_end_blocks());
static_assert(codes_are_no_opcodes(), "opcodes and field codes form one numbering");
static_assert(kStates[::RESET] == "RESET" && kStates[::IDLE] == "IDLE" && kStates[::IRPAUSE] == "IRPAUSE" &&
              kStates[::DRPAUSE] == "DRPAUSE" && kStates[::IRSHIFT] == "IRSHIFT" && kStates[::DRSHIFT] == "DRSHIFT" &&
              kStates[::DRCAPTURE] == "DRCAPTURE");

}  // namespace

// A null pointer ends the player's table and stops the loop. The views refer to the player's own
// strings; no text is copied.
std::vector<std::string_view> playable_versions()
{
    std::vector<std::string_view> versions;
    for (const char *const *v = g_szSupportedVersions; *v != nullptr; ++v)
        versions.emplace_back(*v);
    return versions;
}

// The separator goes in front of each item but the first, and it is " and " when that item is the
// last. One version gives its bare name, two give "A and B", and an empty table gives an empty
// text.
std::string playable_versions_text()
{
    const std::vector<std::string_view> versions = playable_versions();
    std::string text;
    for (std::size_t i = 0; i < versions.size(); ++i) {
        if (i > 0)
            text += i + 1 == versions.size() ? " and " : ", ";
        text += versions[i];
    }
    return text;
}

// The sizes are compared first because std::equal reads as many version bytes as the view has
// characters. The cast matters where char is signed: a character above 0x7F would be negative
// there and never equal its byte.
bool is_playable_version(const Bytes &version)
{
    const std::vector<std::string_view> versions = playable_versions();
    return std::any_of(versions.begin(), versions.end(), [&](std::string_view v) {
        return version.size() == v.size() &&
               std::equal(v.begin(), v.end(), version.begin(),
                          [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
    });
}

// The result points into the static table, so it stays valid for the whole run and must not be
// freed. A field code such as TDI gives nullptr, as the assertion above keeps the two numberings
// apart.
const OpcodeInfo *find_opcode(std::uint8_t value)
{
    for (const auto &op : kOpcodes) {
        if (op.value == value)
            return &op;
    }
    return nullptr;
}

// Names match only as a whole: "rep" does not find REPEAT.
const OpcodeInfo *find_opcode(std::string_view name)
{
    for (const auto &op : kOpcodes) {
        if (equals_ignore_case(op.name, name))
            return &op;
    }
    return nullptr;
}

const FieldCodeInfo *find_field_code(std::uint8_t value)
{
    for (const auto &code : kFieldCodes) {
        if (code.value == value)
            return &code;
    }
    return nullptr;
}

const FieldCodeInfo *find_field_code(std::string_view name)
{
    for (const auto &code : kFieldCodes) {
        if (equals_ignore_case(code.name, name))
            return &code;
    }
    return nullptr;
}

// The bound guards the array access, so a code straight from a file may be passed: 6 gives
// DRCAPTURE and 7 an empty view.
std::string_view state_name(std::uint8_t code)
{
    return code < kStateCount ? kStates[code] : std::string_view{};
}

// The index is returned as the state code. RESET is code 0, so a caller has to test whether there
// is a value, not whether it is nonzero.
std::optional<std::uint8_t> find_state(std::string_view name)
{
    for (std::uint8_t i = 0; i < kStateCount; ++i) {
        if (equals_ignore_case(kStates[i], name))
            return i;
    }
    return std::nullopt;
}

}  // namespace qxb::bytecode
