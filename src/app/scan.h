#ifndef QXB_APP_SCAN_H
#define QXB_APP_SCAN_H

#include <cstdint>
#include <string>
#include <vector>

#include "port/port.h"

namespace qxb::app {

// One device of a scanned chain, counted from TDI.
struct ScannedDevice {
    bool has_idcode = false;
    uint32_t idcode = 0;
    int ir_length = 0;  // 0: the capture pattern does not tell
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

// --scan on a port: the report on standard output; status 0, or 1 when no chain was read.
int run_scan(port::Port &port);

}  // namespace qxb::app

#endif
