// SPDX-License-Identifier: Apache-2.0
#include "app/makers.h"

#include <algorithm>
#include <iterator>

namespace qxb::app {

namespace {

// Bank and number together are the search key; the name takes no part in the ordering. A pair
// should stand in the table once, since a search returns only the first match.
struct Maker {
    unsigned bank;    // 1 for the first page of codes
    unsigned number;  // the 7-bit code on that page
    const char *name;
};

// JEDEC JEP106, the makers of programmable logic, memories and processors among them, in
// the words OpenOCD's scan_chain prints; sorted by bank, then number.
constexpr Maker kMakers[] = {
    {1, 0x01, "AMD"},
    {1, 0x02, "AMI"},
    {1, 0x03, "Fairchild"},
    {1, 0x04, "Fujitsu"},
    {1, 0x05, "GTE"},
    {1, 0x06, "Harris"},
    {1, 0x07, "Hitachi"},
    {1, 0x08, "Inmos"},
    {1, 0x09, "Intel"},
    {1, 0x0A, "I.T.T."},
    {1, 0x0B, "Intersil"},
    {1, 0x0C, "Monolithic Memories"},
    {1, 0x0D, "Mostek"},
    {1, 0x0E, "Freescale (Motorola)"},
    {1, 0x0F, "National"},
    {1, 0x10, "NEC"},
    {1, 0x11, "RCA"},
    {1, 0x12, "Raytheon"},
    {1, 0x13, "Conexant (Rockwell)"},
    {1, 0x14, "Seeq"},
    {1, 0x15, "NXP (Philips)"},
    {1, 0x16, "Synertek"},
    {1, 0x17, "Texas Instruments"},
    {1, 0x18, "Kioxia Corporation"},
    {1, 0x19, "Xicor"},
    {1, 0x1A, "Zilog"},
    {1, 0x1B, "Eurotechnique"},
    {1, 0x1C, "Mitsubishi"},
    {1, 0x1D, "Lucent (AT&T)"},
    {1, 0x1E, "Exel"},
    {1, 0x1F, "Atmel"},
    {1, 0x20, "STMicroelectronics"},
    {1, 0x22, "NCR"},
    {1, 0x23, "Wafer Scale Integration"},
    {1, 0x24, "IBM"},
    {1, 0x25, "Tristar"},
    {1, 0x26, "Visic"},
    {1, 0x27, "Intl. CMOS Technology"},
    {1, 0x28, "SSSI"},
    {1, 0x29, "Microchip Technology"},
    {1, 0x2A, "Ricoh Ltd"},
    {1, 0x2B, "VLSI"},
    {1, 0x2C, "Micron Technology"},
    {1, 0x2D, "SK Hynix"},
    {1, 0x2E, "OKI Semiconductor"},
    {1, 0x2F, "ACTEL"},
    {1, 0x30, "Sharp"},
    {1, 0x31, "Catalyst"},
    {1, 0x32, "Panasonic"},
    {1, 0x33, "IDT"},
    {1, 0x34, "Cypress"},
    {1, 0x35, "DEC"},
    {1, 0x36, "LSI Logic"},
    {1, 0x37, "Zarlink (Plessey)"},
    {1, 0x38, "UTMC"},
    {1, 0x39, "Thinking Machine"},
    {1, 0x3A, "Thomson CSF"},
    {1, 0x3B, "Integrated CMOS (Vertex)"},
    {1, 0x3C, "Honeywell"},
    {1, 0x3D, "Tektronix"},
    {1, 0x3E, "Oracle Corporation"},
    {1, 0x3F, "Silicon Storage Technology"},
    {1, 0x40, "ProMos/Mosel Vitelic"},
    {1, 0x41, "Infineon (Siemens)"},
    {1, 0x42, "Macronix"},
    {1, 0x43, "Xerox"},
    {1, 0x44, "Plus Logic"},
    {1, 0x45, "Western Digital Technologies Inc"},
    {1, 0x46, "Elan Circuit Tech."},
    {1, 0x47, "European Silicon Str."},
    {1, 0x48, "Apple Computer"},
    {1, 0x49, "Xilinx"},
    {1, 0x4A, "Compaq"},
    {1, 0x4B, "Protocol Engines"},
    {1, 0x4C, "SCI"},
    {1, 0x4D, "Seiko Instruments"},
    {1, 0x4E, "Samsung"},
    {1, 0x4F, "I3 Design System"},
    {1, 0x50, "Klic"},
    {1, 0x51, "Crosspoint Solutions"},
    {1, 0x52, "Alliance Memory Inc"},
    {1, 0x53, "Tandem"},
    {1, 0x54, "Hewlett-Packard"},
    {1, 0x55, "Integrated Silicon Solutions"},
    {1, 0x56, "Brooktree"},
    {1, 0x57, "New Media"},
    {1, 0x58, "MHS Electronic"},
    {1, 0x59, "Performance Semi."},
    {1, 0x5A, "Winbond Electronic"},
    {1, 0x5B, "Kawasaki Steel"},
    {1, 0x5C, "Bright Micro"},
    {1, 0x5D, "TECMAR"},
    {1, 0x5E, "Exar"},
    {1, 0x5F, "PCMCIA"},
    {1, 0x60, "LG Semi (Goldstar)"},
    {1, 0x61, "Northern Telecom"},
    {1, 0x62, "Sanyo"},
    {1, 0x63, "Array Microsystems"},
    {1, 0x64, "Crystal Semiconductor"},
    {1, 0x65, "Analog Devices"},
    {1, 0x66, "PMC-Sierra"},
    {1, 0x67, "Asparix"},
    {1, 0x68, "Convex Computer"},
    {1, 0x69, "Quality Semiconductor"},
    {1, 0x6A, "Nimbus Technology"},
    {1, 0x6B, "Transwitch"},
    {1, 0x6C, "Micronas (ITT Intermetall)"},
    {1, 0x6D, "Cannon"},
    {1, 0x6E, "Altera"},
    {1, 0x6F, "NEXCOM"},
    {1, 0x70, "Qualcomm"},
    {1, 0x71, "Sony"},
    {1, 0x72, "Cray Research"},
    {1, 0x73, "AMS(Austria Micro)"},
    {1, 0x74, "Vitesse"},
    {1, 0x75, "Aster Electronics"},
    {1, 0x76, "Bay Networks (Synoptic)"},
    {1, 0x77, "Zentrum/ZMD"},
    {1, 0x78, "TRW"},
    {1, 0x79, "Thesys"},
    {1, 0x7A, "Solbourne Computer"},
    {1, 0x7B, "Allied-Signal"},
    {1, 0x7C, "Dialog Semiconductor"},
    {1, 0x7D, "Media Vision"},
    {1, 0x7E, "Numonyx Corporation"},
    {2, 0x01, "Cirrus Logic"},
    {2, 0x0F, "Robert Bosch"},
    {2, 0x18, "Kingston"},
    {2, 0x1D, "Integrated Silicon Solution (ISSI)"},
    {2, 0x21, "Dallas Semiconductor"},
    {2, 0x3E, "Seiko Epson"},
    {2, 0x3F, "Broadcom"},
    {2, 0x44, "Transmeta"},
    {2, 0x48, "Tower Semiconductor"},
    {2, 0x4B, "Maxim Integrated Product"},
    {2, 0x4D, "Centaur Technology"},
    {2, 0x67, "GateField"},
    {2, 0x69, "Triscend"},
    {2, 0x74, "NetLogic Microsystems"},
    {5, 0x3B, "ARM Ltd"},
    {10, 0x09, "SiFive Inc"},
};

}  // namespace

// Splits the code into bank and number and finds the pair by binary search. The caller passes the
// 11-bit field already shifted down, without the IDCODE's lowest bit, which is fixed at 1; leaving
// that bit in would look up a different maker. Codes the table skips, such as 0x21 on the first
// bank, give nothing.
std::optional<std::string_view> maker_name(unsigned code)
{
    // The upper bits count continuation codes from 0 while the table counts banks from 1, hence
    // the added one. Code 0x23B has 4 in its upper bits and 0x3B in its lower seven, so it is
    // looked up as bank 5, number 0x3B.
    const unsigned bank = (code >> 7) + 1;
    // Seven bits are kept because the eighth bit of a JEP106 byte is parity, which the IDCODE
    // field leaves out.
    const unsigned number = code & 0x7Fu;
    // The search finds the first entry not below the key and relies on the table being sorted by
    // the same comparison. An entry added out of order could be missed or could hide others. The
    // key's null name is harmless, since the comparison never reads it.
    const auto at = std::lower_bound(
        std::begin(kMakers), std::end(kMakers), Maker{bank, number, nullptr},
        [](const Maker &a, const Maker &b) { return a.bank != b.bank ? a.bank < b.bank : a.number < b.number; });
    // A missing code lands on its next neighbour, so both parts must be compared again: 0x21 stops
    // at the entry for 0x22, and 0x100, which is bank 3, stops at the entry of bank 5. A code
    // above the last entry, such as 0x500 in bank 11, gives the end, which must be tested first
    // because it can't be dereferenced.
    if (at == std::end(kMakers) || at->bank != bank || at->number != number)
        return std::nullopt;
    // The view points at a string literal, which lives as long as the program, so callers may keep
    // it without a copy.
    return std::string_view(at->name);
}

}  // namespace qxb::app
