/*
 * Turns a TAP path given state by state into moves the player can make with the same effect on the
 * chain. The path is first reduced to the states that act on the chain. A depth-first search then
 * joins moves from the player's transition table until they yield the same list and end in the
 * same state. What a player move does is found by clocking its TMS pattern through the state table
 * kept here, so both sides are compared in the same terms.
 */
#include "svf/tap.h"

#include "bytecode/bytecode.h"
#include "scanplay_core/scanplay_core.h"

namespace qxb::svf {
namespace {

constexpr std::size_t kStates = 16;

// In the order of the Tap enumerators: a position here is cast to a Tap and back, so this table,
// kNext and the enum must change together.
constexpr std::array<std::string_view, kStates> kNames = {
    "RESET",    "IDLE",     "DRSELECT",  "DRCAPTURE", "DRSHIFT", "DREXIT1", "DRPAUSE", "DREXIT2",
    "DRUPDATE", "IRSELECT", "IRCAPTURE", "IRSHIFT",   "IREXIT1", "IRPAUSE", "IREXIT2", "IRUPDATE"};

// state: next with TMS 0, next with TMS 1
constexpr Tap kNext[kStates][2] = {
    {Tap::idle, Tap::reset},          // reset
    {Tap::idle, Tap::drselect},       // idle
    {Tap::drcapture, Tap::irselect},  // drselect
    {Tap::drshift, Tap::drexit1},     // drcapture
    {Tap::drshift, Tap::drexit1},     // drshift
    {Tap::drpause, Tap::drupdate},    // drexit1
    {Tap::drpause, Tap::drexit2},     // drpause
    {Tap::drshift, Tap::drupdate},    // drexit2
    {Tap::idle, Tap::drselect},       // drupdate
    {Tap::ircapture, Tap::reset},     // irselect
    {Tap::irshift, Tap::irexit1},     // ircapture
    {Tap::irshift, Tap::irexit1},     // irshift
    {Tap::irpause, Tap::irupdate},    // irexit1
    {Tap::irpause, Tap::irexit2},     // irpause
    {Tap::irshift, Tap::irupdate},    // irexit2
    {Tap::idle, Tap::drselect},       // irupdate
};

constexpr std::size_t index(Tap state)
{
    return static_cast<std::size_t>(state);
}

// States that act on the chain when entered; the others only pass.
bool acts(Tap state)
{
    switch (state) {
    case Tap::reset:
    case Tap::idle:
    case Tap::drcapture:
    case Tap::drshift:
    case Tap::drupdate:
    case Tap::ircapture:
    case Tap::irshift:
    case Tap::irupdate:
        return true;
    default:
        return false;
    }
}

// What entering these states does; staying in Test-Logic-Reset does nothing more.
void add_effect(std::vector<Tap> &effects, Tap state)
{
    // Going from idle through drselect, drcapture, drexit1 and drupdate back to idle leaves
    // drcapture, drupdate, idle.
    if (!acts(state))
        return;
    // Only a repeated reset is folded. Repeated idle and shift states stay in the list, since each
    // stands for a TCK pulse of its own.
    if (state == Tap::reset && !effects.empty() && effects.back() == Tap::reset)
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
        // The state the move starts in is not an effect; only the states entered by its pulses
        // are.
        Move move{row.NextState, {}};
        Tap state = tap_of_player_code(from);
        for (unsigned k = 0; k < row.Pulses; ++k) {
            // The pattern goes out from its top bit: 0xA0 with 3 pulses gives TMS 1, 0, 1, which
            // from idle passes drselect and drcapture and ends in drexit1. One byte holds eight
            // levels, so that is the most pulses a row can have.
            state = tap_next(state, ((row.Pattern >> (7 - k)) & 1u) != 0);
            add_effect(move.effects, state);
        }
        moves.push_back(std::move(move));
    }
    // Added after the table's rows, so the search tries the player's STATE moves first.
    if (from == static_cast<std::uint8_t>(IDLE))
        moves.push_back({kClockInIdle, {Tap::idle}});
    return moves;
}

// `done` counts the effects already produced by `moves`. On success `moves` holds the answer; on
// failure it is left as it was on entry. The first sequence found is taken, which need not be the
// shortest.
bool search(std::uint8_t at, const std::vector<Tap> &effects, std::size_t done, std::uint8_t goal, int depth,
            std::vector<std::uint8_t> &moves)
{
    // Both conditions are needed, as the goal may be passed with effects still to come. A player
    // in DRPAUSE asked for the path drpause succeeds here at once, with no moves.
    if (done == effects.size() && at == goal)
        return true;
    if (depth == 0)
        return false;
    for (const Move &m : moves_from(at)) {
        if (m.effects.empty() && m.to != goal)
            continue;  // a move that does nothing never helps
        // Also keeps the comparison below within the bounds of `effects`.
        if (done + m.effects.size() > effects.size())
            continue;
        bool prefix = true;
        for (std::size_t k = 0; k < m.effects.size() && prefix; ++k)
            prefix = m.effects[k] == effects[done + k];
        if (!prefix)
            continue;
        moves.push_back(m.to);
        // kClockInIdle is no state code: after that pulse the player is still in IDLE.
        const std::uint8_t next = m.to == kClockInIdle ? static_cast<std::uint8_t>(IDLE) : m.to;
        if (search(next, effects, done + m.effects.size(), goal, depth - 1, moves))
            return true;
        moves.pop_back();
    }
    return false;
}

}  // namespace

std::optional<Tap> tap_from_name(std::string_view name)
{
    for (std::size_t i = 0; i < kStates; ++i) {
        if (bytecode::equals_ignore_case(kNames[i], name))
            return static_cast<Tap>(i);
    }
    return std::nullopt;
}

std::string_view tap_name(Tap state)
{
    return kNames[index(state)];
}

Tap tap_next(Tap state, bool tms)
{
    return kNext[index(state)][tms ? 1 : 0];
}

bool is_stable(Tap state)
{
    return state == Tap::reset || state == Tap::idle || state == Tap::drpause || state == Tap::irpause;
}

std::optional<std::uint8_t> player_code(Tap state)
{
    switch (state) {
    case Tap::reset:
        return static_cast<std::uint8_t>(RESET);
    case Tap::idle:
        return static_cast<std::uint8_t>(IDLE);
    case Tap::irpause:
        return static_cast<std::uint8_t>(IRPAUSE);
    case Tap::drpause:
        return static_cast<std::uint8_t>(DRPAUSE);
    case Tap::irshift:
        return static_cast<std::uint8_t>(IRSHIFT);
    case Tap::drshift:
        return static_cast<std::uint8_t>(DRSHIFT);
    case Tap::drcapture:
        return static_cast<std::uint8_t>(DRCAPTURE);
    default:
        return std::nullopt;
    }
}

Tap tap_of_player_code(std::uint8_t code)
{
    switch (code) {
    case RESET:
        return Tap::reset;
    case IDLE:
        return Tap::idle;
    case IRPAUSE:
        return Tap::irpause;
    case DRPAUSE:
        return Tap::drpause;
    case IRSHIFT:
        return Tap::irshift;
    case DRSHIFT:
        return Tap::drshift;
    default:
        // Every code not listed above ends here, that of DRCAPTURE among them.
        return Tap::drcapture;
    }
}

std::optional<std::vector<std::uint8_t>> player_moves_for_path(std::uint8_t from, const std::vector<Tap> &path)
{
    // With a stable last state, player_code below is sure to hold a value, since all four stable
    // states have a code.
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
