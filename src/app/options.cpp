// SPDX-License-Identifier: Apache-2.0
#include "app/options.h"

#include <limits>

#include "bytecode/source_map.h"
#include "common/decimal.h"
#include "common/files.h"
#include "report/writers.h"

namespace qxb::app {

namespace {

// --progress and --dry-run: a word after '=' or none, since the next argument is a file to
// play. Empty, or the fault.
std::string set_mode(const std::string &name, const std::optional<std::string> &value, HostOptions &options)
{
    // Any name but --progress is taken for --dry-run, so the caller must pass only these two. An
    // equals sign with nothing after it gives an empty word, not a missing one, and is refused.
    if (name == "--progress") {
        if (!value || *value == "auto")
            options.progress = ProgressMode::terminal;
        else if (*value == "always")
            options.progress = ProgressMode::always;
        else
            return "option --progress: \"" + *value + "\" is not auto or always";
        return "";
    }
    if (!value || *value == "fresh")
        options.dry_run = DryRunAnswer::fresh;
    else if (*value == "programmed")
        options.dry_run = DryRunAnswer::programmed;
    else
        return "option --dry-run: \"" + *value + "\" is not fresh or programmed";
    return "";
}

// A TCK rate as adapter tools write it: Hz in decimal, or with k (10^3) or M (10^6) after
// it and then perhaps a fraction (400k, 2.5M, 10M), from 1 Hz to 1 GHz in whole Hz.
bool parse_rate(std::string text, uint64_t &hz)
{
    // The rate is built in whole numbers, without floating point, so the result is exact. For 2.5M
    // the scale is 1000000, the whole part 2 and the fraction adds 500000, which makes 2500000 Hz.
    uint64_t scale = 1;
    if (!text.empty() && (text.back() == 'k' || text.back() == 'M')) {
        scale = text.back() == 'k' ? 1000 : 1000000;
        text.pop_back();
    }
    // With no point, find gives npos, and the substr below then takes the entire text as the whole
    // part.
    const size_t point = text.find('.');
    std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    uint64_t whole = 0;
    uint64_t part = 0;
    // A fraction is accepted only after k or M, so 2.5 alone is refused. The limit on the whole
    // part keeps its product with the scale at 10^15 at most, well within 64 bits.
    if (!parse_decimal(text.substr(0, point), 0, 1000000000u, whole) || (point != std::string::npos && scale == 1))
        return false;
    // A fraction finer than 1 Hz has no rate to give.
    uint64_t unit = scale;
    // Each digit is worth a tenth of the one before. In 1.234k the digits add 200, 30 and 4; a
    // fourth digit finds the unit at 1 and is refused, even when it is a zero.
    for (char c : fraction) {
        if (c < '0' || c > '9' || unit % 10 != 0)
            return false;
        unit /= 10;
        part += static_cast<uint64_t>(c - '0') * unit;
    }
    // A point with no digits after it, as in 10.M, is refused.
    if (point != std::string::npos && fraction.empty())
        return false;
    const uint64_t rate = whole * scale + part;
    // The limit is tested again on the sum, because scale and fraction can push it over: 1000.5M
    // passes the first test and fails here. A rate of 0 is refused as well.
    if (rate < 1 || rate > 1000000000u)
        return false;
    // Written only on success, so a refused text leaves the caller's value as it was.
    hz = rate;
    return true;
}

// An option that takes a value. Empty, or the fault.
std::string set_value(const std::string &name, const std::string &value, HostOptions &options)
{
    // The last branch takes whatever name is left as --machine-id. A new option added to the
    // valued list in parse_host_options needs its own branch here, or its value would be read as a
    // board identity.
    if (name == "--port") {
        options.port = value;
    } else if (name == "--chain") {
        options.chain_file = value;
    } else if (name == "--trace") {
        options.trace_file = value;
    } else if (name == "--scans") {
        options.scans_file = value;
    } else if (name == "--report") {
        if (!report::report_kind(value))
            return "option --report: \"" + value + "\" does not end in .html, .json or .xml";
        // Reports add up over the line, while for the other options here a later value replaces
        // the earlier one.
        options.report_files.push_back(value);
    } else if (name == "--write-chain") {
        options.write_chain_file = value;
    } else if (name == "--gpio") {
        if (value != "rmw" && value != "shadow")
            return "option --gpio: \"" + value + "\" is not rmw or shadow";
        options.gpio_shadow = value == "shadow";
    } else if (name == "--tck-hz") {
        if (!parse_rate(value, options.tck_hz))
            return "option --tck-hz: \"" + value + "\" is not a rate from 1 to 1000000000 Hz (N, Nk or NM)";
    } else {
        // Parsed in 64 bits and checked against the 32-bit limit first, so the cast below loses
        // nothing.
        uint64_t id = 0;
        if (!parse_decimal(value, 0, std::numeric_limits<uint32_t>::max(), id))
            return "option --machine-id: \"" + value + "\" is not a number from 0 to 4294967295";
        options.machine_id = static_cast<uint32_t>(id);
    }
    return "";
}

// Options that need another, or exclude one. Empty, or the fault.
std::string check_together(const HostOptions &options)
{
    // Called after the whole line is read, so the order of the options makes no difference. Only
    // the first conflict found is reported.
    if (options.write_chain_file && !options.scan)
        return "option --write-chain writes the chain that --scan finds: give --scan too";
    if (options.dry_run != DryRunAnswer::off && options.scan)
        return "option --dry-run plays files; --scan plays none";
    if (!options.report_files.empty() && options.scan)
        return "option --report reports on the files played; --scan plays none";
    // The first player argument is the program's name, so more than one means that a file or a
    // player option was given.
    if (options.scan && options.player_args.size() > 1)
        return "option --scan plays no file and takes no player option (found " + options.player_args[1] + ")";
    return "";
}

}  // namespace

// Sorts the arguments in one pass: those starting with two dashes fill the options, and the rest
// go to the player in their order. The result holds either the options or an error; the first
// fault ends the parsing.
OptionsResult parse_host_options(const std::vector<std::string> &args)
{
    OptionsResult result;
    HostOptions options;
    if (!args.empty())
        options.player_args.push_back(args[0]);

    // --help and --version answer whatever else the line holds.
    for (size_t i = 1; i < args.size(); ++i) {
        // The match is exact and covers every argument, even one that would be another option's
        // value. The first of the two on the line wins, and the options returned hold just the
        // program's name and that flag.
        if (args[i] == "--help" || args[i] == "--version") {
            (args[i] == "--help" ? options.help : options.version) = true;
            result.options = std::move(options);
            return result;
        }
    }

    for (size_t i = 1; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg.compare(0, 2, "--") != 0) {
            options.player_args.push_back(arg);
            continue;
        }
        // Only the first equals sign splits, so a value may contain more of them:
        // --port=ftdi:cable,serial=S gives the value ftdi:cable,serial=S. Without one, the whole
        // argument is the name.
        const size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        std::optional<std::string> value;
        if (equals != std::string::npos)
            value = arg.substr(equals + 1);

        if (name == "--progress" || name == "--dry-run") {
            result.error = set_mode(name, value, options);
            if (!result.error.empty())
                return result;
            continue;
        }
        // These names are repeated in the code that stores the setting. A flag added here but not
        // to the choice below would switch on no_preflight.
        const bool flag = name == "--stats" || name == "--explain" || name == "--scan" || name == "--no-preflight";
        const bool valued = name == "--port" || name == "--chain" || name == "--trace" || name == "--scans" ||
                            name == "--machine-id" || name == "--tck-hz" || name == "--write-chain" ||
                            name == "--report" || name == "--gpio";
        if (!flag && !valued) {
            result.error = "unknown option " + name + " (see --help)";
            return result;
        }
        if (flag) {
            // The test is for an equals sign, not for text after it, so --stats= is refused too.
            if (value) {
                result.error = "option " + name + " takes no value";
                return result;
            }
            (name == "--stats"     ? options.stats
             : name == "--explain" ? options.explain
             : name == "--scan"    ? options.scan
                                   : options.no_preflight) = true;
            continue;
        }
        // The next argument is taken whatever it looks like: --trace --stats names a trace file
        // called --stats. The increment keeps it from being read again as an argument. With
        // --trace= the value is present but empty, so nothing is taken and the test below refuses
        // it.
        if (!value && i + 1 < args.size())
            value = args[++i];
        if (!value || value->empty()) {
            result.error = "option " + name + " needs a value";
            return result;
        }
        result.error = set_value(name, *value, options);
        if (!result.error.empty())
            return result;
    }
    result.error = check_together(options);
    // The options are handed over only when no conflict was found, so a caller can't act on a
    // refused line.
    if (result.error.empty())
        result.options = std::move(options);
    return result;
}

