// SPDX-License-Identifier: Apache-2.0
// The chain file reader on text held in memory, and the chain built from what it takes.
// A refusal is one line that names the file; a chain it takes must build, and behave as
// the file says: after Test-Logic-Reset each device holds IDCODE where it has one; an IR
// scan shifts out the IR captures and selects the instructions shifted in; the DR scan
// that follows has the length of the registers they select.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "common/output_file.h"
#include "sim/chain_config.h"
#include "sim/scan_log.h"
#include "sim/sim_chain.h"
#include "tap/tap.h"
#include "targets.h"

namespace qxb::fuzz {

namespace {

using sim::BitVector;
using sim::ChainConfig;
using sim::DeviceConfig;

// Beyond these the scans would take most of a run's time; the reader's own checks still
// see the whole file.
constexpr std::size_t kMaxScanBits = 1024;
constexpr std::size_t kMaxRounds = 8;

class Driver {
public:
    explicit Driver(sim::SimChain &chain) : chain_(chain) {}

    // One TCK cycle: TDO as the falling edge leaves it, sampled at the rising edge.
    bool clock(bool tms, bool tdi = false)
    {
        chain_.drive(false, tms, tdi);
        const bool out = chain_.tdo();
        chain_.drive(true, tms, tdi);
        return out;
    }

    void moves(std::initializer_list<bool> tms)
    {
        for (const bool t : tms)
            clock(t);
    }

    // From Shift-xR: `in` shifted in, first bit first, ending in Exit1; what came out.
    BitVector shift(const BitVector &in)
    {
        BitVector out;
        for (std::size_t i = 0; i < in.size(); ++i)
            out.push_back(clock(i + 1 == in.size(), in[i]));
        return out;
    }

private:
    sim::SimChain &chain_;
};

std::size_t register_length(const DeviceConfig &device, const std::string &name)
{
    for (const sim::RegisterConfig &r : device.registers)
        if (r.name == name)
            return r.length;
    return 1;  // BYPASS
}

std::string drive(const ChainConfig &config)
{
    std::size_t ir_bits = 0;
    std::size_t rounds = 1;
    for (const DeviceConfig &d : config.devices) {
        ir_bits += d.ir_length;
        rounds = std::max(rounds, d.instructions.size());
    }
    rounds = std::min(rounds, kMaxRounds);

    sim::SimChain chain(config);
    std::string error;
    std::optional<OutputFile> null = OutputFile::open("/dev/null", WriteMode::in_place, {}, error);
    if (!null)
        return "cannot write the scan log to /dev/null: " + error;
    sim::ScanLog log = sim::ScanLog::write_to(std::move(*null));
    chain.set_scan_log(&log);
    Driver jtag(chain);
    jtag.moves({true, true, true, true, true});
    for (std::size_t d = 0; d < config.devices.size(); ++d) {
        const DeviceConfig &device = config.devices[d];
        const bool has_idcode =
            std::any_of(device.instructions.begin(), device.instructions.end(),
                        [](const sim::InstructionConfig &i) { return i.name == sim::idcode_instruction; });
        const std::string expected = has_idcode ? sim::idcode_instruction : sim::bypass_register;
        if (chain.state(d) != tap::State::test_logic_reset || chain.instruction(d) != expected)
            return "device " + std::to_string(d) + " after Test-Logic-Reset: " + std::string(chain.instruction(d));
    }
    if (ir_bits > kMaxScanBits) {
        chain.set_scan_log(nullptr);
        return "";
    }

    jtag.moves({false});  // Run-Test/Idle
    for (std::size_t round = 0; round < rounds; ++round) {
        // The bits shifted in first reach the device nearest TDO, the last in the chain.
        BitVector in;
        BitVector captures;
        std::vector<std::string> selected(config.devices.size(), sim::bypass_register);
        std::size_t dr_bits = 0;
        for (std::size_t d = config.devices.size(); d-- > 0;) {
            const DeviceConfig &device = config.devices[d];
            BitVector opcode(device.ir_length, true);
            if (!device.instructions.empty()) {
                const sim::InstructionConfig &i = device.instructions[std::min(round, device.instructions.size() - 1)];
                opcode = i.opcode;
                selected[d] = i.name;
                dr_bits += register_length(device, i.register_name);
            } else {
                dr_bits += 1;
            }
            in.insert(in.end(), opcode.begin(), opcode.end());
            captures.insert(captures.end(), device.ir_capture.begin(), device.ir_capture.end());
        }
        jtag.moves({true, true, false, false});  // Select-DR, Select-IR, Capture-IR, Shift-IR
        if (jtag.shift(in) != captures)
            return "round " + std::to_string(round) + ": the IR scan shifted out other than the IR captures";
        jtag.moves({true, false});  // Update-IR, Run-Test/Idle
        for (std::size_t d = 0; d < config.devices.size(); ++d) {
            if (chain.instruction(d) != selected[d]) {
                return "round " + std::to_string(round) + ": device " + std::to_string(d) + " selects " +
                       std::string(chain.instruction(d)) + ", not " + selected[d];
            }
        }
        if (dr_bits > kMaxScanBits)
            continue;
        // Sixteen ones, then zeros: the ones come out after exactly the registers' length,
        // and the zeros after them.
        constexpr std::size_t kMarker = 16;
        BitVector marker(kMarker, true);
        marker.resize(kMarker + dr_bits + kMarker, false);
        jtag.moves({true, false, false});  // Select-DR, Capture-DR, Shift-DR
        const BitVector out = jtag.shift(marker);
        jtag.moves({true, false});  // Update-DR, Run-Test/Idle
        BitVector expected(kMarker, true);
        expected.resize(2 * kMarker, false);
        if (!std::equal(expected.begin(), expected.end(), out.begin() + static_cast<std::ptrdiff_t>(dr_bits))) {
            return "round " + std::to_string(round) + ": the DR scan is not " + std::to_string(dr_bits) + " bits long";
        }
    }
    chain.set_scan_log(nullptr);
    return "";
}

}  // namespace

std::string check_chain_file(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    sim::ChainLoad load;
    try {
        load = sim::parse_chain(text, "fuzz.json");
    } catch (const std::exception &e) {
        return std::string("the reader threw: ") + e.what();
    }
    if (!load.config) {
        if (load.error.rfind("fuzz.json:", 0) != 0)
            return "a refusal that does not name the file: " + load.error;
        if (load.error.find('\n') != std::string::npos)
            return "a refusal of more than one line: " + load.error;
        return "";
    }
    if (load.config->devices.empty())
        return "a chain of no device was taken";
    return drive(*load.config);
}

}  // namespace qxb::fuzz
