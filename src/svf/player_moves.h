// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_SVF_PLAYER_MOVES_H
#define QXB_SVF_PLAYER_MOVES_H

#include <cstdint>
#include <optional>
#include <vector>

#include "tap/tap.h"

namespace qxb::svf {

// The controller's states, names and moves are the shared ones; SVF names them its own way
// (tap::svf_name, tap::from_svf_name).
using Tap = tap::State;

// RESET, IDLE, DRPAUSE and IRPAUSE: where SVF lets the TAP rest.
bool is_stable(Tap state);

// The player's TAP state code of a state it can rest in, if it has one.
std::optional<std::uint8_t> player_code(Tap state);
Tap tap_of_player_code(std::uint8_t code);

// In a path's moves: one TCK pulse in Run-Test/Idle (the TCK opcode) instead of a STATE.
inline constexpr std::uint8_t kClockInIdle = 0xFF;

// The player's STATE moves, from its player state, that take a legal SVF path (the states
// after the current one, the last of them stable) with the same effect on the chain: the
// same captures, updates, resets and Run-Test/Idle pulses in the same order. Empty when no
// sequence of the player's moves has that effect.
std::optional<std::vector<std::uint8_t>> player_moves_for_path(std::uint8_t from, const std::vector<Tap> &path);

}  // namespace qxb::svf

#endif
