// SPDX-License-Identifier: Apache-2.0
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpio/gpio.h"
#include "hardware/hardware.h"
#include "port/boards.h"
#include "sim/sim_chain.h"
#include "test_board.h"

namespace {

// One event on the bus or the clock, in program order.
struct Event {
    // For 'D' the address is 0 and the value holds microseconds.
    char kind;  // 'R' read, 'W' write, 'D' delay
    uint32_t address;
    uint32_t value;
    bool operator==(const Event &o) const { return kind == o.kind && address == o.address && value == o.value; }
};

// Lets GoogleTest print events readably when a comparison fails. The switch back to std::dec
// matters because std::hex stays set on the stream.
std::ostream &operator<<(std::ostream &os, const Event &e)
{
    return os << e.kind << " 0x" << std::hex << e.address << " 0x" << e.value << std::dec;
}

// A register file that remembers what was written and logs each access, so read-modify-write code
// sees its own earlier writes.
class RecordingBus final : public qxb::port::Bus {
public:
    explicit RecordingBus(std::vector<Event> &events) : events_(events) {}
    uint32_t read32(uint32_t address) override
    {
        // Indexing the map creates a missing register with value 0, so untouched registers read as
        // zero.
        const uint32_t value = registers[address];
        events_.push_back({'R', address, value});
        return value;
    }
    void write32(uint32_t address, uint32_t value) override
    {
        registers[address] = value;
        events_.push_back({'W', address, value});
    }
    // Public so that tests can preset and inspect registers without adding events to the log.
    std::map<uint32_t, uint32_t> registers;

private:
    std::vector<Event> &events_;
};

// Puts waits into the same log as the bus accesses, which makes the order between the two
// checkable. Its time stands still at 0.
class RecordingClock final : public qxb::port::Clock {
public:
    explicit RecordingClock(std::vector<Event> &events) : events_(events) {}
    uint64_t now_ns() const override { return 0; }
    void wait_us(uint32_t us) override { events_.push_back({'D', 0, us}); }

private:
    std::vector<Event> &events_;
};

class Gpio : public ::testing::Test {
protected:
    // Declared before the port because the bus and the clock keep references to it: members are
    // built in this order and destroyed in reverse.
    std::vector<Event> events;
    std::unique_ptr<qxb::port::Port> port = qxb::port::bus_port(
        std::make_unique<RecordingBus>(events), std::make_unique<RecordingClock>(events), {4u, 0, std::nullopt});
    // The cast holds because the port was built just above with a RecordingBus. The port owns that
    // object, so the reference is good for as long as the port lives.
    RecordingBus &bus = static_cast<RecordingBus &>(port->bus());
    qxb::port::PortBinding binding{*port};

