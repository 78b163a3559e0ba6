// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_SIM_CHAIN_CONFIG_H
#define QXB_SIM_CHAIN_CONFIG_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qxb::sim {

// A register value, least significant bit first: element 0 is the first bit shifted
// out of TDO. Its size is the length of the register it belongs to.
using BitVector = std::vector<bool>;

// The low `length` bits of `value` (bits beyond 64 are 0).
BitVector to_bits(uint64_t value, std::size_t length);

enum class RegisterKind {
    constant,  // every capture loads values[0]
    storage,   // every capture loads the last value latched by Update-DR; values[0] at start
    sequence,  // capture n loads values[n], the last entry repeated
};

struct RegisterConfig {
    std::string name;
    std::size_t length = 0;
    RegisterKind kind = RegisterKind::constant;
    std::vector<BitVector> values;  // one entry for constant and storage, one or more for sequence
};

struct InstructionConfig {
    std::string name;
    BitVector opcode;           // ir_length bits
    std::string register_name;  // a register of the device, or "BYPASS"
};

struct DeviceConfig {
    std::string name;
    std::size_t ir_length = 0;
    BitVector ir_capture;  // ir_length bits
    std::vector<InstructionConfig> instructions;
    std::vector<RegisterConfig> registers;  // BYPASS is built in and not listed
};

struct ChainConfig {
    uint64_t bus_access_ns = 100;
    std::vector<DeviceConfig> devices;  // devices[0] is the one TDI enters
};

bool operator==(const RegisterConfig &a, const RegisterConfig &b);
bool operator==(const InstructionConfig &a, const InstructionConfig &b);
bool operator==(const DeviceConfig &a, const DeviceConfig &b);
bool operator==(const ChainConfig &a, const ChainConfig &b);
inline bool operator!=(const ChainConfig &a, const ChainConfig &b)
{
    return !(a == b);
}

// The name of the always present 1-bit register that captures 0.
inline constexpr const char *bypass_register = "BYPASS";
// The instruction that Test-Logic-Reset selects where a device has it.
inline constexpr const char *idcode_instruction = "IDCODE";

// The chain of the virtual board when no chain file is given: one device, u1.
ChainConfig builtin_chain();

// Either a chain, or a one-line message "FILE: PLACE: FAULT" (or "FILE:LINE:COLUMN: ..."
// for JSON syntax) that names what is wrong.
struct ChainLoad {
    std::optional<ChainConfig> config;
    std::string error;
};

ChainLoad load_chain_file(const std::string &path);

// The same checks on text already read; `file_name` is only used in messages.
ChainLoad parse_chain(const std::string &text, const std::string &file_name);

}  // namespace qxb::sim

#endif
