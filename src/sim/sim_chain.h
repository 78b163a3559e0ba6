// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_SIM_SIM_CHAIN_H
#define QXB_SIM_SIM_CHAIN_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "sim/chain_config.h"
#include "sim/jtag_lines.h"
#include "sim/shift_ring.h"
#include "tap/tap.h"

namespace qxb::sim {

class ScanLog;

// A simulated chain of devices that share TCK and TMS; TDI enters devices[0] and the TDO
// of the last device is the pin.
class SimChain final : public JtagLines {
public:
    // Expects a chain that load_chain_file would accept.
    // A chain handed over by value is released as it is built (a long register is held once).
    explicit SimChain(ChainConfig config);
    // Not copied or moved: single_ points into devices_.
    SimChain(const SimChain &) = delete;
    SimChain &operator=(const SimChain &) = delete;
    ~SimChain() override;

    void drive(bool tck, bool tms, bool tdi) override;
    // The two edges of TCK, for a driver that sees TCK change itself: what drive() does
    // when TCK rises (with TMS and TDI at those levels) and when it falls. Such a driver
    // tells the chain the level it left TCK at before it hands back to drive().
    void rising_edge(bool tms, bool tdi);
    void falling_edge();
    // The same, inline where a scan through one device only shifts and drives TDO: for a
    // loop that makes the edges of whole scans itself.
    void rising_edge_inline(bool tms, bool tdi)
    {
        ++rising_edges_;
        if (shifting_ != nullptr) {
            if (tms)
                leave_scan(tdi);
            else
                shifting_->shift(tdi);
        } else if (single_ != nullptr) {
            rising_edge_alone(tms);
        } else {
            rising_edge_all(tms, tdi);
        }
    }
    void falling_edge_inline()
    {
        if (shifting_ != nullptr)
            tdo_ = shifting_->out();
        else if (single_ != nullptr)
            falling_edge_alone();
        else
            falling_edge_all();
    }
    void set_tck(bool tck) { tck_ = tck; }
    bool tck() const { return tck_; }
    bool edges_only() const override { return true; }
    bool tdo() override { return tdo_; }

    // Every TAP to Test-Logic-Reset at once, its reset instruction selected (a TRST pulse);
    // registers keep their content. A TAP elsewhere writes a reset line to the scan log.
    void reset();
    // A new session on the same chain: the TAPs in Test-Logic-Reset, the lines released
    // (TCK high, as the pull-ups hold it), storage and sequence registers as they are.
    // Nothing is logged: whoever opens a session writes its opening reset line.
    void restart();
    // The chain as at power-on, built anew from `config` in place of the old one: storage
    // registers hold their reset values again and sequences count from their first entry.
    // The scan log stays attached.
    void power_on(ChainConfig config);
    // The scan log for the Updates and resets from now on; null for none. The log must
    // outlive the chain or be detached first.
    void set_scan_log(ScanLog *log);

    // Inspection; a device index past the end throws std::out_of_range.
    std::size_t device_count() const;
    tap::State state(std::size_t device) const;
    // The instruction in effect; "BYPASS" for an opcode that no instruction names.
    std::string_view instruction(std::size_t device) const;
    // The content of a storage register, or nothing where the device has no storage
    // register of that name.
    std::optional<BitVector> storage_value(std::size_t device, std::string_view register_name) const;
    uint64_t rising_edges() const { return rising_edges_; }

    // The register a device shifts in Shift-IR or Shift-DR since its last capture: for IR its
    // instruction register, for DR the one its instruction selects. `described` is false where
    // no instruction of the chain file names the opcode in effect: the chain then stands in
    // BYPASS for a register it does not know.
    struct PathRegister {
        std::string_view name;
        std::size_t length = 0;
        bool described = true;
        bool at_reset = true;  // selected by Test-Logic-Reset, not by an opcode shifted in
    };
    PathRegister path_register(std::size_t device, bool ir) const;
    std::string_view device_name(std::size_t device) const;

private:
    class Device;

    // What the edges of a chain of more than one device left to do once all have moved.
    [[gnu::noinline]] void act();
    // The edges of a one-device chain outside Shift-IR and Shift-DR.
    [[gnu::noinline]] void rising_edge_alone(bool tms);
    [[gnu::noinline]] void falling_edge_alone();
    // The work of a capture, an update or a reset of a one-device chain, and of the edges
    // that a log counts, apart so that the other edges need no stack frame.
    [[gnu::noinline]] void rise_acts_alone(tap::State state);
    [[gnu::noinline]] void fall_acts_alone();
    // The edge out of Shift-IR or Shift-DR of a one-device chain, which shifts its last bit.
    [[gnu::noinline]] void leave_scan(bool tdi);
    // The edges of a chain of other than one device, apart so that the one-device edges
    // need no stack frame.
    [[gnu::noinline]] void rising_edge_all(bool tms, bool tdi);
    [[gnu::noinline]] void falling_edge_all();

    std::vector<Device> devices_;
    // The device of a one-device chain, which the edges reach without a loop; else null.
    Device *single_ = nullptr;
    // The register that the device of a one-device chain shifts in Shift-IR or Shift-DR;
    // else null. A shift state is entered only from Capture or Exit2, whose edges
    // rising_edge_alone() makes, and left by leave_scan() or a reset.
    ShiftRing *shifting_ = nullptr;
    ScanLog *log_ = nullptr;
    bool tck_ = true;  // pull-ups hold TCK high until the pins are set up
    bool tdo_ = true;  // the last device's TDO, as the last falling edge left it
    uint64_t rising_edges_ = 0;
};

}  // namespace qxb::sim

#endif