    // Returns the events since the last call and empties the log, so a check is not disturbed by
    // earlier steps.
    std::vector<Event> take()
    {
        std::vector<Event> out;
        out.swap(events);
        return out;
    }
};

// Checks the exact order of accesses. The driver goes off first and on last, so the pin is not
// driven while its function and level change.
TEST_F(Gpio, ConfigAccessesInOrder)
{
    const uint32_t b = GPIO1_BASE;
    // Pin 49 is number 17 in the second bank, counted from the top bit: 0x80000000 >> 17 =
    // 0x00004000.
    gpio_config(49, GPIO_OUT, GPIO_SEL, GPIO_OUT_1);
    EXPECT_EQ(take(), (std::vector<Event>{{'R', b + 0x04, 0},
                                          {'W', b + 0x04, 0},
                                          {'R', b + 0x0C, 0},
                                          {'W', b + 0x0C, 0},
                                          {'R', b + 0x00, 0},
                                          {'W', b + 0x00, 0x00004000},
                                          {'R', b + 0x04, 0},
                                          {'W', b + 0x04, 0x00004000}}))
        << "driver off, function, level, driver on";

    // With GPIO_OUT_NO_CHG the level register at offset 0 is neither read nor written. The enable
    // bit of pin 49 survives, hence 0x00006000 at the end.
    gpio_config(50, GPIO_OUT, GPIO_ALT3, GPIO_OUT_NO_CHG);
    EXPECT_EQ(take(), (std::vector<Event>{{'R', b + 0x04, 0x00004000},
                                          {'W', b + 0x04, 0x00004000},
                                          {'R', b + 0x0C, 0},
                                          {'W', b + 0x0C, 0x0C000000},
                                          {'R', b + 0x04, 0x00004000},
                                          {'W', b + 0x04, 0x00006000}}));

    // For a driver value other than GPIO_OUT the enable bit stays off, the level argument has no
    // effect and the function goes to the register at 0x34 instead of 0x0C.
    for (int driver : {int(GPIO_IN), int(GPIO_DIS), int(GPIO_BI), 7}) {
        bus.registers.clear();
        gpio_config(52, driver, GPIO_ALT2, GPIO_OUT_0);
        EXPECT_EQ(take(), (std::vector<Event>{
                              {'R', b + 0x04, 0}, {'W', b + 0x04, 0}, {'R', b + 0x34, 0}, {'W', b + 0x34, 0x00400000}}))
            << "driver " << driver;
    }
}

// Pins count from the most significant bit, 32 to a bank, with a two-bit function field for each.
// Pin 50 is number 18 of its bank: bit 0x80000000 >> 18 = 0x00002000, and field 0xC0000000 >> 2 *
// (18 - 16) = 0x0C000000.
TEST_F(Gpio, PinArithmetic)
{
    struct Case {
        int pin;
        uint32_t base;
        uint32_t bit;
        // Added to the function register's offset: 0 for the first 16 pins of a bank, 4 for the
        // other 16.
        uint32_t half;
        uint32_t field_mask;
    };
    const Case cases[] = {
        {0, GPIO0_BASE, 0x80000000, 0, 0xC0000000},  {15, GPIO0_BASE, 0x00010000, 0, 0x00000003},
        {16, GPIO0_BASE, 0x00008000, 4, 0xC0000000}, {31, GPIO0_BASE, 0x00000001, 4, 0x00000003},
        {32, GPIO1_BASE, 0x80000000, 0, 0xC0000000}, {47, GPIO1_BASE, 0x00010000, 0, 0x00000003},
        {48, GPIO1_BASE, 0x00008000, 4, 0xC0000000}, {63, GPIO1_BASE, 0x00000001, 4, 0x00000003},
        {49, GPIO1_BASE, 0x00004000, 4, 0x30000000}, {50, GPIO1_BASE, 0x00002000, 4, 0x0C000000},
        {51, GPIO1_BASE, 0x00001000, 4, 0x03000000}, {52, GPIO1_BASE, 0x00000800, 4, 0x00C00000},
    };
    for (const Case &c : cases) {
        bus.registers.clear();
        // GPIO_ALT3 sets both bits of the field, so on cleared registers the result equals the
        // whole mask.
        gpio_config(c.pin, GPIO_OUT, GPIO_ALT3, GPIO_OUT_1);
        EXPECT_EQ(bus.registers[c.base + 0x08 + c.half], c.field_mask) << "pin " << c.pin;
        EXPECT_EQ(bus.registers[c.base + 0x00], c.bit) << "pin " << c.pin;
        EXPECT_EQ(bus.registers[c.base + 0x04], c.bit) << "pin " << c.pin;
        gpio_config(c.pin, GPIO_IN, GPIO_SEL, GPIO_OUT_1);
        // An input function of 01 leaves the lower bit of the field: for pin 50, 0x0C000000 &
        // 0x55555555 = 0x04000000.
        EXPECT_EQ(bus.registers[c.base + 0x30 + c.half], c.field_mask & 0x55555555u) << "pin " << c.pin;
        EXPECT_EQ(bus.registers[c.base + 0x04], 0u) << "pin " << c.pin;

        bus.registers[c.base + 0x1C] = c.bit;
        EXPECT_EQ(gpio_read_in_bit(c.pin), 1) << "pin " << c.pin;
        EXPECT_EQ(gpio_read_out_bit(c.pin), 1) << "pin " << c.pin;
        // Sets the bits of the 31 other pins, so a result of 0 proves that the right bit is
        // tested.
        bus.registers[c.base + 0x1C] = ~c.bit;
        EXPECT_EQ(gpio_read_in_bit(c.pin), 0) << "pin " << c.pin;
        take();
    }
}

// Starts from a pattern with ones and zeros around the pins, so a write that disturbs a neighbour
// shows in either direction.
TEST_F(Gpio, OtherPinsKeepTheirSettings)
{
    const uint32_t b = GPIO1_BASE;
    for (uint32_t offset : {0x00u, 0x04u, 0x0Cu, 0x34u})
        bus.registers[b + offset] = 0xA5A5A5A5u;
    gpio_config(50, GPIO_OUT, GPIO_ALT1, GPIO_OUT_0);
    EXPECT_EQ(bus.registers[b + 0x00], 0xA5A5A5A5u & ~0x00002000u);
    EXPECT_EQ(bus.registers[b + 0x04], 0xA5A5A5A5u | 0x00002000u);
    EXPECT_EQ(bus.registers[b + 0x0C], (0xA5A5A5A5u & ~0x0C000000u) | 0x04000000u);
    // The field of pin 52 holds 10 in the pattern and must become 01, so one bit has to be cleared
    // as well as one set.
    gpio_config(52, GPIO_IN, GPIO_SEL, GPIO_OUT_1);
    EXPECT_EQ(bus.registers[b + 0x34], (0xA5A5A5A5u & ~0x00C00000u) | 0x00400000u);
    take();
    // The value 2 must set the level just as 1 does. The second call finds its bit already clear
    // and still does a read and a write.
    gpio_write_bit(49, 2);
    gpio_write_bit(50, 0);
    EXPECT_EQ(take(), (std::vector<Event>{{'R', b, 0xA5A585A5u},
                                          {'W', b, 0xA5A5C5A5u},
                                          {'R', b, 0xA5A5C5A5u},
                                          {'W', b, 0xA5A5C5A5u & ~0x00002000u}}));
}

TEST_F(Gpio, PinLayer)
{
    const uint32_t b = GPIO1_BASE;
    // A value of 0x80 drives the pin high: what counts is that it is not zero, not its lowest bit.
    writePort(g_ucPinTDI, 0x80);
    EXPECT_EQ(bus.registers[b], 0x00004000u);
    writePort(g_ucPinTDI, 0);
    EXPECT_EQ(bus.registers[b], 0u);
    take();

    // For masks without a pin, writePort prints its message and leaves the bus alone.
    for (unsigned char mask :
         {g_ucPinENABLE, g_ucPinTRST, static_cast<unsigned char>(0), static_cast<unsigned char>(0x03)}) {
        ::testing::internal::CaptureStdout();
        writePort(mask, 1);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "writePort: requested unknown pin\n") << int(mask);
        EXPECT_TRUE(take().empty()) << "no pin for mask " << int(mask);
    }

