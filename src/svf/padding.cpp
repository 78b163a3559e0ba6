// SPDX-License-Identifier: Apache-2.0
#include "svf/padding.h"

namespace qxb::svf {

// Finds the device by exact name, or failing that by its place counted from 1, then adds up the
// devices on either side: those listed before it make the trailers, those after it the headers.
std::optional<Padding> padding_for(const std::vector<ChainDevice> &chain, const std::string &device,
                                   std::string &error)
{
    std::size_t at = chain.size();
    for (std::size_t i = 0; i < chain.size() && at == chain.size(); ++i) {
        if (chain[i].name == device)
            at = i;
    }
    if (at == chain.size()) {
        // A name wins over a place: a device may be called "2".
        const bool digits =
            !device.empty() && device.size() < 10 && device.find_first_not_of("0123456789") == std::string::npos;
        // Nine digits at most keep std::stoul in range; 0 is no place and fails the check below.
        const std::size_t place = digits ? std::stoul(device) : 0;
        if (place < 1 || place > chain.size()) {
            std::string names;
            for (const ChainDevice &d : chain)
                names += (names.empty() ? "" : ", ") + d.name;
            error = "no device " + device + " (from TDI: " + names + "; or 1 to " + std::to_string(chain.size()) + ")";
            return std::nullopt;
        }
        at = place - 1;
    }
    Padding padding;
    // With lengths 4, 6 and 8 and the second device named: tir 4, tdr 1, hir 8, hdr 1.
    for (std::size_t i = 0; i < chain.size(); ++i) {
        if (i < at) {
            padding.tir += chain[i].ir_length;
            ++padding.tdr;
        } else if (i > at) {
            padding.hir += chain[i].ir_length;
            ++padding.hdr;
        }
    }
    return padding;
}

}  // namespace qxb::svf
