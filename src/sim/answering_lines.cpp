// SPDX-License-Identifier: Apache-2.0
#include "sim/answering_lines.h"

#include "common/bits.h"

namespace qxb::sim {

AnsweringLines::AnsweringLines(std::unique_ptr<SimChain> chain) : chain_(std::move(chain)) {}

void AnsweringLines::answer_as_expected(std::size_t bits, const uint8_t *expected, const uint8_t *mask, bool compares,
                                        bool differ)
{
    position_ = 0;
    // With nothing compared the list is empty, and tdo() passes every bit from the chain.
    answers_.assign(compares ? bits : 0, kFromChain);
    bool flip = differ;
    for (std::size_t k = 0; k < answers_.size(); ++k) {
        if (mask != nullptr && !get_wire_bit(mask, k))
            continue;
        // With flip set, an expected 1 is answered as 0. Clearing flip afterwards limits the
        // mismatch to the first bit the mask selects.
        const bool bit = get_wire_bit(expected, k) != flip;
        flip = false;
        answers_[k] = bit ? 1 : 0;
    }
}

}  // namespace qxb::sim
