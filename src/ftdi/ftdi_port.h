// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_FTDI_FTDI_PORT_H
#define QXB_FTDI_FTDI_PORT_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ftdi/adapter_config.h"
#include "ftdi/ftdi_lines.h"
#include "ftdi/mpsse_link.h"
#include "port/clock.h"
#include "port/port.h"

namespace qxb::ftdi {

// TCK where neither --tck-hz nor the file's adapter speed sets it: slow enough for long
// flying leads and every target.
constexpr uint64_t kDefaultTckHz = 1000000;

struct FtdiPortSetup {
    // What follows "ftdi:" on the command line.
    std::string request;
    std::optional<uint32_t> machine_id;
    // --tck-hz, 0 where not given.
    uint64_t tck_hz = 0;
    std::vector<std::string> folders = openocd_script_folders();
    LinkOpener opener;
    // Real time where null.
    std::unique_ptr<port::Clock> clock;
};

struct FtdiOpen {
    std::unique_ptr<port::Port> port;
    // The port's lines (owned by the port), for their counts.
    FtdiLines *lines = nullptr;
    // The lines of the interface file qxb read past.
    std::vector<std::string> ignored;
    std::string error;
};

// The request's syntax alone (its options), so that a mistyped option is told apart from a
// cable or file that cannot be opened; the error names the port.
bool check_ftdi_request(const std::string &request, std::string &error);

// The emulated controller with its pins on an FTDI cable: the adapter read, the cable
// opened through `opener`, the engine set up. The error names the port.
FtdiOpen open_ftdi_port(FtdiPortSetup setup);

// The opener the program uses in place of the USB one while set (the tests' model of the
// engine); empty where none is.
void set_link_opener(LinkOpener opener);
const LinkOpener &link_opener();

}  // namespace qxb::ftdi

#endif
