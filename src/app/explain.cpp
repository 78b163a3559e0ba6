// SPDX-License-Identifier: Apache-2.0
#include "app/explain.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "app/options.h"
#include "app/svf_places.h"
#include "common/bits.h"
#include "bytecode/bytecode.h"
#include "bytecode/disassembler.h"
#include "bytecode/field_value.h"
#include "bytecode/file_io.h"
#include "scanplay_core/scanplay_core.h"
#include "scanplay_core/watch.h"
#include "scanplay_ui/scanplay_ui.h"

namespace qxb::app {

namespace {

using bytecode::Bytes;
using qxb::get_wire_bit;
using qxb::set_wire_bit;
using qxb::wire_bytes;

// Longer fields are shown by their first digits and their size.
constexpr size_t kFieldDigits = 16;
// Registers up to this many bits are shown whole; longer ones by a window of this size
// around the first bit that differs.
constexpr size_t kWindowBits = 256;
constexpr size_t kRangesShown = 8;

std::string hex_byte(unsigned value)
{
    char text[8];
    snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

std::string quoted_version(const Bytes &bytes)
{
    std::string text = "\"";
    for (uint8_t b : bytes) {
        if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
            text.push_back(static_cast<char>(b));
        } else {
            char escape[8];
            snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(b));
            text += escape;
        }
    }
    return text + "\"";
}

// The name as the player showed it, and the file it opened (the lower-cased copy first).
struct PlayedFile {
    std::string shown;
    std::string opened;
};

PlayedFile played_file()
{
    const std::string typed = g_pszWatchFile != nullptr ? g_pszWatchFile : "";
    return PlayedFile{player_lower_case(typed), opened_file_name(typed)};
}

// A line of qxbdis with its long fields cut short.
std::string shortened(const std::string &text, size_t bits)
{
    std::string out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        std::string word = text.substr(start, end - start);
        const size_t prefix = word.compare(0, 2, "0x") == 0      ? 2
                              : word.compare(0, 5, "wire:") == 0 ? 5
                              : word.compare(0, 4, "enc:") == 0  ? 4
                                                                 : 0;
        if (prefix > 0 && word.size() > prefix + kFieldDigits + 4) {
            word = word.substr(0, prefix + kFieldDigits) + "...";
            if (bits > 0)
                word += "(" + std::to_string(bits) + " bits)";
        }
        if (!out.empty())
            out += ' ';
        out += word;
        start = end + 1;
    }
    return out;
}

std::string command_text(const bytecode::ListingExcerpt &listing, size_t offset, size_t bits)
{
    const bytecode::ListingLine *line = listing.at(offset);
    if (line == nullptr)
        return "(qxbdis does not read a command there)";
    return shortened(line->text, bits);
}

Bytes wire_of_samples(const std::string &samples)
{
    Bytes wire(wire_bytes(samples.size()), 0);
    for (size_t i = 0; i < samples.size(); ++i)
        set_wire_bit(wire.data(), i, samples[i] == '1');
    return wire;
}

// Bit positions as register bits (bit 0 shifted first), in runs: "0, 4-7, 31".
std::string ranges_text(const std::vector<size_t> &bits)
{
    std::vector<std::pair<size_t, size_t>> ranges;
    for (size_t bit : bits) {
        if (!ranges.empty() && ranges.back().second + 1 == bit)
            ranges.back().second = bit;
        else
            ranges.emplace_back(bit, bit);
    }
    std::string text;
    for (size_t k = 0; k < ranges.size() && k < kRangesShown; ++k) {
        if (k > 0)
            text += ", ";
        text += std::to_string(ranges[k].first);
        if (ranges[k].second != ranges[k].first)
            text += "-" + std::to_string(ranges[k].second);
    }
    if (ranges.size() > kRangesShown)
        text += ", ... (" + std::to_string(ranges.size()) + " runs in all)";
    return text;
}

std::string bits_text(size_t bits)
{
    return std::to_string(bits) + (bits == 1 ? " bit" : " bits");
}

std::string state_text(uint8_t code)
{
    const std::string_view name = bytecode::state_name(code);
    return name.empty() ? "state " + std::to_string(code) : std::string(name);
}

