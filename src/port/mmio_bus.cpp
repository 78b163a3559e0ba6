#include "port/mmio_bus.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace qxb::host {

namespace {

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

bool device_tree_has_gpio(const std::string &root, uint32_t address)
{
    char unit[16];
    snprintf(unit, sizeof unit, "@%x", address);
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(root, std::filesystem::directory_options::skip_permission_denied,
                                                     ec);
    for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("gpio", 0) == 0 && name.size() > std::strlen(unit) &&
            name.compare(name.size() - std::strlen(unit), std::strlen(unit), unit) == 0)
            return true;
    }
    return false;
}

std::unique_ptr<MmioBus> MmioBus::open(std::string &error)
{
    bool found = false;
    for (const char *root : {"/proc/device-tree", "/sys/firmware/devicetree/base"})
        found = found || device_tree_has_gpio(root, GPIO0_BASE);
    if (!found) {
        error = "port mmio: the device tree of this machine shows no GPIO controller at 0xEF600B00";
        return nullptr;
    }
    const int fd = ::open("/dev/mem", O_RDWR | O_SYNC);
    if (fd < 0) {
        error = std::string("port mmio: /dev/mem: ") + std::strerror(errno);
        return nullptr;
    }
    const uint32_t physical = GPIO0_BASE & ~(kPage - 1);
    void *map = ::mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(physical));
    const int saved = errno;
    ::close(fd);
    if (map == MAP_FAILED) {
        error = std::string("port mmio: mapping 0xEF600000: ") + std::strerror(saved);
        return nullptr;
    }
    return std::unique_ptr<MmioBus>(new MmioBus(map, kPage, physical));
}

MmioBus::MmioBus(void *map, size_t length, uint32_t physical) : map_(map), length_(length), physical_(physical)
{
}

MmioBus::~MmioBus() { ::munmap(map_, length_); }

volatile uint32_t *MmioBus::reg(uint32_t address) const
{
    return reinterpret_cast<volatile uint32_t *>(static_cast<char *>(map_) + (address - physical_));
}

uint32_t MmioBus::read32(uint32_t address)
{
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
    if (address < physical_ || address - physical_ + 4 > length_)
        return;
    barrier_before();
    *reg(address) = big_endian(value);
}

}  // namespace qxb::host
