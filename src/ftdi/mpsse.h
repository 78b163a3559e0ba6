// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_FTDI_MPSSE_H
#define QXB_FTDI_MPSSE_H

#include <cstdint>
#include <string>

namespace qxb::ftdi {

// The MPSSE opcodes under libftdi1's names (ftdi.h), so that the port and its model need
// no libftdi1; the USB link checks them against ftdi.h where it is built.
namespace op {
constexpr uint8_t MPSSE_WRITE_NEG = 0x01;  // data out changes on the falling edge
constexpr uint8_t MPSSE_BITMODE = 0x02;    // 1 to 8 bits, else 1 to 65,536 bytes
constexpr uint8_t MPSSE_READ_NEG = 0x04;   // TDO sampled on the falling edge
constexpr uint8_t MPSSE_LSB = 0x08;
constexpr uint8_t MPSSE_DO_WRITE = 0x10;
constexpr uint8_t MPSSE_DO_READ = 0x20;
constexpr uint8_t MPSSE_WRITE_TMS = 0x40;
constexpr uint8_t SET_BITS_LOW = 0x80;
constexpr uint8_t GET_BITS_LOW = 0x81;
constexpr uint8_t SET_BITS_HIGH = 0x82;
constexpr uint8_t GET_BITS_HIGH = 0x83;
constexpr uint8_t LOOPBACK_START = 0x84;
constexpr uint8_t LOOPBACK_END = 0x85;
constexpr uint8_t TCK_DIVISOR = 0x86;
constexpr uint8_t SEND_IMMEDIATE = 0x87;
constexpr uint8_t DIS_DIV_5 = 0x8A;
constexpr uint8_t EN_DIV_5 = 0x8B;
constexpr uint8_t EN_3_PHASE = 0x8C;
constexpr uint8_t DIS_3_PHASE = 0x8D;
constexpr uint8_t CLK_BITS = 0x8E;
constexpr uint8_t CLK_BYTES = 0x8F;
constexpr uint8_t EN_ADAPTIVE = 0x96;
constexpr uint8_t DIS_ADAPTIVE = 0x97;
// The engine answers an opcode it does not know with this byte and the opcode.
constexpr uint8_t BAD_COMMAND = 0xFA;
// The opcode sent to see that answer, which puts host and engine in step.
constexpr uint8_t SYNC_PROBE = 0xAA;
}  // namespace op

// The JTAG pins of the MPSSE channel's low byte.
constexpr uint16_t kPinTck = 0x0001;
constexpr uint16_t kPinTdi = 0x0002;
constexpr uint16_t kPinTdo = 0x0004;
constexpr uint16_t kPinTms = 0x0008;
constexpr uint16_t kJtagPins = kPinTck | kPinTdi | kPinTdo | kPinTms;

// The chips with an MPSSE: the H chips clock from 60 MHz (12 MHz with the divide-by-5 on
// at reset); the FT2232D from 12 MHz only and knows none of the H chips' commands.
enum class Chip { ft2232d, ft2232h, ft4232h, ft232h };
const char *chip_name(Chip chip);
bool is_h_chip(Chip chip);
// What the engine can hold of answers for the host: a batch of commands answers no more,
// so that the engine never stalls on a full buffer while the host is still writing.
size_t answer_budget(Chip chip);

// The TCK rate the engine is set to: TCK = base / ((1 + divisor) × 2).
struct TckSetting {
    bool div5 = false;  // the 12 MHz base of an H chip
    uint16_t divisor = 0;
    uint64_t base_hz = 0;
    uint64_t hz() const { return base_hz / ((1u + divisor) * 2u); }
};
// The fastest setting at or below `hz` (never faster than asked); false with the reason
// where even the slowest setting is faster.
bool tck_setting(Chip chip, uint64_t hz, TckSetting &setting, std::string &error);

}  // namespace qxb::ftdi

#endif