    // TCK is preset high, so the first write changes nothing and the second makes the falling
    // edge. The clock line is left low.
    bus.registers[b] = 0x00002000u;
    sclock();
    EXPECT_EQ(take(), (std::vector<Event>{{'R', b, 0x2000}, {'W', b, 0x2000}, {'R', b, 0x2000}, {'W', b, 0}}));

    bus.registers[b + 0x1C] = 0x00000800u;
    EXPECT_EQ(readPort(), 1);
    // All bits but the one of pin 52, 0x80000000 >> 20 = 0x00000800.
    bus.registers[b + 0x1C] = 0xFFFFF7FFu;
    EXPECT_EQ(readPort(), 0);
}

TEST_F(Gpio, CalibrationWaveform)
{
    bus.registers[GPIO1_BASE] = 0x00007000u;  // as start-up leaves TDI, TCK and TMS
    calibration();
    std::string waveform;
    for (const Event &e : take()) {
        if (e.kind == 'W') {
            // Takes the TCK level from each write, pin 50 being 0x00002000. Reads add nothing to
            // the waveform.
            waveform += (e.value & 0x00002000u) ? '1' : '0';
            EXPECT_EQ(e.value & 0x00005000u, 0x00005000u) << "TDI and TMS are not touched";
        } else if (e.kind == 'D') {
            waveform += "[" + std::to_string(e.value) + "]";
        }
    }
    // Five writes, a wait of 1000 us, then four writes that leave TCK low.
    EXPECT_EQ(waveform, "01010[1000]1010");
}

// Bit 15 of the delay word selects milliseconds, otherwise the word counts microseconds. So 0x8064
// is 0x64 = 100 ms, or 100000 us. A zero delay still reaches the clock as one wait.
TEST_F(Gpio, DelayWords)
{
    const std::pair<unsigned short, uint32_t> cases[] = {
        {0x0000, 0},     {0x8000, 0},    {0x0001, 1},      {0x03E8, 1000},
        {0x7FFF, 32767}, {0x8001, 1000}, {0x8064, 100000}, {0xFFFF, 32767000},
    };
    for (const auto &c : cases) {
        scanPlayDelay(c.first);
        EXPECT_EQ(take(), (std::vector<Event>{{'D', 0, c.second}})) << std::hex << c.first;
    }
}

