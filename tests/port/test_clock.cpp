// SPDX-License-Identifier: Apache-2.0
#include "port/clock.h"

#include <chrono>

#include <gtest/gtest.h>

namespace qxb::port {
namespace {

// A wait sleeps most of its time and spins the end of it: around the point where it stops
// sleeping, and far from it, it never returns before its time.
TEST(RealClock, AWaitNeverEndsBeforeItsTime)
{
    RealClock clock;
    for (const uint32_t us : {1u, 59u, 60u, 61u, 100u, 250u, 3000u}) {
        const uint64_t before = clock.now_ns();
        const auto start = std::chrono::steady_clock::now();
        clock.wait_us(us);
        const auto taken = std::chrono::steady_clock::now() - start;
        EXPECT_GE(taken, std::chrono::microseconds(us)) << us;
        EXPECT_GE(clock.now_ns() - before, uint64_t{us} * 1000u) << us;
    }
    const auto start = std::chrono::steady_clock::now();
    clock.wait_us(0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << "no wait at all";
}

}  // namespace
}  // namespace qxb::port
