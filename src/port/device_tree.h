// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_PORT_DEVICE_TREE_H
#define QXB_PORT_DEVICE_TREE_H

#include <cstdint>
#include <optional>
#include <string>

namespace qxb::port {

// Where a node of a device tree sits in the processor's physical address space.
struct PhysicalAddress {
    std::optional<uint64_t> address;
    std::string error;  // names the node or property at fault; empty when found
};

// Reads a device tree laid out as folders (nodes) and files (properties, big-endian
// 32-bit cells), as /proc/device-tree shows it. Finds the GPIO controller node whose unit
// address is `unit` (a node gpio...@<unit> anywhere below `root`) and returns the
// physical address of its first `reg` entry: the address on its parent bus, translated
// through the `ranges` of every bus between it and the root, each read with the
// #address-cells and #size-cells of its own node and of its parent.
PhysicalAddress gpio_physical_address(const std::string &root, uint32_t unit);

}  // namespace qxb::port

#endif
