// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_SIM_SCAN_LOG_H
#define QXB_SIM_SCAN_LOG_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/output_file.h"

namespace qxb::sim {

// One Update-IR or Update-DR of one device. Values are wire bytes (bit i is bit 7 - i % 8
// of byte i / 8, bit 0 the first bit shifted) of `bits` bits.
struct ScanLine {
    std::string_view device;
    bool ir = false;
    // The instruction for IR, the register for DR.
    std::string_view register_name;
    // IR only: no instruction has the opcode latched, which is shown in its place.
    bool unknown_opcode = false;
    std::size_t bits = 0;
    uint64_t shifted = 0;          // Shift pulses since Capture
    const uint8_t *in = nullptr;   // what the Update latched
    const uint8_t *out = nullptr;  // what the Capture loaded
    uint64_t idle = 0;             // Run-Test/Idle pulses since the device's previous line
};

// The scan log: one JSON object per line, keys in a fixed order, written in the style
//   {"device": "u1", "kind": "dr", "register": "IDCODE", "bits": 32, "shifted": 32,
//    "in": "0x0", "out": "0xc0ffee1", "idle": 0}
//   {"kind": "reset", "idle": 0}
// (one line each). Values are hexadecimal register values, bit 0 the first bit shifted,
// lower case, no leading zeros.
class ScanLog {
public:
    // Opens the file (see OutputFile: replaced whole at finish(), or written in place for a
    // log read while it grows); on failure returns nothing and sets `error` to a message
    // naming it.
    static std::optional<ScanLog> open(const std::string &path, std::string &error,
                                       WriteMode mode = WriteMode::replace);
    // Writes the log to a file opened for it.
    static ScanLog write_to(OutputFile file);

    ScanLog(ScanLog &&other) noexcept;
    ScanLog &operator=(ScanLog &&other) noexcept;
    ScanLog(const ScanLog &) = delete;
    ScanLog &operator=(const ScanLog &) = delete;
    ~ScanLog();

    void reset(uint64_t idle);
    void scan(const ScanLine &line);

    // Gives each line a last key, "svf", with the text `source` returns then (a place in
    // the SVF file the commands came from); a line for which it returns "" has none.
    void annotate(std::function<std::string()> source) { source_ = std::move(source); }

    // Writes out what is buffered, so a reader sees every line so far.
    bool flush();
    // Flushes and closes; false if any part could not be written (error() names it).
    bool finish();
    const std::string &error() const { return error_; }
    const std::string &path() const { return path_; }

private:
    explicit ScanLog(OutputFile file);
    void write_out();
    void end_line();

    std::optional<OutputFile> file_;
    std::string path_;
    std::string buffer_;
    std::string error_;
    std::function<std::string()> source_;
};

// A register value of `bits` wire bits as the log shows it: "0x" and lower-case hex
// digits, bit 0 the least significant, no leading zeros beyond one digit.
std::string scan_hex(const uint8_t *wire, std::size_t bits);

// `text` as a JSON string, quotes included.
std::string json_string(std::string_view text);

}  // namespace qxb::sim

#endif
