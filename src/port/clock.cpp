// SPDX-License-Identifier: Apache-2.0
#include "port/clock.h"

#include <thread>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace qxb::port {

RealClock::RealClock() : start_(std::chrono::steady_clock::now())
{
#ifdef PR_SET_TIMERSLACK
    // A file's waits are many and short (100 us between the rows of a bitstream): the
    // kernel's default slack of 50 us would add half as much again to each.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

uint64_t RealClock::now_ns() const
{
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
}

void RealClock::wait_us(uint32_t us)
{
    if (us == 0)
        return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
    // A sleep wakes tens of microseconds late, which a file's many short waits would add
    // up: the sleep ends that much early and the rest is spun. It may also wake early;
    // nothing returns before the time is up.
    const auto spun = std::chrono::microseconds(60);
    while (until - std::chrono::steady_clock::now() > spun)
        std::this_thread::sleep_until(until - spun);
    while (std::chrono::steady_clock::now() < until) {
    }
}

void RealClock::hold_ns(uint64_t ns)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(ns);
    // A sleep wakes far too late for the holds of a fast clock: those are spun.
    if (ns >= 200000)
        std::this_thread::sleep_until(until);
    while (std::chrono::steady_clock::now() < until) {
    }
}

}  // namespace qxb::port
