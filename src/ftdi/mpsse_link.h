// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_FTDI_MPSSE_LINK_H
#define QXB_FTDI_MPSSE_LINK_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ftdi/mpsse.h"

namespace qxb::ftdi {

// Which cable to open: the first device found with one of the USB IDs, and the description
// and serial number where given.
struct UsbTarget {
    std::vector<std::pair<uint16_t, uint16_t>> vid_pids;
    unsigned channel = 0;
    std::string description;
    std::string serial;
};

// The port's one seam to the cable: an MPSSE engine opened and put in MPSSE mode, that
// takes command bytes and gives back its answers. libftdi1 stands behind it on a real
// cable, a model of the engine in the tests.
class MpsseLink {
public:
    virtual ~MpsseLink() = default;
    virtual Chip chip() const = 0;
    // All bytes, or false with the reason (the cable went away).
    virtual bool write(const uint8_t *data, size_t size, std::string &error) = 0;
    // Exactly `size` bytes of the engine's answers within `timeout`, or false with the
    // reason (none came in time, the cable went away).
    virtual bool read(uint8_t *data, size_t size, std::chrono::milliseconds timeout, std::string &error) = 0;
    // Sends `out` and takes exactly `in_size` bytes of answers (those owed before first)
    // within `timeout`, reading while the engine still takes commands, so that its answer
    // buffer does not bound one transfer; or false with the reason.
    virtual bool transfer(const uint8_t *out, size_t out_size, uint8_t *in, size_t in_size,
                          std::chrono::milliseconds timeout, std::string &error) = 0;
    virtual void close() = 0;
};

// Opens a link, or gives null with the reason.
using LinkOpener = std::function<std::unique_ptr<MpsseLink>(const UsbTarget &target, std::string &error)>;

}  // namespace qxb::ftdi

#endif
