// SPDX-License-Identifier: Apache-2.0
// The FTDI interface-file reader on text held in memory. A refusal is one line that names
// the file; a file it takes, checked as the port checks it, gives a layout qxb can drive:
// TCK, TDI and TMS out, TDO in, and no nTRST or nSRST on a JTAG pin.
#include <exception>
#include <string>

#include "ftdi/adapter_config.h"
#include "ftdi/mpsse.h"
#include "targets.h"

namespace qxb::fuzz {

namespace {

std::string check_refusal(const std::string &error)
{
    // The file, or a file it sources by its path (no folder of scripts is searched).
    if (error.rfind("fuzz.cfg", 0) != 0 && error.rfind("/", 0) != 0)
        return "a refusal that does not name the file: " + error;
    if (error.find('\n') != std::string::npos)
        return "a refusal of more than one line: " + error;
    return "";
}

}  // namespace

std::string check_adapter_file(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    ftdi::AdapterConfig config;
    std::string error;
    try {
        // No folder of scripts: a `source [find ...]` looks where nothing is.
        if (!ftdi::read_adapter_text(text, "fuzz.cfg", "/nonexistent", config, error))
            return check_refusal(error);
    } catch (const std::exception &e) {
        return std::string("the reader threw: ") + e.what();
    }
    for (const std::string &line : config.ignored)
        if (line.rfind("fuzz.cfg:", 0) != 0 || line.find('\n') != std::string::npos)
            return "an ignored line that is not one line naming the file: " + line;
    if (!ftdi::check_layout(config).empty())
        return "";
    // What the port's check takes is drivable: TCK, TDI and TMS out, TDO in, and the reset
    // lines off the JTAG pins.
    if ((config.layout_direction & ftdi::kJtagPins) != (ftdi::kJtagPins & ~ftdi::kPinTdo))
        return "a layout taken that does not drive TCK, TDI and TMS or drives TDO";
    for (const ftdi::Signal &s : config.resets)
        if ((s.data | s.ndata | s.oe | s.noe) & ftdi::kJtagPins)
            return "signal " + s.name + " taken on a JTAG pin";
    return "";
}

}  // namespace qxb::fuzz
