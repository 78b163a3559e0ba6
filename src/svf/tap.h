#ifndef QXB_SVF_TAP_H
#define QXB_SVF_TAP_H

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qxb::svf {

// The sixteen controller states of IEEE 1149.1, named as SVF names them.
enum class Tap : std::uint8_t {
    reset,
    idle,
    drselect,
    drcapture,
    drshift,
    drexit1,
    drpause,
    drexit2,
    drupdate,
    irselect,
    ircapture,
    irshift,
    irexit1,
    irpause,
    irexit2,
    irupdate,
};

std::optional<Tap> tap_from_name(std::string_view name);  // case-insensitive
std::string_view tap_name(Tap state);

// The state after one TCK pulse with this TMS level.
Tap tap_next(Tap state, bool tms);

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
