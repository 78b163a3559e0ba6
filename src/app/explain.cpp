// SPDX-License-Identifier: Apache-2.0
#include "app/explain.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <utility>
#include <vector>

#include "bytecode/disassembler.h"
#include "bytecode/field_value.h"
#include "report/failure.h"
#include "scanplay_core/watch.h"

namespace qxb::app {

namespace {

using report::CompareFailure;
using report::Failure;

// Registers up to this many bits are shown whole; longer ones by a window of this size
// around the first bit that differs.
constexpr size_t kWindowBits = 256;
// Caps what ranges_text prints, so a register that differs in many scattered places still gives
// one readable line.
constexpr size_t kRangesShown = 8;

// Printable ASCII passes through and every other byte becomes \xNN. The quote and the backslash
// are escaped too, so the text between the outer quotes reads only one way: the bytes 41 22 0A
// give "A\x22\x0A".
std::string quoted_version(const std::string &bytes)
{
    std::string text = "\"";
    for (const char c : bytes) {
        // Plain char may be signed. Without this cast a byte such as 0xFF would be negative and
        // would print as FFFFFFFF under %02X.
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
            text.push_back(c);
        } else {
            char escape[8];
            snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(b));
            text += escape;
        }
    }
    return text + "\"";
}

// Bit positions as register bits (bit 0 shifted first), in runs: "0, 4-7, 31".
std::string ranges_text(const std::vector<size_t> &bits)
{
    // Each pair is the first and last bit of a run, both included: 0, 4, 5, 6, 7, 31 becomes
    // (0,0), (4,7), (31,31).
    std::vector<std::pair<size_t, size_t>> ranges;
    for (size_t bit : bits) {
        // Only the newest run can grow, so the bits must come in ascending order; a bit out of
        // order or repeated starts a run of its own.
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
    // The number is the total of runs, not of those left out: with 10 runs the first 8 are
    // printed, then "... (10 runs in all)".
    if (ranges.size() > kRangesShown)
        text += ", ... (" + std::to_string(ranges.size()) + " runs in all)";
    return text;
}

std::string bits_text(size_t bits)
{
    return std::to_string(bits) + (bits == 1 ? " bit" : " bits");
}

// The head line's place of the SVF statement: " (design.svf:388:1)", or "".
std::string place_text(const Failure &f)
{
    return f.place.empty() ? "" : " (" + f.place + ")";
}

// One line where a map lies beside the file but is not used.
std::string map_line(const Failure &f)
{
    return f.map_note.empty() ? "" : "  map:      " + f.map_note + "\n";
}

// Builds the report from top to bottom. The read, expected and mask values are all cut to the same
// window, so their digits can be compared column by column.
std::string compare_text(const Failure &f, const CompareFailure &c)
{
    const size_t n = c.bits;
    std::string out = "Explain: verification fail in " + f.file + " at offset " + bytecode::format_offset(c.offset) +
                      place_text(f) + "\n";
    out += map_line(f);
    out += "  command:  " + c.command + "\n";
    out += std::string("  path:     ") + (c.ir ? "IR" : "DR") + " scan of " + bits_text(n) + ", ";
    if (c.cascade)
        out += "cascade (no header, trailer or end move)\n";
    else
        out += "header " + bits_text(c.header) + ", trailer " + bits_text(c.trailer) + ", then " + c.end_state + "\n";

    // Register values as SVF writes them: the first bit shifted is the least significant.
    std::string read_hex = c.have_read ? bytecode::value_from_wire(c.read, n) : "";
    std::string expected_hex = bytecode::value_from_wire(c.expected, n);
    std::string mask_hex = bytecode::value_from_wire(c.mask, n);
    std::string window;
    std::vector<size_t> outside;
    if (n > kWindowBits) {
        // The digits of expected_hex set the cut for all three values, so the read and mask texts
        // must be just as long.
        const size_t digits = expected_hex.size();
        const size_t shown_digits = kWindowBits / 4;
        // Centred on the differing bits where they all fit, else on the first of them.
        const size_t first = c.differ.empty() ? 0 : c.differ.front() / 4;
        const size_t last = c.differ.empty() ? 0 : c.differ.back() / 4;
        // Rounding up matters at the widest fit: digits 100 and 163 give middle 132 and low 100, a
        // window of 100 to 163. Rounded down, low would be 99 and digit 163 would drop out.
        const size_t middle = last - first < shown_digits ? (first + last + 1) / 2 : first;
        // Unsigned subtraction would wrap below zero, so a middle near the bottom of the register
        // pins the window to digit 0.
        size_t low = middle > shown_digits / 2 ? middle - shown_digits / 2 : 0;
        // Near the top the window slides down instead of shrinking, so it keeps its full 64
        // digits.
        if (low + shown_digits > digits)
            low = digits - shown_digits;
        // The text has its most significant digit first while low counts from the other end, hence
        // the subtraction: of 250 digits with low 78, the cut starts at position 108. Leading dots
        // stand for higher digits left out, trailing dots for lower ones. An empty text, a value
        // not sampled, stays empty.
        const auto cut = [&](std::string &hex) {
            if (!hex.empty())
                hex = (low + shown_digits < digits ? "..." : "") +
                      hex.substr(digits - low - shown_digits, shown_digits) + (low > 0 ? "..." : "");
        };
        cut(read_hex);
        cut(expected_hex);
        cut(mask_hex);
        // The top digit may hold fewer than four bits. With 258 bits and a window reaching digit
        // 64, the digits would end at bit 259, so the label stops at 257.
        const size_t high_bit = std::min(n - 1, 4 * (low + shown_digits) - 1);
        window = " (bits " + std::to_string(high_bit) + " to " + std::to_string(4 * low) + ")";
        for (const size_t bit : c.differ) {
            if (bit < 4 * low || bit > high_bit)
                outside.push_back(bit);
        }
    }
    out += "  read:     " + (c.have_read ? "0x" + read_hex : std::string("(not sampled)")) + window + "\n";
    out += "  expected: 0x" + expected_hex + window + "\n";
    out += "  mask:     0x" + mask_hex + window + (c.masked ? "" : " (no MASK: every bit)") + "\n";
    // Without a sampled value there is nothing to compare, so the differing bits, the fault and
    // the hint are all left out. A fault takes the place of a hint when both are set.
    if (c.have_read) {
        out += "  differ:   " + std::to_string(c.differ.size()) + (c.differ.size() == 1 ? " bit: " : " bits: ") +
               ranges_text(c.differ) + "\n";
        if (!outside.empty())
            out += "  outside:  " + std::to_string(outside.size()) +
                   (outside.size() == 1 ? " differing bit" : " differing bits") +
                   " beyond the window: " + ranges_text(outside) + "\n";
        if (!c.fault.empty())
            out += "  fault:    " + c.fault + "\n";
        else if (!c.hint.empty())
            out += "  hint:     " + c.hint + "\n";
    }
    if (c.repeat_iteration)
        out += "  loop:     iteration " + std::to_string(*c.repeat_iteration) + " of " +
               std::to_string(c.repeat_count) + " of the REPEAT at " + bytecode::format_offset(c.repeat_offset) +
               "\n";
    if (c.lcount_offset)
        out += "  loop:     the LCOUNT at " + bytecode::format_offset(*c.lcount_offset) + " failed in all of its " +
               std::to_string(c.lcount_passes) + " passes\n";
    if (c.retries > 0)
        out += "  retries:  " + std::to_string(c.retries) + " more reads (vendor 3), none matched\n";
    return out;
}

// The offset must be set, since it is read without a test. The last good command is optional, and
// its absence gets a line of its own.
std::string file_error_text(const Failure &f)
{
    std::string out = "Explain: file error in " + f.file + " at offset " + bytecode::format_offset(*f.offset) +
                      place_text(f) + ": " + f.message + "\n";
    out += map_line(f);
    // A fault of the bytes shows what was found there; a command the player refuses, itself.
    if (!f.found.empty()) {
        out += "  found:    " + f.found + "\n";
    } else {
        out += "  command:  " + f.command + "\n";
        if (!f.reason.empty())
            out += "  reason:   " + f.reason + "\n";
    }
    if (!f.last_good_offset)
        return out + "  last good command: none\n";
    return out + "  last good command at " + bytecode::format_offset(*f.last_good_offset) + ": " +
           f.last_good_command + "\n";
}

// A reason replaces the version and the list of playable versions. Otherwise the line tells either
// where the file was cut short or which bytes were found.
std::string version_text(const Failure &f)
{
    std::string out = "Explain: wrong file type: " + f.file + "\n";
    if (!f.reason.empty())
        return out + "  reason:   " + f.reason + "\n";
    if (f.version_cut)
        out += "  version:  the file ends after " + std::to_string(*f.version_cut) +
               " bytes, inside the version string\n";
    else
        out += "  version:  " + quoted_version(f.version) + " found\n";
    std::string plays;
    for (const std::string &version : f.plays)
        plays += (plays.empty() ? "\"" : ", \"") + version + "\"";
    return out + "  plays:    " + plays + "\n";
}

// --explain's text of the facts.
std::string explain_text(const Failure &f)
{
    // These three codes decide the text by themselves. For the others the order of the tests below
    // counts: an unreadable file comes before a compare, and a compare before the general file
    // error.
    switch (f.code) {
    case -2: return "Explain: can't find the file " + f.file + "\n  reason:   " + f.reason + "\n";
    case -3: return version_text(f);
    case -6: {
        char line[96];
        snprintf(line, sizeof line, "  crc:      0x%04X in the file, 0x%04X computed\n",
                 static_cast<unsigned>(f.crc_file), static_cast<unsigned>(f.crc_computed));
        return "Explain: crc verification error in " + f.file + "\n" + line;
    }
    default: break;
    }
    if (f.unreadable)
        return "Explain: " + f.file + ": " + f.reason + "\n";
    if (f.compare)
        return compare_text(f, *f.compare);
    if (f.code == -4)
        return file_error_text(f);
    // A failure of no kind above has facts but an empty text.
    return "";
}

}  // namespace

// Call this before the run, since explain_run can only tell what was kept during it.
void arm_explain(port::Port &port)
{
    // The bit is added with OR so that other watches already set stay on. The file pointer and the
    // valid mark are cleared so that nothing from an earlier run is taken for this one.
    g_ucScanPlayWatch |= WATCH_EXPLAIN;
    g_pszWatchFile = nullptr;
    g_WatchCompare.ucValid = 0;
    port.keep_tdo_samples(65536);
}

Explanation explain_run(int result, const port::Port &port, bool reporting)
{
    // The player's result stands whatever the report costs: one that cannot be made says so.
    try {
        Explanation explained;
        explained.facts = report::failure_facts(result, port, reporting);
        if (explained.facts) {
            // The text goes into both the facts and the result, because the result's copy must
            // exist even when there are no facts.
            explained.text = explain_text(*explained.facts);
            explained.facts->explain = explained.text;
        }
        return explained;
    } catch (const std::bad_alloc &) {
        // The facts are dropped as a whole, so a caller never gets half-made ones. Only running
        // out of memory is handled here; other exceptions pass to the caller.
        return Explanation{std::nullopt, "Explain: not enough memory to explain this run\n"};
    }
}

}  // namespace qxb::app
