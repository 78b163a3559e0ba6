// SPDX-License-Identifier: Apache-2.0
#include "svf/player_moves.h"

#include "scanplay_core/scanplay_core.h"

namespace qxb::svf {
namespace {

// States that act on the chain when entered; the others only pass.
bool acts(Tap state)
{
    switch (state) {
    case Tap::test_logic_reset:
    case Tap::run_test_idle:
    case Tap::capture_dr:
    case Tap::shift_dr:
    case Tap::update_dr:
    case Tap::capture_ir:
    case Tap::shift_ir:
    case Tap::update_ir:
        return true;
    default:
        return false;
    }
}

// What entering these states does; staying in Test-Logic-Reset does nothing more.
void add_effect(std::vector<Tap> &effects, Tap state)
{
    if (!acts(state))
        return;
    if (state == Tap::test_logic_reset && !effects.empty() && effects.back() == Tap::test_logic_reset)
        return;
    effects.push_back(state);
}

struct Move {
    std::uint8_t to;
    std::vector<Tap> effects;
};

// The moves the player makes from a state, as its own transition table clocks them. A
// request for the state it is in moves nothing, except for RESET.
std::vector<Move> moves_from(std::uint8_t from)
{
    std::vector<Move> moves;
    for (const pippo &row : g_JTAGTransistions) {
        if (row.CurState != from)
            continue;
        if (row.NextState == from && from != static_cast<std::uint8_t>(RESET))
            continue;
        bool taken = false;
        for (const Move &m : moves)
            taken = taken || m.to == row.NextState;
        if (taken)
            continue;  // the player takes the first row of a pair
        Move move{row.NextState, {}};
        Tap state = tap_of_player_code(from);
        for (unsigned k = 0; k < row.Pulses; ++k) {
            state = tap::next(state, ((row.Pattern >> (7 - k)) & 1u) != 0);
            add_effect(move.effects, state);
        }
        moves.push_back(std::move(move));
    }
    if (from == static_cast<std::uint8_t>(IDLE))
        moves.push_back({kClockInIdle, {Tap::run_test_idle}});
    return moves;
}

bool search(std::uint8_t at, const std::vector<Tap> &effects, std::size_t done, std::uint8_t goal, int depth,
            std::vector<std::uint8_t> &moves)
{
    if (done == effects.size() && at == goal)
        return true;
    if (depth == 0)
        return false;
    for (const Move &m : moves_from(at)) {
        if (m.effects.empty() && m.to != goal)
            continue;  // a move that does nothing never helps
        if (done + m.effects.size() > effects.size())
            continue;
        bool prefix = true;
        for (std::size_t k = 0; k < m.effects.size() && prefix; ++k)
            prefix = m.effects[k] == effects[done + k];
        if (!prefix)
            continue;
        moves.push_back(m.to);
        const std::uint8_t next = m.to == kClockInIdle ? static_cast<std::uint8_t>(IDLE) : m.to;
        if (search(next, effects, done + m.effects.size(), goal, depth - 1, moves))
            return true;
        moves.pop_back();
    }
    return false;
}

}  // namespace

bool is_stable(Tap state)
{
    return state == Tap::test_logic_reset || state == Tap::run_test_idle || state == Tap::pause_dr ||
           state == Tap::pause_ir;
}

std::optional<std::uint8_t> player_code(Tap state)
{
    switch (state) {
    case Tap::test_logic_reset:
        return static_cast<std::uint8_t>(RESET);
    case Tap::run_test_idle:
        return static_cast<std::uint8_t>(IDLE);
    case Tap::pause_ir:
        return static_cast<std::uint8_t>(IRPAUSE);
    case Tap::pause_dr:
        return static_cast<std::uint8_t>(DRPAUSE);
    case Tap::shift_ir:
        return static_cast<std::uint8_t>(IRSHIFT);
    case Tap::shift_dr:
        return static_cast<std::uint8_t>(DRSHIFT);
    case Tap::capture_dr:
        return static_cast<std::uint8_t>(DRCAPTURE);
    default:
        return std::nullopt;
    }
}

Tap tap_of_player_code(std::uint8_t code)
{
    switch (code) {
    case RESET:
        return Tap::test_logic_reset;
    case IDLE:
        return Tap::run_test_idle;
    case IRPAUSE:
        return Tap::pause_ir;
    case DRPAUSE:
        return Tap::pause_dr;
    case IRSHIFT:
        return Tap::shift_ir;
    case DRSHIFT:
        return Tap::shift_dr;
    default:
        return Tap::capture_dr;
    }
}

std::optional<std::vector<std::uint8_t>> player_moves_for_path(std::uint8_t from, const std::vector<Tap> &path)
{
    if (path.empty() || !is_stable(path.back()))
        return std::nullopt;
    std::vector<Tap> effects;
    for (const Tap state : path)
        add_effect(effects, state);
    std::vector<std::uint8_t> moves;
    // Every move adds at least one effect or reaches the goal, so this depth is enough.
    const int depth = static_cast<int>(effects.size()) + 2;
    if (!search(from, effects, 0, *player_code(path.back()), depth, moves))
        return std::nullopt;
    return moves;
}

}  // namespace qxb::svf