// What the value read says of the chain, judged on the bits the compare compared: a line
// "  fault:    ..." where it shows a fault of the hardware, "  hint:     ..." where it shows
// something else, or "". A fault is named only where nothing else in the run refutes it:
// TDO read at the other level by any sample of the run (`run_ones`, `run_zeros`, this read's
// included) is not stuck. All zeros is what devices in BYPASS give with TDI low, so it never
// names a fault by itself.
std::string fault_shape(bool ir, const Bytes &read, const Bytes &mask, size_t n, uint64_t run_ones,
                        uint64_t run_zeros)
{
    size_t compared = 0;
    size_t ones = 0;
    for (size_t i = 0; i < n; ++i) {
        if (get_wire_bit(mask.data(), i)) {
            ++compared;
            ones += get_wire_bit(read.data(), i) ? 1 : 0;
        }
    }
    if (compared < 2)
        return "";
    const std::string bypass = "the devices may be in BYPASS: the chain is longer than the file assumes, or the "
                               "instruction is not what the file expects; run `qxb --scan`";
    if (ones == compared) {
        if (run_zeros == 0)
            return "  fault:    TDO stuck at 1: no chain, or TDO not connected; no read of the run saw a 0 (an "
                   "erased register reads all ones too)\n";
        return "  hint:     every compared bit read 1, and TDO read 0 elsewhere in this run: not stuck; an erased "
               "register reads all ones\n";
    }
    if (ones == 0) {
        if (run_ones == 0)
            return "  hint:     every compared bit read 0, and no read of the run saw a 1: " + bypass +
                   " (it also tells a TDO held at 0)\n";
        return "  hint:     every compared bit read 0, and TDO read 1 elsewhere in this run: " + bypass + "\n";
    }
    // Every instruction register captures 01 into its first two bits.
    if (ir && get_wire_bit(mask.data(), 0) && get_wire_bit(mask.data(), 1) &&
        !(get_wire_bit(read.data(), 0) && !get_wire_bit(read.data(), 1)))
        return "  hint:     the capture does not end in 01 where the file expects it: the chain's IR is not as "
               "long as the file assumes; run `qxb --scan`\n";
    return "";
}

// The SVF statement a command came from, from the map beside the file, for a report's first
// line: " (design.svf:388:1)", or "".
struct Source {
    bytecode::MapLookup lookup;

    std::string at(size_t offset) const
    {
        const std::string place = lookup.map ? lookup.map->place(offset) : "";
        return place.empty() ? "" : " (" + place + ")";
    }
    // One line where a map lies there but is not used.
    std::string note() const
    {
        if (lookup.state != bytecode::MapLookup::State::foreign &&
            lookup.state != bytecode::MapLookup::State::unreadable)
            return "";
        return "  map:      " + lookup.problem + ": not used\n";
    }
};

