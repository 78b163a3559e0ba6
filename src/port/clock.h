// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_PORT_CLOCK_H
#define QXB_PORT_CLOCK_H

#include <chrono>
#include <cstdint>

namespace qxb::port {

// Time as a port sees it: virtual on the virtual board, elapsed time elsewhere. The
// port adds the cost of the register accesses itself.
class Clock {
public:
    virtual ~Clock() = default;
    virtual uint64_t now_ns() const = 0;
    // Returns no earlier than the given time has passed.
    virtual void wait_us(uint32_t us) = 0;
    // The same for the short holds of a TCK cap, below a microsecond as well; a clock that
    // keeps only microseconds waits whole ones.
    virtual void hold_ns(uint64_t ns)
    {
        const uint64_t us = (ns + 999u) / 1000u;
        wait_us(us > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(us));
    }
};

// The virtual board does not sleep: a wait adds exactly its time.
class VirtualClock final : public Clock {
public:
    uint64_t now_ns() const override { return now_; }
    void wait_us(uint32_t us) override { now_ += static_cast<uint64_t>(us) * 1000u; }
    void hold_ns(uint64_t ns) override { now_ += ns; }

private:
    uint64_t now_ = 0;
};

class RealClock final : public Clock {
public:
    RealClock();
    uint64_t now_ns() const override;
    void wait_us(uint32_t us) override;
    void hold_ns(uint64_t ns) override;

private:
    std::chrono::steady_clock::time_point start_;
};

}  // namespace qxb::port

#endif
