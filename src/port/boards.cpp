// SPDX-License-Identifier: Apache-2.0
#include "port/boards.h"

#include "port/emulated_gpio.h"
#include "port/mmio_bus.h"
#include "port/remote_bitbang.h"
#include "sim/sim_chain.h"

namespace qxb::port {

// Takes over both bus and clock, but has no place for lines: a port that must own its lines as
// well calls attach itself with a third argument.
std::unique_ptr<Port> bus_port(std::unique_ptr<Bus> bus, std::unique_ptr<Clock> clock, PortSetup setup)
{
    auto port = std::make_unique<Port>(std::move(setup));
    port->attach(std::move(bus), std::move(clock));
    return port;
}

std::unique_ptr<Port> emulated_port(sim::JtagLines &lines, PortSetup setup)
{
    // The controller gets only a reference to the lines, and the port is not handed them to own.
    auto port = bus_port(std::make_unique<EmulatedGpio>(lines, true), std::make_unique<VirtualClock>(), std::move(setup));
    port->set_simulated_chain();
    return port;
}

std::unique_ptr<Port> virtual_port(sim::ChainConfig chain, std::optional<uint32_t> machine_id,
                                   std::optional<sim::VcdTrace> trace, sim::ScanLog *scans)
{
    // The access cost is read here because the chain configuration is moved into the simulated
    // chain below.
    auto port = std::make_unique<Port>(PortSetup{machine_id, chain.bus_access_ns, std::move(trace)});
    port->set_simulated_chain();
    auto lines = std::make_unique<sim::SimChain>(std::move(chain));
    if (scans) {
        // The run is one session: the log opens with the chain in Test-Logic-Reset.
        lines->set_scan_log(scans);
        scans->reset(0);
    }
    // The controller refers to the chain object itself, so moving its unique_ptr into the port
    // afterwards leaves that reference valid.
    auto gpio = std::make_unique<EmulatedGpio>(*lines, true);
    port->attach(std::move(gpio), std::make_unique<VirtualClock>(), std::move(lines));
    return port;
}

std::unique_ptr<Port> answering_port(sim::ChainConfig chain, std::optional<uint32_t> machine_id, sim::ScanLog *scans,
                                     sim::AnsweringLines *&answering)
{
    auto port = std::make_unique<Port>(PortSetup{machine_id, chain.bus_access_ns, std::nullopt});
    port->set_simulated_chain();
    auto sim_chain = std::make_unique<sim::SimChain>(std::move(chain));
    if (scans) {
        // The log is set while sim_chain still holds the chain; wrapping it below leaves this
        // pointer empty.
        sim_chain->set_scan_log(scans);
        scans->reset(0);
    }
    auto lines = std::make_unique<sim::AnsweringLines>(std::move(sim_chain));
    // A plain pointer taken before ownership passes to the port: the caller must not delete it or
    // use it after the port is gone.
    answering = lines.get();
    auto gpio = std::make_unique<EmulatedGpio>(*lines, true);
    port->attach(std::move(gpio), std::make_unique<VirtualClock>(), std::move(lines));
    return port;
}

std::unique_ptr<Port> remote_port(const std::string &address, std::optional<uint32_t> machine_id,
                                  std::optional<sim::VcdTrace> trace, std::string &error,
                                  std::chrono::milliseconds timeout)
{
    // The port comes before the connection because the lines are given its fault(); if connecting
    // fails, it is destroyed on return. The access cost is 0, since real time passes by itself.
    auto port = std::make_unique<Port>(PortSetup{machine_id, 0, std::move(trace)});
    std::unique_ptr<RemoteBitbang> lines = RemoteBitbang::connect(address, port->fault(), error, timeout);
    if (!lines)
        return nullptr;
    auto clock = std::make_unique<FlushingClock>(*lines);
    // False, unlike for the simulated chains: here TDO has to come from a server.
    auto gpio = std::make_unique<EmulatedGpio>(*lines, false);
    port->attach(std::move(gpio), std::move(clock), std::move(lines));
    return port;
}

std::unique_ptr<Port> mmio_port(std::optional<sim::VcdTrace> trace, std::string &error)
{
    // Opened first, so that a failure returns before any port is built.
    std::unique_ptr<MmioBus> bus = MmioBus::open(error);
    if (!bus)
        return nullptr;
    return bus_port(std::move(bus), std::make_unique<RealClock>(), PortSetup{std::nullopt, 0, std::move(trace)});
}

}  // namespace qxb::port
