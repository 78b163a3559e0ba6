// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_PORT_MMIO_BUS_H
#define QXB_PORT_MMIO_BUS_H

#include <cstdint>
#include <memory>
#include <string>

#include "gpio/gpio_regs.h"
#include "port/bus.h"

namespace qxb::port {

// The real controller's registers, mapped from /dev/mem on the board itself. Each access
// is ordered as the driver needs: all earlier accesses complete first, and a load is
// complete before anything after it runs.
class MmioBus final : public Bus {
public:
    // Maps the page of both banks at the physical address that the device tree gives the
    // controller (above 4 GiB on some boards); refuses where the tree does not show it.
    static std::unique_ptr<MmioBus> open(std::string &error);
    // Maps the page at byte `page` of `memory` (/dev/mem, or a file standing in for it);
    // `physical` is the driver's address of the page's first byte.
    static std::unique_ptr<MmioBus> map(const std::string &memory, uint64_t page, uint32_t physical,
                                        std::string &error);
    ~MmioBus() override;
    MmioBus(const MmioBus &) = delete;
    MmioBus &operator=(const MmioBus &) = delete;

    uint32_t read32(uint32_t address) override;
    void write32(uint32_t address, uint32_t value) override;

private:
    // `physical` is the driver's address of the mapped page's first byte.
    MmioBus(void *map, size_t length, uint32_t physical);
    volatile uint32_t *reg(uint32_t address) const;

    void *map_;
    size_t length_;
    uint32_t physical_;
};

}  // namespace qxb::port

#endif
