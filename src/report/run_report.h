// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_REPORT_RUN_REPORT_H
#define QXB_REPORT_RUN_REPORT_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/level_history.h"

namespace qxb::report {

using Bits = std::vector<uint8_t>;  // wire order: bit i is bit 7 - i % 8 of byte i / 8

// One device of the simulated chain, from TDI.
struct ChainDevice {
    std::string name;
    std::size_t ir_length = 0;
    std::string idcode;  // "0x0C0FFEE1", or "" where Test-Logic-Reset selects BYPASS
};

// One file named on the command line.
struct FileRun {
    std::string shown;  // as the player shows it: lower-cased
    bool played = false;
    // The file the preflight refused: not played on the board, its result the preflight's.
    bool refused = false;
    // Where it was not played, nor refused: the reason.
    std::string skipped;
    // The player's result code (0, 1, -1 to -6); none where the port failed during it.
    std::optional<int> result;
    uint64_t ns = 0;
    uint64_t tck_pulses = 0;
    uint64_t accesses = 0;
    uint64_t compares = 0;
};

// One read that compared bits.
struct CompareRow {
    uint64_t index = 0;  // from 1, over the run
    std::size_t file = 0;
    uint32_t offset = 0;
    std::string place;  // SVF place, or ""
    bool ir = false;
    uint32_t bits = 0;
    uint32_t compared = 0;
    uint32_t differ = 0;
    bool usercode = false;
    // The port had failed by the end of the read: its samples are not the chain's.
    bool port_failed = false;
};

// A stretch of the lines' history, for the waveform.
struct Waveform {
    std::vector<sim::LevelHistory::Entry> entries;
    // The bit of the failed read each sample entry took, -1 for other entries.
    std::vector<long> sample_bits;
    std::size_t first_differ = 0;
};

// The TAP states a scan passed through, each with its count of edges in a row.
struct PathStep {
    std::string state;
    uint64_t edges = 0;
};

struct CompareFailure {
    uint32_t offset = 0;
    std::string command;
    bool ir = false;
    uint32_t bits = 0;
    uint32_t header = 0;
    uint32_t trailer = 0;
    bool cascade = false;
    std::string end_state;
    uint8_t end_code = 0;  // the player's code of the end state
    bool masked = false;
    bool have_read = false;
    Bits tdi, expected, mask, read;
    std::vector<std::size_t> differ;
    // What the value read says of the chain: a fault of the hardware, or else a hint at
    // something else; "" for nothing. Judged only where the read is a register's shape.
    std::string fault;
    std::string hint;
    // The REPEAT the command belongs to: its iteration (from 1), count and offset.
    std::optional<uint32_t> repeat_iteration;
    uint32_t repeat_count = 0;
    uint32_t repeat_offset = 0;
    std::optional<uint32_t> lcount_offset;
    uint32_t lcount_passes = 0;
    uint32_t retries = 0;
    // Drawn only where the lines' history was kept.
    std::optional<Waveform> waveform;
    std::vector<PathStep> path;
    bool path_cut = false;  // its start had left the history
};

// What --explain tells of a failed file, as facts.
struct Failure {
    int code = 0;
    std::string kind;  // the player's text: "verification fail", ...
    std::string file;
    std::optional<uint32_t> offset;
    std::string place;     // "design.svf:21:1", or ""
    std::string svf_file;  // the SVF file of the map, where it lies beside it
    uint32_t svf_line = 0, svf_column = 0, svf_end_line = 0;
    std::string svf_text;  // the statement, where the SVF file could be read
    std::string map_note;  // a map beside the file that is not used, and why
    // The file could not be read again after the run: `reason` says why.
    bool unreadable = false;
    std::optional<CompareFailure> compare;
    // A file error.
    std::string message;
    std::string found;  // the byte at the fault, or the end of the file; "" where the player
                        // refused a command that reads
    std::string command;
    std::string reason;
    std::optional<uint32_t> last_good_offset;
    std::string last_good_command;
    bool no_last_good = false;
    // A CRC error.
    uint16_t crc_file = 0, crc_computed = 0;
    // A version the player does not play: the eight bytes found, or where the file ends
    // inside them, its size.
    std::string version;
    std::optional<std::size_t> version_cut;
    std::vector<std::string> plays;
    // --explain's own text of the failure.
    std::string explain;
};

struct RunReport {
    std::string program_version;  // "qxb 12.2 (...)"
    std::string version;          // "12.2"
    std::vector<std::string> command_line;
    std::string port;
    std::optional<std::vector<ChainDevice>> chain;  // none on a real port
    std::string timestamp;                          // UTC, ISO 8601
    int status = 0;
    // "pass", "fail" or "error" (the port failed, an output could not be written, the
    // command line was refused).
    std::string outcome;
    std::string error;    // the "Error: " line's text, or the player's refusal
    std::string summary;  // the reason in the FAIL box, or ""
    std::string refused;  // why the run was refused before the first TCK, or ""
    std::vector<FileRun> files;
    uint64_t ns = 0;
    uint64_t tck_pulses = 0;
    uint64_t accesses = 0;
    uint64_t compare_count = 0;
    std::vector<CompareRow> first_compares;
    std::vector<CompareRow> last_compares;  // after first_compares, with none between where
                                            // compare_count is their sum
    std::optional<Failure> failure;
    std::string dry_run;  // the dry run's block, or ""
};

}  // namespace qxb::report

#endif
