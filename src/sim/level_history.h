// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_SIM_LEVEL_HISTORY_H
#define QXB_SIM_LEVEL_HISTORY_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qxb::sim {

// The last changes of the four JTAG lines, as the trace records them, with the player's TDO
// samples among them and the TAP state that each rising TCK edge leads to: what a report
// draws around a failed compare. A ring: the oldest entries give way.
class LevelHistory {
public:
    // Bits of Entry::flags.
    static constexpr uint8_t tck = 0x01;
    static constexpr uint8_t tms = 0x02;
    static constexpr uint8_t tdi = 0x04;
    static constexpr uint8_t tdo = 0x08;
    // The entry is a sample of TDO by the player, not a change.
    static constexpr uint8_t sampled = 0x10;
    // The entry is a rising edge of TCK; `state` is where it took the TAP.
    static constexpr uint8_t rising = 0x20;
    // The TAP state is not known until five rising edges with TMS high have reset it.
    static constexpr uint8_t unknown_state = 0xFF;

    struct Entry {
        uint64_t ns = 0;
        uint8_t flags = 0;
        uint8_t state = unknown_state;  // a tap::State, after this entry
    };

    explicit LevelHistory(std::size_t capacity);

    // The levels at `ns`, where one of them changed.
    void record(uint64_t ns, bool tck_level, bool tms_level, bool tdi_level, bool tdo_level);
    // The player sampled TDO at `ns` (the levels as they stand then).
    void sample(uint64_t ns);

    // Entries kept, 0 the oldest.
    std::size_t size() const { return count_; }
    const Entry &at(std::size_t i) const { return ring_[(start() + i) % ring_.size()]; }
    // Whether older entries have given way.
    bool wrapped() const { return total_ > count_; }

private:
    std::size_t start() const { return count_ < ring_.size() ? 0 : next_; }
    void push(const Entry &entry);

    std::vector<Entry> ring_;
    std::size_t next_ = 0;
    std::size_t count_ = 0;
    uint64_t total_ = 0;
    // All four lines start high, undriven.
    uint8_t levels_ = tck | tms | tdi | tdo;
    uint8_t state_ = unknown_state;
    unsigned tms_high_edges_ = 0;
};

}  // namespace qxb::sim

#endif
