// SPDX-License-Identifier: Apache-2.0
#include "report/chain.h"

namespace qxb::report {

namespace {

// A register value (bit 0 first) as --scan shows an IDCODE: "0x" and upper-case digits.
std::string hex_value(const sim::BitVector &bits)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    // Digits go out from the highest down, their count rounded up: 5 bits give two digits, d = 2
    // first, covering bits 4 to 7.
    for (std::size_t d = (bits.size() + 3) / 4; d > 0; --d) {
        unsigned value = 0;
        for (std::size_t b = 0; b < 4; ++b) {
            const std::size_t i = (d - 1) * 4 + b;
            // The top digit may reach past the end of the value; those missing bits count as zero.
            if (i < bits.size() && bits[i])
                value |= 1u << b;
        }
        text += digits[value];
    }
    return "0x" + (text.empty() ? std::string("0") : text);
}

}  // namespace

std::vector<ChainDevice> describe_chain(const sim::ChainConfig &config)
{
    std::vector<ChainDevice> devices;
    for (const sim::DeviceConfig &device : config.devices) {
        // The IDCODE stays empty unless the loops below find one, so a device without it is still
        // listed.
        ChainDevice described{device.name, device.ir_length, ""};
        for (const sim::InstructionConfig &instruction : device.instructions) {
            if (instruction.name != sim::idcode_instruction)
                continue;
            // The instruction only names its register, so the value is looked up by that name;
            // only a constant register with a value qualifies, and its first value is shown.
            for (const sim::RegisterConfig &reg : device.registers) {
                if (reg.name == instruction.register_name && reg.kind == sim::RegisterKind::constant &&
                    !reg.values.empty())
                    described.idcode = hex_value(reg.values.front());
            }
        }
        devices.push_back(std::move(described));
    }
    return devices;
}

}  // namespace qxb::report
