#ifndef QXB_HOST_BUS_H
#define QXB_HOST_BUS_H

#include <cstdint>

namespace qxb::host {

// What lies under in_be32/out_be32: one 32-bit register access at a time, in order.
class Bus {
public:
    virtual ~Bus() = default;
    virtual uint32_t read32(uint32_t address) = 0;
    virtual void write32(uint32_t address, uint32_t value) = 0;
};

}  // namespace qxb::host

#endif
