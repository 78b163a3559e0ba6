// SPDX-License-Identifier: Apache-2.0
#include "ftdi/mpsse.h"

namespace qxb::ftdi {

const char *chip_name(Chip chip)
{
    switch (chip) {
    case Chip::ft2232d:
        return "FT2232D";
    case Chip::ft2232h:
        return "FT2232H";
    case Chip::ft4232h:
        return "FT4232H";
    case Chip::ft232h:
        return "FT232H";
    }
    return "FTDI";
}

bool is_h_chip(Chip chip)
{
    return chip != Chip::ft2232d;
}

size_t answer_budget(Chip chip)
{
    // Below the smallest transmit buffer of each chip (FT2232D 384 bytes, FT232H 1 KiB).
    return chip == Chip::ft2232d ? 256 : 1024;
}

namespace {

// The smallest divisor whose rate is at or below `hz` on `base`; false where none is.
bool divisor_for(uint64_t base, uint64_t hz, uint16_t &divisor)
{
    // base / ((1 + d) * 2) <= hz  <=>  1 + d >= base / (2 hz), rounded up.
    const uint64_t steps = (base + 2 * hz - 1) / (2 * hz);
    const uint64_t d = steps == 0 ? 0 : steps - 1;
    if (d > 0xFFFF)
        return false;
    divisor = static_cast<uint16_t>(d);
    return true;
}

}  // namespace

bool tck_setting(Chip chip, uint64_t hz, TckSetting &setting, std::string &error)
{
    if (hz == 0) {
        error = "a TCK rate of 0 Hz";
        return false;
    }
    constexpr uint64_t kFast = 60000000;
    constexpr uint64_t kSlow = 12000000;
    if (is_h_chip(chip) && divisor_for(kFast, hz, setting.divisor)) {
        setting.div5 = false;
        setting.base_hz = kFast;
        return true;
    }
    if (divisor_for(kSlow, hz, setting.divisor)) {
        setting.div5 = is_h_chip(chip);
        setting.base_hz = kSlow;
        return true;
    }
    error = std::string("the ") + chip_name(chip) + " runs TCK no slower than " +
            std::to_string(kSlow / (0x10000u * 2u)) + " Hz, faster than the " + std::to_string(hz) + " Hz asked for";
    return false;
}

}  // namespace qxb::ftdi
