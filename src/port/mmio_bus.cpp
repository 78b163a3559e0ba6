// SPDX-License-Identifier: Apache-2.0
#include "port/mmio_bus.h"

#include "port/device_tree.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace qxb::port {

namespace {

// Length of the mapping and unit of its alignment; it must be a power of two because kPage - 1
// serves as a mask.
constexpr uint32_t kPage = 0x1000;

void barrier_before()
{
#if defined(__powerpc__)
    __asm__ __volatile__("sync" ::: "memory");
#else
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
#endif
}

// The registers are big-endian; the swap is its own inverse.
uint32_t big_endian(uint32_t raw)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return __builtin_bswap32(raw);
#else
    return raw;
#endif
}

}  // namespace

std::unique_ptr<MmioBus> MmioBus::open(std::string &error)
{
    static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64: the controller lies above 4 GiB");
    std::optional<uint64_t> physical;
    error.clear();
    // The first folder that exists decides: if the controller is not found in it, the second is
    // not tried and its error stands.
    for (const char *root : {"/proc/device-tree", "/sys/firmware/devicetree/base"}) {
        std::error_code ec;
        if (!std::filesystem::is_directory(root, ec))
            continue;
        const PhysicalAddress found = gpio_physical_address(root, GPIO0_BASE);
        physical = found.address;
        if (!physical)
            error = "port mmio: " + found.error;
        break;
    }
    if (!physical) {
        // Still empty only when neither folder exists, so a more precise message is not
        // overwritten.
        if (error.empty())
            error = "port mmio: this machine has no device tree to show a GPIO controller at 0xEF600B00";
        return nullptr;
    }
    // The driver's addresses keep their place within the page: the page's 0xB00 is GPIO0.
    const uint32_t base = GPIO0_BASE & ~(kPage - 1);
    // For a controller at 0x4EF600B00 this takes off 0xB00 and leaves the page 0x4EF600000.
    const uint64_t page = *physical - (GPIO0_BASE - base);
    char where[40];
    snprintf(where, sizeof where, "0x%llX", static_cast<unsigned long long>(page));
    // Refuses a controller at another offset within its page. An address below 0xB00 wraps in the
    // subtraction and fails the second test, which also keeps the page representable as an off_t.
    if ((page & (kPage - 1)) != 0 || page > static_cast<uint64_t>(INT64_MAX)) {
        error = std::string("port mmio: the GPIO controller at ") + where + " does not start a page";
        return nullptr;
    }

    return map("/dev/mem", page, base, error);
}

std::unique_ptr<MmioBus> MmioBus::map(const std::string &memory, uint64_t page, uint32_t physical, std::string &error)
{
    char where[40];
    snprintf(where, sizeof where, "0x%llX", static_cast<unsigned long long>(page));
    const int fd = ::open(memory.c_str(), O_RDWR | O_SYNC);
    if (fd < 0) {
        error = "port mmio: " + memory + ": " + std::strerror(errno);
        return nullptr;
    }
    void *mapped = ::mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(page));
    // Saved at once because close() may change errno. The mapping itself outlives the descriptor.
    const int saved = errno;
    ::close(fd);
    if (mapped == MAP_FAILED) {
        error = std::string("port mmio: mapping ") + where + ": " + std::strerror(saved);
        return nullptr;
    }
    // The constructor is private, so std::make_unique cannot reach it. From here the object owns
    // the mapping and its destructor removes it.
    return std::unique_ptr<MmioBus>(new MmioBus(mapped, kPage, physical));
}

MmioBus::MmioBus(void *map, size_t length, uint32_t physical) : map_(map), length_(length), physical_(physical) {}

MmioBus::~MmioBus()
{
    ::munmap(map_, length_);
}

volatile uint32_t *MmioBus::reg(uint32_t address) const
{
    // Makes no range check; callers must do it first. With the page at 0xEF600000, address
    // 0xEF600B04 lies at byte 0xB04 of the mapping.
    return reinterpret_cast<volatile uint32_t *>(static_cast<char *>(map_) + (address - physical_));
}

uint32_t MmioBus::read32(uint32_t address)
{
    // The whole word must lie in the mapping: offset 0xFFC ends exactly at 0x1000 and passes,
    // 0x1000 does not. An address outside reads as 0 without touching the hardware.
    if (address < physical_ || address - physical_ + 4 > length_)
        return 0;
    barrier_before();
    const uint32_t value = big_endian(*reg(address));
#if defined(__powerpc__)
    // The load completes before any later instruction runs.
    __asm__ __volatile__("twi 0,%0,0; isync" : : "r"(value) : "memory");
#else
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
#endif
    return value;
}

void MmioBus::write32(uint32_t address, uint32_t value)
{
    // Writes outside the mapping are dropped silently, matching the zero that read32() gives
    // there.
    if (address < physical_ || address - physical_ + 4 > length_)
        return;
    // Nothing waits after the store, so it may still be under way on return; the barrier at the
    // start of the next access orders that one behind it.
    barrier_before();
    *reg(address) = big_endian(value);
}

}  // namespace qxb::port
