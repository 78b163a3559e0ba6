// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_FTDI_ADAPTER_CONFIG_H
#define QXB_FTDI_ADAPTER_CONFIG_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qxb::ftdi {

// A signal of the layout, as OpenOCD's `ftdi layout_signal` gives it: the pins (bit 0
// ADBUS0 ... bit 15 ACBUS7) that carry its level, its inverted level, and the output
// enables, active high and active low.
struct Signal {
    std::string name;
    uint16_t data = 0;
    uint16_t ndata = 0;
    uint16_t oe = 0;
    uint16_t noe = 0;
};

// What qxb takes from an OpenOCD interface file for an FTDI adapter.
struct AdapterConfig {
    std::vector<std::pair<uint16_t, uint16_t>> vid_pids;
    unsigned channel = 0;
    std::string description;
    std::string serial;
    bool has_layout = false;
    uint16_t layout_data = 0;
    uint16_t layout_direction = 0;
    // nTRST and nSRST: the lines qxb keeps at their layout levels.
    std::vector<Signal> resets;
    bool tdo_on_falling_edge = false;
    std::optional<uint64_t> speed_khz;
    // One line per line of the file that qxb reads past: "FILE:LINE: ignored: TEXT (why)".
    std::vector<std::string> ignored;
};

// Reads an interface file; `scripts` is the folder that `source [find NAME]` looks in.
// The error names the file, the line and the fault.
bool read_adapter_file(const std::string &path, const std::string &scripts, AdapterConfig &config,
                       std::string &error);

// What in a file's layout and signals qxb cannot drive, or empty.
std::string check_layout(const AdapterConfig &config);

// The same on text already read; `name` stands for the file in messages.
bool read_adapter_text(const std::string &text, const std::string &name, const std::string &scripts,
                       AdapterConfig &config, std::string &error);

// What follows "ftdi:" on the command line: ADAPTER[,option=value...].
struct FtdiRequest {
    std::string adapter;
    std::optional<std::string> serial;
    std::optional<unsigned> channel;
    std::optional<std::pair<uint16_t, uint16_t>> vid_pid;
};
bool parse_ftdi_request(const std::string &text, FtdiRequest &request, std::string &error);

// The layout of a plain MPSSE cable (the FT232H's own pins): levels, directions.
constexpr uint16_t kPlainLayoutData = 0x0008;
constexpr uint16_t kPlainLayoutDirection = 0x000B;

// OpenOCD's folders of scripts, searched in order for interface/ftdi/NAME.cfg.
std::vector<std::string> openocd_script_folders();

// The adapter of a request: its file found and read (a name with a '/' or ending in .cfg is
// a path, any other a name in OpenOCD's folder), the options put over it and the whole
// checked for what qxb can drive. Without a file, the layout of a plain MPSSE cable (TCK,
// TDI, TMS out, TMS high).
bool resolve_adapter(const FtdiRequest &request, const std::vector<std::string> &folders, AdapterConfig &config,
                     std::string &error);

}  // namespace qxb::ftdi

#endif
