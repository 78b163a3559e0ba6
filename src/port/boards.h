// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_PORT_BOARDS_H
#define QXB_PORT_BOARDS_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "port/bus.h"
#include "port/clock.h"
#include "port/port.h"
#include "port/remote_bitbang.h"
#include "sim/answering_lines.h"
#include "sim/chain_config.h"
#include "sim/jtag_lines.h"
#include "sim/scan_log.h"
#include "sim/vcd_trace.h"

namespace qxb::port {

// The ports of the program, each built complete. Those that can fail return null and set
// `error` to a message naming the port.

// The virtual board: the emulated controller wired to a simulated chain, in virtual time.
// `scans`, if given, gets the chain's scan log and must outlive the port.
std::unique_ptr<Port> virtual_port(sim::ChainConfig chain, std::optional<uint32_t> machine_id,
                                   std::optional<sim::VcdTrace> trace, sim::ScanLog *scans = nullptr);

// The virtual board of a dry run: the same, with TDO answering every read as the file
// expects (the chain's lines are set in `answering`, owned by the port).
std::unique_ptr<Port> answering_port(sim::ChainConfig chain, std::optional<uint32_t> machine_id, sim::ScanLog *scans,
                                     sim::AnsweringLines *&answering);

// The emulated controller in virtual time with its pins on lines the caller keeps alive (a
// simulated chain, or something in front of one); the lines answer TDO at no cost.
std::unique_ptr<Port> emulated_port(sim::JtagLines &lines, PortSetup setup);

// The emulated controller with its pins on a remote_bitbang server ("HOST:PORT"), in real
// time; a server that gives no answer within `timeout` is taken for dead.
std::unique_ptr<Port> remote_port(const std::string &address, std::optional<uint32_t> machine_id,
                                  std::optional<sim::VcdTrace> trace, std::string &error,
                                  std::chrono::milliseconds timeout = kRbbTimeout);

// The board's own controller through /dev/mem; its identity cannot be read from Linux.
std::unique_ptr<Port> mmio_port(std::optional<sim::VcdTrace> trace, std::string &error);

// Any bus with its clock.
std::unique_ptr<Port> bus_port(std::unique_ptr<Bus> bus, std::unique_ptr<Clock> clock, PortSetup setup);

}  // namespace qxb::port

#endif