// The functions below compare and list names through this one, so they all agree on the form a
// name takes.
std::string player_lower_case(std::string name)
{
    return lower_case_name(std::move(name));
}

// Returns positions in args rather than names, so a caller can still reach the text as typed. For
// qxb -c -f 3 A.qxb the result is the single index 4.
std::vector<std::size_t> player_file_indexes(const std::vector<std::string> &args)
{
    std::vector<std::size_t> files;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string lower = player_lower_case(args[i]);
        // Here -c counts as an option only as the first argument after the program's name; further
        // on it is listed as a file.
        if (i == 1 && lower == "-c")
            continue;
        // The word after -f is its value, not a file, so it is skipped. When -f comes last, the
        // index merely moves past the end and the loop stops. Comparing the lower-case form makes
        // -F work alike.
        if (lower == "-f") {
            ++i;
            continue;
        }
        files.push_back(i);
    }
    return files;
}

// Lists the chain file first, then for each file argument the names that may be opened. A file
// typed as A.qxb adds that name, its map, the map of a.qxb and a.qxb itself; one typed in lower
// case adds only the last two.
std::vector<std::string> files_read(const HostOptions &options)
{
    std::vector<std::string> files;
    if (options.chain_file)
        files.push_back(*options.chain_file);
    const std::vector<std::string> &args = options.player_args;
    for (size_t i = 1; i < args.size(); ++i) {
        std::string lower = player_lower_case(args[i]);
        if (lower == "-c")
            continue;
        if (lower == "-f") {
            ++i;
            continue;
        }
        // The source map beside it, under either name the file is opened by: --explain,
        // --scans and --progress read it.
        if (lower != args[i]) {
            files.push_back(args[i]);
            files.push_back(bytecode::map_path_of(args[i]));
        }
        // The map's path must be made before the next line moves the name away.
        files.push_back(bytecode::map_path_of(lower));
        files.push_back(std::move(lower));
    }
    return files;
}

