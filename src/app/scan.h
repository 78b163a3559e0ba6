// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_APP_SCAN_H
#define QXB_APP_SCAN_H

#include <cstdint>
#include <string>
#include <vector>

#include "app/output_files.h"
#include "port/port.h"

namespace qxb::app {

// One device of a scanned chain, counted from TDI.
struct ScannedDevice {
    bool has_idcode = false;
    uint32_t idcode = 0;
    int ir_length = 0;  // 0: the capture pattern does not tell
    // What Capture-IR loaded, bit 0 first; empty where the length is not known.
    std::vector<bool> ir_capture;
};

struct ChainScan {
    std::vector<ScannedDevice> devices;
    int ir_bits = 0;
    // Set when no chain could be read; the devices are then not valid.
    std::string fault;
};

// The most devices a scan takes for a chain.
constexpr int kMaxScanDevices = 32;

// Scans the chain on the bound port with the player's pins, driver and TAP moves: the
// data registers as Test-Logic-Reset selects them (IDCODE or BYPASS), then the
// instruction registers' capture pattern for their lengths.
ChainScan scan_chain();

// The scan's lines, as --scan prints them.
std::string scan_report(const ChainScan &scan);

// The OpenOCD lines that declare the devices, in OpenOCD's order (from TDO); empty where
// a length is not known.
std::string openocd_lines(const ChainScan &scan);

// A chain file of the devices found, ready for --chain: name, IR length and capture, the
// IDCODE as a constant register that Test-Logic-Reset selects, BYPASS. Empty where a
// length is not known or no chain was read.
std::string chain_file_text(const ChainScan &scan);

// --scan on a port: the report on standard output; status 0, or kStatusPortFailed when no
// chain was read. With `write_chain`, the chain file is written there (checked beforehand
// against the files the run reads, and opened); a chain that cannot be written is
// kStatusNotWritten with an error line.
int run_scan(port::Port &port, OutputFiles *write_chain = nullptr);

}  // namespace qxb::app

#endif
