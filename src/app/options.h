// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_APP_OPTIONS_H
#define QXB_APP_OPTIONS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qxb::app {

// How a dry run answers a USERCODE check (off: no dry run).
enum class DryRunAnswer { off, fresh, programmed };

// When the progress line is drawn.
enum class ProgressMode { off, terminal, always };

// The host build's own options, taken out of the command line before the player sees it.
struct HostOptions {
    std::string port = "virtual";
    std::optional<std::string> chain_file;
    std::optional<std::string> trace_file;
    std::optional<std::string> scans_file;
    uint32_t machine_id = 4;
    bool stats = false;
    bool help = false;
    bool version = false;
    bool explain = false;
    bool scan = false;
    // Play on a real chain as the player does, without the preflight on the virtual board.
    bool no_preflight = false;
    ProgressMode progress = ProgressMode::off;
    DryRunAnswer dry_run = DryRunAnswer::off;
    // The TCK cap in Hz; 0: none.
    uint64_t tck_hz = 0;
    // The run reports, in the order given; the kind follows the extension.
    std::vector<std::string> report_files;
    // --gpio=shadow: the JTAG bank's output register kept in a copy (Port::shadow_outputs).
    bool gpio_shadow = false;
    // --scan writes the chain it found here.
    std::optional<std::string> write_chain_file;
    // The program name and every argument that is not an extension option, in order.
    std::vector<std::string> player_args;
};

struct OptionsResult {
    std::optional<HostOptions> options;
    std::string error;
};

OptionsResult parse_host_options(const std::vector<std::string> &args);

// The name as the player shows and first opens it: the letters A to Z lower-cased, no others.
std::string player_lower_case(std::string name);

// Where in the player's arguments (its program name first) the files lie that it plays,
// in the order it plays them: past a -c in first place and every -f with its value.
std::vector<std::size_t> player_file_indexes(const std::vector<std::string> &args);

// The files the run reads: the chain file and every file the player is given, under the
// lower-cased name it opens first and the name as typed.
std::vector<std::string> files_read(const HostOptions &options);

// The file argument as typed whose lower-cased name is `shown`, where the two differ.
std::optional<std::string> typed_file_name(const HostOptions &options, const std::string &shown);

const char *host_help_text();

}  // namespace qxb::app

#endif
