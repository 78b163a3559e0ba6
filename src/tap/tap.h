// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_TAP_TAP_H
#define QXB_TAP_TAP_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The TAP controller of IEEE 1149.1 for everything outside the player, which keeps its own
// table: the states, their names, the next state for a TMS level and the moves between them.
namespace qxb::tap {

// The sixteen states, in the order of the standard's diagram.
enum class State : std::uint8_t {
    test_logic_reset,
    run_test_idle,
    select_dr_scan,
    capture_dr,
    shift_dr,
    exit1_dr,
    pause_dr,
    exit2_dr,
    update_dr,
    select_ir_scan,
    capture_ir,
    shift_ir,
    exit1_ir,
    pause_ir,
    exit2_ir,
    update_ir,
};

inline constexpr std::size_t state_count = 16;

namespace detail {

using S = State;

// One row per state in the order of State.
//                                                TMS = 0           TMS = 1
inline constexpr State next_states[state_count][2] = {
    {S::run_test_idle, S::test_logic_reset},  // Test-Logic-Reset
    {S::run_test_idle, S::select_dr_scan},    // Run-Test/Idle
    {S::capture_dr, S::select_ir_scan},       // Select-DR-Scan
    {S::shift_dr, S::exit1_dr},               // Capture-DR
    {S::shift_dr, S::exit1_dr},               // Shift-DR
    {S::pause_dr, S::update_dr},              // Exit1-DR
    {S::pause_dr, S::exit2_dr},               // Pause-DR
    {S::shift_dr, S::update_dr},              // Exit2-DR
    {S::run_test_idle, S::select_dr_scan},    // Update-DR
    {S::capture_ir, S::test_logic_reset},     // Select-IR-Scan
    {S::shift_ir, S::exit1_ir},               // Capture-IR
    {S::shift_ir, S::exit1_ir},               // Shift-IR
    {S::pause_ir, S::update_ir},              // Exit1-IR
    {S::pause_ir, S::exit2_ir},               // Pause-IR
    {S::shift_ir, S::update_ir},              // Exit2-IR
    {S::run_test_idle, S::select_dr_scan},    // Update-IR
};

}  // namespace detail

// The state a controller in `state` moves to on a rising TCK edge with TMS at `tms`. In the
// header: the simulated chain takes it on every edge.
constexpr State next(State state, bool tms)
{
    return detail::next_states[static_cast<std::size_t>(state)][tms];
}

// The shortest move from one state to another as TMS levels, '0' and '1' in order; of two
// equally short moves, the one that tries TMS 0 first. Empty from a state to itself.
std::string move(State from, State to);

// The standard's name, e.g. "Shift-DR".
std::string_view name(State state);

// SVF's name, e.g. "DRSHIFT", and the state of one in any case.
std::string_view svf_name(State state);
std::optional<State> from_svf_name(std::string_view name);

}  // namespace qxb::tap

#endif
