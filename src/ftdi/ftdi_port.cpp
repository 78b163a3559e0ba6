// SPDX-License-Identifier: Apache-2.0
#include "ftdi/ftdi_port.h"

#include "port/emulated_gpio.h"

namespace qxb::ftdi {

namespace {

// Turns the text after "ftdi:" into a working port: the request is resolved to an adapter
// configuration, the opener in the setup gives a link to the cable, and the lines, clock and GPIO
// built on it are handed to the port. Each step needs the one before, and a failure returns early
// with its reason in `error` and no port.
LinkOpener &opener_override()
{
    static LinkOpener opener;
    return opener;
}

}  // namespace

void set_link_opener(LinkOpener opener)
{
    opener_override() = std::move(opener);
}

const LinkOpener &link_opener()
{
    return opener_override();
}

bool check_ftdi_request(const std::string &request, std::string &error)
{
    FtdiRequest parsed;
    if (parse_ftdi_request(request, parsed, error))
        return true;
    error = "port ftdi:" + request + ": " + error;
    return false;
}

FtdiOpen open_ftdi_port(FtdiPortSetup setup)
{
    FtdiOpen result;
    const std::string name = "ftdi:" + setup.request;
    const std::string prefix = "port " + name + ": ";
    if (!setup.opener) {
        result.error = prefix + "this build has no FTDI support";
        return result;
    }
    FtdiRequest request;
    AdapterConfig config;
    if (!parse_ftdi_request(setup.request, request, result.error) ||
        !resolve_adapter(request, setup.folders, config, result.error)) {
        result.error = prefix + result.error;
        return result;
    }
    // Copied before the cable is opened, so a failure further on still returns these notes.
    result.ignored = config.ignored;

    UsbTarget target{config.vid_pids, config.channel, config.description, config.serial};
    std::string error;
    std::unique_ptr<MpsseLink> link = setup.opener(target, error);
    if (!link) {
        result.error = prefix + error;
        return result;
    }
    // A rate in the setup wins over the file's, and 0 means none was given: with 0 and a file
    // speed of 15000 kHz, `hz` is 15000000.
    const uint64_t hz = setup.tck_hz != 0 ? setup.tck_hz
                        : config.speed_khz ? *config.speed_khz * 1000u
                                           : kDefaultTckHz;
    TckSetting tck;
    if (!tck_setting(link->chip(), hz, tck, error)) {
        result.error = prefix + error;
        return result;
    }
    // Read now because `link` is moved into the lines below.
    const Chip chip = link->chip();

    // Declared before `lines`, which keeps a reference to its fault: on an early return the lines
    // are destroyed first, and their closing flush may still use it.
    auto port = std::make_unique<port::Port>(port::PortSetup{setup.machine_id, 0, std::nullopt});
    auto lines = std::make_unique<FtdiLines>(std::move(link), config, name, port->fault());
    // The messages from here already name the port, so no prefix is added.
    if (!lines->start(tck, result.error))
        return result;
    std::unique_ptr<port::Clock> inner = setup.clock ? std::move(setup.clock) : std::make_unique<port::RealClock>();
    auto clock = std::make_unique<SettlingClock>(*lines, std::move(inner));
    auto gpio = std::make_unique<port::EmulatedGpio>(*lines, false);
    // Taken before the move empties `lines`; the object stays at its address, so this pointer and
    // the references in the clock still hold.
    result.lines = lines.get();
    port->attach(std::move(gpio), std::move(clock), std::move(lines));
    port->set_rate_note("TCK " + std::to_string(tck.hz()) + " Hz (" + chip_name(chip) + ", divisor " +
                        std::to_string(tck.divisor) + " of " + std::to_string(tck.base_hz / 1000000u) + " MHz)");
    result.port = std::move(port);
    return result;
}

}  // namespace qxb::ftdi