// Finds the spelling the user typed for a name shown in lower case: with Design.QXB on the line,
// design.qxb gives Design.QXB. The first match wins, and a name typed in lower case already gives
// nothing, since there is no other spelling to tell.
std::optional<std::string> typed_file_name(const HostOptions &options, const std::string &shown)
{
    const std::vector<std::string> &args = options.player_args;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string lower = player_lower_case(args[i]);
        if (lower == "-f") {
            ++i;
            continue;
        }
        if (lower == shown && args[i] != shown)
            return args[i];
    }
    return std::nullopt;
}

// The text is written by hand and not derived from the parser, so a new option, default or
// accepted word has to be changed in both places.
const char *host_help_text()
{
    return "Usage: qxb [extension options] [-c] [-f value] file.qxb [file.qxb ...]\n"
           "\n"
           "Extension options of the host build (taken out before the player's own check;\n"
           "--name=value and --name value are both accepted):\n"
           "  --port=NAME       the bus: virtual (default), mmio, rbb:HOST:PORT or\n"
           "                    rbb:unix:PATH (a remote_bitbang server), or\n"
           "                    ftdi:ADAPTER[,serial=S,channel=N,vid_pid=VID:PID] (an FTDI\n"
           "                    cable named by its OpenOCD interface file)\n"
           "  --chain=FILE      the simulated chain of the virtual board (JSON)\n"
           "  --trace=FILE      write a Value Change Dump of TCK, TMS, TDI and TDO\n"
           "  --scans=FILE      log every Update-IR, Update-DR and reset of the virtual\n"
           "                    board's chain, one JSON object per line\n"
           "  --machine-id=N    the board identity the virtual board reports (default 4)\n"
           "  --stats           print TCK pulses, register accesses and time after the summary\n"
           "  --explain         when a file fails, report where and why after the summary\n"
           "  --report=FILE     write a report of the run: FILE.html a page, FILE.json one\n"
           "                    JSON object, FILE.xml JUnit XML (may be given more than once)\n"
           "  --progress[=always]  a progress line on standard error (by default only when it\n"
           "                    is a terminal)\n"
           "  --scan            list the devices of the chain on the port instead of playing files\n"
           "  --write-chain=FILE  with --scan: write a chain file of the devices found\n"
           "  --dry-run[=programmed]  play on the virtual board with every compare answered as\n"
           "                    the file expects; a USERCODE check finds a fresh device, or\n"
           "                    with =programmed the design already there; with --chain,\n"
           "                    checked against the chain: what it describes it answers\n"
           "  --tck-hz=N        never run TCK faster than N Hz; k and M may follow (400k,\n"
           "                    10M); on the virtual board: in its virtual time; on an FTDI\n"
           "                    cable: the engine's clock\n"
           "  --no-preflight    on a port other than virtual, play the files as they come;\n"
           "                    by default the run is played on the virtual board first and\n"
           "                    refused before the first TCK where a file fails there\n"
           "  --gpio=MODE       rmw (default): every pin change a read-modify-write of the\n"
           "                    output register; shadow: a copy of it kept for the run, TDI\n"
           "                    and TMS changed with the falling TCK edge (unsafe where\n"
           "                    another program drives pins of the same bank)\n"
           "  --version         print the program's version\n"
           "  --help            print this text\n";
}

}  // namespace qxb::app
