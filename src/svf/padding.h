// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_SVF_PADDING_H
#define QXB_SVF_PADDING_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace qxb::svf {

// Headers and trailers that keep the other devices of a chain in BYPASS: all ones through
// their instruction registers, one zero bit through each BYPASS register.
struct Padding {
    std::size_t hir = 0;
    std::size_t tir = 0;
    std::size_t hdr = 0;
    std::size_t tdr = 0;
};

// One device of a chain: its name and the length of its instruction register.
struct ChainDevice {
    std::string name;
    std::size_t ir_length = 0;
};

// The padding that aims a file at one device of `chain` (listed from TDI): `device` is its
// name or its place counted from TDI, 1 for the first. The header is shifted first: it
// holds the devices between the named one and TDO. Nothing, with the reason in `error`,
// where the chain has no such device.
std::optional<Padding> padding_for(const std::vector<ChainDevice> &chain, const std::string &device,
                                   std::string &error);

}  // namespace qxb::svf

#endif
