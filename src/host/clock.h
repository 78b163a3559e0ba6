#ifndef QXB_HOST_CLOCK_H
#define QXB_HOST_CLOCK_H

#include <chrono>
#include <cstdint>

namespace qxb::host {

// Time as a port sees it: virtual on the virtual board, elapsed time elsewhere.
class Clock {
public:
    virtual ~Clock() = default;
    virtual uint64_t now_ns() const = 0;
    // The cost of one register access; only virtual time counts it.
    virtual void elapse_ns(uint64_t ns) = 0;
    // Returns no earlier than the given time has passed.
    virtual void wait_us(uint32_t us) = 0;
};

// The virtual board does not sleep: a wait adds exactly its time. A run that would take
// 2^64 ns or more (584 years) is ended with a PortError rather than let the time wrap.
class VirtualClock final : public Clock {
public:
    uint64_t now_ns() const override { return now_; }
    void elapse_ns(uint64_t ns) override { advance(ns); }
    void wait_us(uint32_t us) override { advance(static_cast<uint64_t>(us) * 1000u); }

private:
    void advance(uint64_t ns);

    uint64_t now_ = 0;
};

class RealClock final : public Clock {
public:
    RealClock();
    uint64_t now_ns() const override;
    void elapse_ns(uint64_t) override {}
    void wait_us(uint32_t us) override;

private:
    std::chrono::steady_clock::time_point start_;
};

}  // namespace qxb::host

#endif