std::string compare_report(const std::string &shown, const bytecode::ListingExcerpt &listing, const Source &source,
                           const port::Port &port)
{
    const WatchCompare &c = g_WatchCompare;
    const size_t n = c.usBits;
    const Bytes expected(c.aucExpected, c.aucExpected + bytecode::field_bytes(n));
    const Bytes mask(c.aucMask, c.aucMask + bytecode::field_bytes(n));
    const std::string samples = port.last_tdo_samples(n);
    const bool have_read = samples.size() == n;
    const Bytes read = wire_of_samples(samples);

    std::vector<size_t> differ;
    if (have_read) {
        for (size_t i = 0; i < n; ++i) {
            if (get_wire_bit(mask.data(), i) && get_wire_bit(read.data(), i) != get_wire_bit(expected.data(), i))
                differ.push_back(i);
        }
    }

    std::string out = "Explain: verification fail in " + shown + " at offset " + bytecode::format_offset(c.uiOffset) +
                      source.at(c.uiOffset) + "\n";
    out += source.note();
    out += "  command:  " + command_text(listing, c.uiOffset, n) + "\n";
    const bool ir = c.ucOpcode == SIR;
    out += std::string("  path:     ") + (ir ? "IR" : "DR") + " scan of " + bits_text(n) + ", ";
    if (c.ucCascade)
        out += "cascade (no header, trailer or end move)\n";
    else
        out += "header " + bits_text(c.usHead) + ", trailer " + bits_text(c.usTail) + ", then " +
               state_text(c.ucEndState) + "\n";

    // Register values as SVF writes them: the first bit shifted is the least significant.
    std::string read_hex = have_read ? bytecode::value_from_wire(read, n) : "";
    std::string expected_hex = bytecode::value_from_wire(expected, n);
    std::string mask_hex = bytecode::value_from_wire(mask, n);
    std::string window;
    std::vector<size_t> outside;
    if (n > kWindowBits) {
        const size_t digits = expected_hex.size();
        const size_t shown_digits = kWindowBits / 4;
        // Centred on the differing bits where they all fit, else on the first of them.
        const size_t first = differ.empty() ? 0 : differ.front() / 4;
        const size_t last = differ.empty() ? 0 : differ.back() / 4;
        const size_t middle = last - first < shown_digits ? (first + last + 1) / 2 : first;
        size_t low = middle > shown_digits / 2 ? middle - shown_digits / 2 : 0;
        if (low + shown_digits > digits)
            low = digits - shown_digits;
        const auto cut = [&](std::string &hex) {
            if (!hex.empty())
                hex = (low + shown_digits < digits ? "..." : "") +
                      hex.substr(digits - low - shown_digits, shown_digits) + (low > 0 ? "..." : "");
        };
        cut(read_hex);
        cut(expected_hex);
        cut(mask_hex);
        const size_t high_bit = std::min(n - 1, 4 * (low + shown_digits) - 1);
        window = " (bits " + std::to_string(high_bit) + " to " + std::to_string(4 * low) + ")";
        for (const size_t bit : differ) {
            if (bit < 4 * low || bit > high_bit)
                outside.push_back(bit);
        }
    }
    out += "  read:     " + (have_read ? "0x" + read_hex : std::string("(not sampled)")) + window + "\n";
    out += "  expected: 0x" + expected_hex + window + "\n";
    out += "  mask:     0x" + mask_hex + window + (c.ucMasked ? "" : " (no MASK: every bit)") + "\n";
    if (have_read) {
        out += "  differ:   " + std::to_string(differ.size()) + (differ.size() == 1 ? " bit: " : " bits: ") +
               ranges_text(differ) + "\n";
        if (!outside.empty())
            out += "  outside:  " + std::to_string(outside.size()) +
                   (outside.size() == 1 ? " differing bit" : " differing bits") +
                   " beyond the window: " + ranges_text(outside) + "\n";
        // Every sample of the run, this read's uncompared bits among them.
        const uint64_t ones = port.tdo_ones_taken();
        // The last retry of vendor 3 reads in Run-Test/Idle, where TDO floats: no register's shape.
        if (c.ucRetries == 0)
            out += fault_shape(ir, read, mask, n, ones, port.tdo_samples_taken() - ones);
    }
    if (c.ucInRepeat)
        out += "  loop:     iteration " + std::to_string(c.usIteration + 1u) + " of " +
               std::to_string(g_usWatchRepeatCount) + " of the REPEAT at " + bytecode::format_offset(g_uiWatchRepeat) +
               "\n";
    if (c.ucInLCOUNT)
        out += "  loop:     the LCOUNT at " + bytecode::format_offset(g_uiWatchLCOUNT) + " failed in all of its " +
               std::to_string(g_usWatchLCOUNTPasses) + " passes\n";
    if (c.ucRetries > 0)
        out += "  retries:  " + std::to_string(c.ucRetries) + " more reads (vendor 3), none matched\n";
    return out;
}

std::string last_good_line(const bytecode::ListingLine *last)
{
    if (last == nullptr)
        return "  last good command: none\n";
    return "  last good command at " + bytecode::format_offset(last->offset) + ": " + shortened(last->text, 0) + "\n";
}

std::string found_text(const Bytes &file, size_t offset)
{
    return offset < file.size() ? hex_byte(file[offset])
                                : "the end of the file (" + std::to_string(file.size()) + " bytes)";
}

std::string file_error_report(const std::string &shown, const Bytes &file, const bytecode::ListingExcerpt &listing,
                              const Source &source)
{
    const size_t stop = g_uiWatchCommand;
    // qxbdis's fault is the player's when it lies in the command the player stopped at.
    if (listing.fault()) {
        const size_t at = listing.fault()->offset;
        const std::optional<size_t> next = listing.next_after(stop);
        const bool same = g_uiWatchCommands == 0 || (at >= stop && !(next && *next <= at));
        if (same) {
            std::string out = "Explain: file error in " + shown + " at offset " + bytecode::format_offset(at) +
                              source.at(at) + ": " + listing.fault()->message + "\n";
            out += source.note();
            out += "  found:    " + found_text(file, at) + "\n";
            // Every line lies before the fault.
            return out + last_good_line(g_uiWatchCommands != 0 ? listing.last_before(stop) : listing.last());
        }
    }
    std::string out = "Explain: file error in " + shown + " at offset " + bytecode::format_offset(stop) +
                      source.at(stop) + ": the player refuses this command\n";
    out += source.note();
    out += "  command:  " + command_text(listing, stop, 0) + "\n";
    const bytecode::ListingLine *line = listing.at(stop);
    if (line != nullptr) {
        unsigned bits = 0;
        char name[8] = {0};
        if (sscanf(line->text.c_str(), "%7s %u", name, &bits) == 2 &&
            (strcmp(name, "SIR") == 0 || strcmp(name, "SDR") == 0 || strcmp(name, "XSDR") == 0) && bits > g_usMaxSize)
            out += "  reason:   " + std::to_string(bits) + " bits, more than the buffers of MAXSIZE " +
                   std::to_string(g_usMaxSize) + " hold\n";
    }
    return out + last_good_line(listing.last_before(stop));
}

