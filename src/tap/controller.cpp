// SPDX-License-Identifier: Apache-2.0
#include "tap/tap.h"

#include <array>
#include <cctype>

namespace qxb::tap {
namespace {

constexpr std::size_t index(State state)
{
    return static_cast<std::size_t>(state);
}

constexpr std::array<std::string_view, state_count> names = {
    "Test-Logic-Reset", "Run-Test/Idle", "Select-DR-Scan", "Capture-DR",     "Shift-DR",   "Exit1-DR",
    "Pause-DR",         "Exit2-DR",      "Update-DR",      "Select-IR-Scan", "Capture-IR", "Shift-IR",
    "Exit1-IR",         "Pause-IR",      "Exit2-IR",       "Update-IR",
};

constexpr std::array<std::string_view, state_count> svf_names = {
    "RESET",    "IDLE",     "DRSELECT",  "DRCAPTURE", "DRSHIFT", "DREXIT1", "DRPAUSE", "DREXIT2",
    "DRUPDATE", "IRSELECT", "IRCAPTURE", "IRSHIFT",   "IREXIT1", "IRPAUSE", "IREXIT2", "IRUPDATE",
};

bool equals_ignore_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

std::string move(State from, State to)
{
    // Breadth first from `from`, TMS 0 before TMS 1: the first visit of a state is by the
    // shortest move, and of the shortest ones by the one with TMS 0 first.
    std::array<bool, state_count> seen{};
    std::array<State, state_count> previous{};
    std::array<char, state_count> level{};
    std::array<State, state_count> queue{};
    std::size_t head = 0;
    std::size_t tail = 0;
    queue[tail++] = from;
    seen[index(from)] = true;
    while (head < tail && !seen[index(to)]) {
        const State state = queue[head++];
        for (const bool tms : {false, true}) {
            const State reached = next(state, tms);
            if (seen[index(reached)])
                continue;
            seen[index(reached)] = true;
            previous[index(reached)] = state;
            level[index(reached)] = tms ? '1' : '0';
            queue[tail++] = reached;
        }
    }
    std::string tms;
    for (State state = to; state != from; state = previous[index(state)])
        tms.insert(tms.begin(), level[index(state)]);
    return tms;
}

std::string_view name(State state)
{
    return names[index(state)];
}

std::string_view svf_name(State state)
{
    return svf_names[index(state)];
}

std::optional<State> from_svf_name(std::string_view name)
{
    // Every name is of letters: a number, the usual word in its place, is let go at once.
    if (name.empty() || !((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return std::nullopt;
    for (std::size_t i = 0; i < state_count; ++i) {
        if (equals_ignore_case(svf_names[i], name))
            return static_cast<State>(i);
    }
    return std::nullopt;
}

}  // namespace qxb::tap