// The same words measured in nanoseconds on the emulated board. The largest, 32767 ms, gives
// 32767000000 ns and needs more than 32 bits.
TEST(VirtualTime, DelaysAddExactlyTheirTime)
{
    qxb::test::TestBoard board;
    const std::pair<unsigned short, uint64_t> cases[] = {
        {0x0000, 0}, {0x8000, 0}, {0x7FFF, 32767000}, {0x8001, 1000000}, {0x8064, 100000000}, {0xFFFF, 32767000000},
    };
    for (const auto &c : cases) {
        const uint64_t before = board.port->now_ns();
        scanPlayDelay(c.first);
        EXPECT_EQ(board.port->now_ns() - before, c.second) << std::hex << c.first;
    }
    const uint64_t before = board.port->now_ns();
    sclock();
    EXPECT_EQ(board.port->now_ns() - before, 4u * 100u) << "four register accesses of 100 ns";
}

// Virtual time that would pass 2^64 ns fails the port instead of wrapping: through the
// cost of the accesses and through waits.
TEST(VirtualTime, EndsTheRunRatherThanWrap)
{
    const uint64_t most = UINT64_MAX;
    // The rows sit on both sides of the limit. Four accesses of 2^62 ns make exactly 2^64 and
    // fail, while three fit. An access of most - 1000 plus 1 us ends exactly at UINT64_MAX and
    // fits, and one nanosecond more does not. The last row needs the microseconds multiplied in 64
    // bits.
    const struct {
        uint64_t access_ns;
        int accesses;
        uint32_t wait_us;  // after the accesses
        bool fits;
    } cases[] = {
        {uint64_t{1} << 62, 3, 0, true},   {uint64_t{1} << 62, 4, 0, false}, {most - 1000, 1, 1, true},
        {most - 999, 1, 1, false},         {most / 2, 2, 0, true},           {most / 2, 2, 1, false},
        {1000000000, 1, UINT32_MAX, true},
    };
    for (const auto &c : cases) {
        // Declared before the port, which is built on it, so it is destroyed after it.
        qxb::sim::SimChain chain(qxb::sim::builtin_chain());
        qxb::port::PortSetup setup;
        setup.machine_id = 4;
        setup.access_ns = c.access_ns;
        const std::unique_ptr<qxb::port::Port> port = qxb::port::emulated_port(chain, std::move(setup));
        uint64_t last = 0;
        for (int i = 0; i < c.accesses; ++i) {
            port->read32(GPIO1_BASE + GPIO_IR);
            // A wrapped sum would show here as a smaller time, also in the rows where the port
            // fails.
            EXPECT_GE(port->now_ns(), last) << "time never goes back";
            last = port->now_ns();
        }
        port->wait_us(c.wait_us);
        EXPECT_GE(port->now_ns(), last) << "time never goes back";
        EXPECT_EQ(port->failed(), !c.fits) << c.access_ns << " " << c.wait_us;
        if (c.fits) {
            EXPECT_EQ(port->now_ns(), c.access_ns * c.accesses + uint64_t{c.wait_us} * 1000u);
        } else {
            EXPECT_EQ(port->fault().message(), "port virtual: the run's virtual time passes 2^64 ns");
        }
    }
}

TEST(RealClock, NeverReturnsEarly)
{
    // Both the steady clock and the clock's own reading must show the whole wait.
    for (const uint32_t us : {1u, 150u, 1500u}) {
        qxb::port::RealClock clock;
        // Taken before the clock's own reading and compared after its last one, so the steady
        // interval encloses the whole wait. The checks have no upper bound because a scheduler may
        // resume the thread late.
        const auto start = std::chrono::steady_clock::now();
        const uint64_t before = clock.now_ns();
        clock.wait_us(us);
        const uint64_t after = clock.now_ns();
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(us)) << us;
        EXPECT_GE(after - before, uint64_t{us} * 1000u) << us;
    }
}

}  // namespace

namespace {

// The build runs in the byte order that CMake found for its target: big-endian on the
// board and in the cross run, whatever the build machine is.
TEST(Build, RunsInTheByteOrderOfItsTarget)
{
    const uint32_t word = 0x01020304u;
    unsigned char first = 0;
    // Copies the byte at the lowest address: the most significant one, 0x01, on a big-endian
    // target and 0x04 on a little-endian one.
    memcpy(&first, &word, 1);
    EXPECT_EQ(first, QXB_TARGET_BIG_ENDIAN ? 0x01 : 0x04);
}

}  // namespace
