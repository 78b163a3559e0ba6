// SPDX-License-Identifier: Apache-2.0
// The mmio bus on a regular file mapped in place of /dev/mem: the controller's registers
// are big-endian, so on either host the bytes in memory are the value's, most significant
// first.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "gpio/gpio_regs.h"
#include "port/boards.h"
#include "port/clock.h"
#include "port/jtag_pins.h"
#include "port/mmio_bus.h"
#include "port/port.h"

namespace qxb::port {
namespace {

constexpr uint32_t kPage = 0x1000;
constexpr uint32_t kPageBase = GPIO0_BASE & ~(kPage - 1);

// One zeroed page in a temporary file, mapped as the controller's page.
class MmioOnFile : public testing::Test {
protected:
    void SetUp() override
    {
        const char *tmp = std::getenv("TMPDIR");
        path_ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qxb-mmio.XXXXXX";
        fd_ = mkstemp(path_.data());
        ASSERT_GE(fd_, 0) << path_;
        ASSERT_EQ(ftruncate(fd_, kPage), 0);
        std::string error;
        bus_ = MmioBus::map(path_, 0, kPageBase, error);
        ASSERT_NE(bus_, nullptr) << error;
    }
    void TearDown() override
    {
        bus_.reset();
        if (fd_ >= 0) {
            close(fd_);
            unlink(path_.c_str());
        }
    }

    std::vector<uint8_t> bytes_at(uint32_t address, std::size_t count)
    {
        std::vector<uint8_t> bytes(count);
        EXPECT_EQ(pread(fd_, bytes.data(), count, address - kPageBase), static_cast<ssize_t>(count));
        return bytes;
    }

    std::string path_;
    int fd_ = -1;
    std::unique_ptr<MmioBus> bus_;
};

TEST_F(MmioOnFile, WritesAndReadsTheRegistersBigEndian)
{
    bus_->write32(GPIO0_BASE, 0x11223344);
    EXPECT_EQ(bytes_at(GPIO0_BASE, 4), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));

    const uint8_t stored[] = {0xAA, 0xBB, 0xCC, 0xDD};
    ASSERT_EQ(pwrite(fd_, stored, sizeof stored, GPIO0_BASE + 4 - kPageBase), 4);
    EXPECT_EQ(bus_->read32(GPIO0_BASE + 4), 0xAABBCCDDu);
}

TEST_F(MmioOnFile, AccessesOutsideThePageTouchNothing)
{
    bus_->write32(kPageBase + kPage - 2, 0xFFFFFFFF);  // would run past the page's end
    bus_->write32(kPageBase - 4, 0xFFFFFFFF);
    EXPECT_EQ(bytes_at(kPageBase + kPage - 2, 2), (std::vector<uint8_t>{0, 0}));
    bus_->write32(kPageBase + kPage - 4, 0x01020304);
    EXPECT_EQ(bus_->read32(kPageBase + kPage - 4), 0x01020304u);
    EXPECT_EQ(bus_->read32(kPageBase + kPage), 0u);
    EXPECT_EQ(bus_->read32(kPageBase - 4), 0u);
}

}  // namespace
// Under a TCK cap the port waits before each edge it would make too soon: on the real
// controller every rising edge follows the last by at least 1/N, in real time.
TEST_F(MmioOnFile, TheTckCapSpacesTheEdgesOnTheBoard)
{
    auto port = bus_port(std::move(bus_), std::make_unique<RealClock>(), PortSetup{std::nullopt, 0, std::nullopt});
    constexpr uint64_t kHz = 5000;
    port->limit_tck(kHz);
    // TCK, TMS and TDI driven as GPIO outputs (the output select of the file's page is 0).
    port->write32(kJtagBankBase + GPIO_TCR, kJtagOutputBits);
    constexpr int kPulses = 20;
    for (int k = 0; k < kPulses; ++k) {
        port->write32(kJtagBankBase + GPIO_OR, kJtagTckBit);
        port->write32(kJtagBankBase + GPIO_OR, 0);
    }
    const PortStats stats = port->stats();
    EXPECT_EQ(stats.tck_pulses, static_cast<uint64_t>(kPulses));
    EXPECT_GE(stats.fastest_tck_period_ns, 1000000000u / kHz);
    // From the first edge to the last, 2 x 20 - 1 half periods at least.
    EXPECT_GE(stats.ns, (2 * kPulses - 1) * (1000000000u / (2 * kHz)));
    EXPECT_GT(stats.held_ns, 0u);
}

}  // namespace qxb::port
