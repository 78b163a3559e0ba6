// SPDX-License-Identifier: Apache-2.0
#include "port/clock.h"

#include <thread>

namespace qxb::port {

RealClock::RealClock() : start_(std::chrono::steady_clock::now()) {}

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
    // sleep_until may wake early on some systems; never return before the time is up.
    while (std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_until(until);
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