std::string version_report(const std::string &shown, const std::string &opened)
{
    std::string out = "Explain: wrong file type: " + shown + "\n";
    struct stat info;
    if (stat(opened.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return out + "  reason:   " + shown + " is a directory, not a file\n";
    if (stat(opened.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return out + "  reason:   " + shown + " is not a regular file\n";
    std::string error;
    const std::optional<Bytes> file = bytecode::read_file(opened, error);
    if (!file)
        return out + "  reason:   " + error + "\n";
    const size_t start = !file->empty() && (*file)[0] == bytecode::kCrcMarker ? 3 : 0;
    std::string plays;
    // The player's own table.
    for (int k = 0; g_szSupportedVersions[k] != nullptr; ++k)
        plays += (plays.empty() ? "\"" : ", \"") + std::string(g_szSupportedVersions[k], 8) + "\"";
    if (file->size() < start + bytecode::kVersionBytes) {
        out +=
            "  version:  the file ends after " + std::to_string(file->size()) + " bytes, inside the version string\n";
    } else {
        const Bytes version(file->begin() + static_cast<std::ptrdiff_t>(start),
                            file->begin() + static_cast<std::ptrdiff_t>(start + bytecode::kVersionBytes));
        out += "  version:  " + quoted_version(version) + " found\n";
    }
    return out + "  plays:    " + plays + "\n";
}

}  // namespace

void arm_explain(port::Port &port)
{
    g_ucScanPlayWatch |= WATCH_EXPLAIN;
    g_pszWatchFile = nullptr;
    g_WatchCompare.ucValid = 0;
    port.keep_tdo_samples(65536);
}

namespace {

std::string failure_report(int result, const port::Port &port)
{
    if (result >= 0 || result == -5 || g_pszWatchFile == nullptr)
        return "";
    const PlayedFile played = played_file();
    if (result == -2) {
        FILE *f = fopen(played.opened.c_str(), "rb");
        const int error = errno;
        if (f != nullptr)
            fclose(f);
        return "Explain: can't find the file " + played.shown + "\n  reason:   " + strerror(error) + "\n";
    }
    if (result == -3)
        return version_report(played.shown, played.opened);

    if (result == -6) {
        char line[96];
        snprintf(line, sizeof line, "  crc:      0x%04X in the file, 0x%04X computed\n",
                 static_cast<unsigned>(g_usExpectedCRC), static_cast<unsigned>(g_usCalculatedCRC));
        return "Explain: crc verification error in " + played.shown + "\n" + line;
    }
    std::string error;
    const std::optional<Bytes> file = bytecode::read_file(played.opened, error);
    if (!file)
        return "Explain: " + played.shown + ": " + error + "\n";
    // Only the lines a report names are kept: the listing of a large file is never held.
    const bytecode::ListingExcerpt listing(*file, {g_uiWatchCommand, g_WatchCompare.uiOffset});
    bytecode::FileSum sum;
    sum.add(file->data(), file->size());
    const Source source{bytecode::find_map(played.opened, sum)};
    if (result == -1 && g_WatchCompare.ucValid)
        return compare_report(played.shown, listing, source, port);
    if (result == -4)
        return file_error_report(played.shown, *file, listing, source);
    return "";
}

}  // namespace

std::string explain_report(int result, const port::Port &port)
{
    // The player's result stands whatever the report costs: one that cannot be made says so.
    try {
        return failure_report(result, port);
    } catch (const std::bad_alloc &) {
        return "Explain: not enough memory to explain this run\n";
    }
}

}  // namespace qxb::app
