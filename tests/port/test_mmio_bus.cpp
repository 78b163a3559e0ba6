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
#include "port/mmio_bus.h"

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
}  // namespace qxb::port
