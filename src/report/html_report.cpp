// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "bytecode/disassembler.h"
#include "common/bits.h"
#include "report/markup.h"
#include "report/writers.h"

namespace qxb::report {

namespace {

// Bits in one row of the scan drawing, in groups of eight.
constexpr std::size_t kFoldBits = 64;

// Whole numbers are used throughout, and what is below a microsecond is dropped, not rounded:
// 1234567899 ns becomes "1.234567 s".
std::string seconds(uint64_t ns)
{
    char text[40];
    snprintf(text, sizeof text, "%" PRIu64 ".%06" PRIu64 " s", ns / 1000000000u, (ns / 1000u) % 1000000u);
    return text;
}

// A short name because nearly every piece of text put into the page passes through it; text with <
// or & would otherwise be taken as markup.
std::string e(const std::string &text)
{
    return escaped(text);
}

std::string num(uint64_t n)
{
    return std::to_string(n);
}

// The nth-child rules follow the column order of compare-table (1, 6 and 7 are the numbers, 3 is
// the offset), so they must change together with that table's header and compare_rows. The
// mark:target rule highlights the bit whose link in the differ list was followed.
constexpr const char *kStyle = R"(
body{font:14px/1.4 system-ui,sans-serif;margin:1.5em auto;max-width:72em;padding:0 1em;color:#1d1d1f;background:#fff}
h1{font-size:1.6em;margin:.2em 0}h2{font-size:1.25em;margin:1.4em 0 .4em;border-bottom:1px solid #ddd}
h3{font-size:1.05em;margin:1em 0 .3em}
.outcome{display:inline-block;padding:.15em .6em;border-radius:.3em;color:#fff;font-weight:bold}
.pass{background:#1a7f37}.fail{background:#cf222e}.error{background:#9a6700}
table{border-collapse:collapse;margin:.3em 0}td,th{border:1px solid #ddd;padding:.2em .5em;text-align:left;vertical-align:top}
th{background:#f6f8fa}td.n{text-align:right;font-variant-numeric:tabular-nums}
code,pre,.bits{font-family:ui-monospace,SFMono-Regular,Menlo,Consolas,monospace;font-size:13px}
pre{background:#f6f8fa;padding:.6em;overflow:auto;max-height:24em;white-space:pre-wrap;word-break:break-all}
.value{word-break:break-all}
.scan{overflow-x:auto}.fold{margin:.4em 0}
.bits{white-space:pre;line-height:1.3}.bits .lbl{display:inline-block;width:9em;color:#57606a}
.bits .no{color:#57606a}.bits .m{color:#b8bec4}
.bits mark{background:#ffd8d3;color:#a40e26;font-weight:bold;scroll-margin-top:6em}.bits mark:target{outline:2px solid #cf222e;background:#ff8182}
tr.failed td{background:#ffebe9}tr.gap td{text-align:center;color:#57606a}
#compare-table td:nth-child(1),#compare-table td:nth-child(6),#compare-table td:nth-child(7){text-align:right}
#compare-table td:nth-child(3){font-family:ui-monospace,monospace}
.path span{display:inline-block;margin:.1em;padding:.05em .35em;border:1px solid #d0d7de;border-radius:.25em}
.path span.shift{background:#ddf4ff}
svg text{font:11px ui-monospace,monospace}
.differ-list a{margin-right:.5em}
)";

// The head is escaped here but the value is taken as HTML, so that it may carry tags such as code.
// Callers have to escape the text they put into it.
void row(std::string &out, const std::string &head, const std::string &value_html)
{
    out += "<tr><th>" + e(head) + "</th><td>" + value_html + "</td></tr>\n";
}

// One row of the drawing: the bits from `from` to `to` of `wire`, masked-out bits dimmed and
// differing bits marked (with an id on the read row, for the links).
void bit_row(std::string &out, const char *label, const Bits &wire, std::size_t from, std::size_t to,
             const Bits *mask, const std::vector<bool> *differ, bool ids)
{
    out += "<span class=\"lbl\">" + std::string(label) + "</span>";
    // Bits of the same shade are gathered here and written as one span, not as one span per bit,
    // which keeps a long scan's page small. Every change of shade and every mark must flush first,
    // or the bits would come out in the wrong order.
    std::string plain;
    const auto flush = [&](bool dim) {
        if (plain.empty())
            return;
        out += dim ? "<span class=\"m\">" + plain + "</span>" : plain;
        plain.clear();
    };
    bool dim = false;
    for (std::size_t i = from; i < to; ++i) {
        // Groups are counted from the start of the row. The space joins the pending run before the
        // next bit's shade is known, so it is written with the bit before it.
        if (i > from && (i - from) % 8 == 0)
            plain += ' ';
        const char bit = get_wire_bit(wire.data(), i) ? '1' : '0';
        if (differ != nullptr && (*differ)[i]) {
            flush(dim);
            // An id may occur only once in a page, so of the two rows that mark differing bits
            // only the read row asks for ids. The links of the differ list point to them.
            out += ids ? "<mark id=\"d-" + num(i) + "\" data-bit=\"" + num(i) + "\">" + bit + "</mark>"
                       : std::string("<mark>") + bit + "</mark>";
            continue;
        }
        // A differing bit never gets this far, and none is masked out, since compare_facts lists
        // only bits under the mask. Rows drawn without a mask have no dimmed bits.
        const bool out_of_mask = mask != nullptr && !get_wire_bit(mask->data(), i);
        if (out_of_mask != dim) {
            flush(dim);
            dim = out_of_mask;
        }
        plain += bit;
    }
    // The last run has no change of shade after it, so it has to be written here.
    flush(dim);
    out += "\n";
}

void scan_drawing(std::string &out, const CompareFailure &c)
{
    const std::size_t n = c.bits;
    // The list of differing bits is turned into one flag per bit, so that bit_row can test a bit
    // directly instead of searching the list.
    std::vector<bool> differ(n, false);
    for (std::size_t bit : c.differ)
        differ[bit] = true;
    out += "<h3>The scan, bit 0 (the first shifted) on the left</h3>\n<div class=\"scan\" id=\"scan\">\n";
    // A scan of 100 bits gives two folds, bits 0 to 63 and 64 to 99; the second is simply shorter.
    for (std::size_t from = 0; from < n; from += kFoldBits) {
        const std::size_t to = std::min(n, from + kFoldBits);
        out += "<div class=\"fold bits\"><span class=\"lbl\">bit</span><span class=\"no\">";
        for (std::size_t g = from; g < to; g += 8) {
            std::string label = num(g);
            // Each label is padded to the width of its group of bits, and the same single space
            // follows it as in bit_row, so the numbers stand above the bits they name. A group of
            // four at bit 96 pads "96" to four characters. A label longer than its group is left
            // whole, which is what the max is for.
            label.resize(std::max<std::size_t>(label.size(), std::min<std::size_t>(8, to - g)), ' ');
            out += label + (g + 8 < to ? " " : "");
        }
        out += "</span>\n";
        bit_row(out, "TDI", c.tdi, from, to, nullptr, nullptr, false);
        bit_row(out, "TDO expected", c.expected, from, to, &c.mask, &differ, false);
        if (c.have_read)
            bit_row(out, "TDO read", c.read, from, to, &c.mask, &differ, true);
        bit_row(out, "mask", c.mask, from, to, nullptr, nullptr, false);
        out += "</div>\n";
    }
    out += "</div>\n";
    // Without a complete read nothing was compared here, so a count of 0 differing bits would
    // mislead.
    if (!c.have_read)
        return;
    // Runs of differing bits, each a link to its first bit.
    out += "<p class=\"differ-list\" id=\"differ-list\">" + num(c.differ.size()) +
           (c.differ.size() == 1 ? " bit differs" : " bits differ") + " under the mask: ";
    // Neighbouring bits are joined into one link: 3, 4, 5 and 9 give "3–5" and "9". This works
    // only because the list is in ascending order. k then jumps past the run, so each bit is
    // counted in one link.
    for (std::size_t k = 0; k < c.differ.size();) {
        std::size_t last = k;
        while (last + 1 < c.differ.size() && c.differ[last + 1] == c.differ[last] + 1)
            ++last;
        const std::string first = num(c.differ[k]);
        out += "<a href=\"#d-" + first + "\">" + first + (last > k ? "&ndash;" + num(c.differ[last]) : "") + "</a> ";
        k = last + 1;
    }
    out += "</p>\n";
}

void waveform(std::string &out, const Waveform &w)
{
    // A line needs a stretch of time between two entries, so with fewer there is nothing to draw.
    if (w.entries.size() < 2)
        return;
    const uint64_t t0 = w.entries.front().ns;
    // Entries may all carry the same time; the extra nanosecond keeps x() from dividing by zero.
    const uint64_t t1 = std::max(w.entries.back().ns, t0 + 1);
    const double left = 50, width = 860, lane = 34, high = 22;
    // Maps t0 to 50 and t1 to 910 in a drawing 930 wide, which leaves the left margin for the line
    // names.
    const auto x = [&](uint64_t t) { return left + width * static_cast<double>(t - t0) / static_cast<double>(t1 - t0); };
    char buf[96];
    // The times in ns ride along as data, so that a reader (or a test) can hold the drawing
    // against the trace.
    std::string svg = "<svg id=\"waveform\" xmlns=\"http://www.w3.org/2000/svg\" width=\"930\" height=\"170\" "
                      "viewBox=\"0 0 930 170\" role=\"img\" aria-label=\"TCK, TMS, TDI and TDO around the first "
                      "differing bit\" data-from=\"" +
                      num(t0) + "\" data-to=\"" + num(t1) + "\">\n";
    // The first differing bit's sample, as a band behind the lines.
    for (std::size_t k = 0; k < w.entries.size(); ++k) {
        // SVG paints in document order, so the band has to be written before the lines to lie
        // behind them. It is 6 wide and starts 3 to the left, which centres it on the sample.
        if (w.sample_bits[k] == static_cast<long>(w.first_differ)) {
            snprintf(buf, sizeof buf, "<rect x=\"%.1f\" y=\"0\" width=\"6\" height=\"150\" fill=\"#ffd8d3\"/>\n",
                     x(w.entries[k].ns) - 3);
            svg += buf;
        }
    }
    const char *names[4] = {"TCK", "TMS", "TDI", "TDO"};
    const uint8_t bits[4] = {sim::LevelHistory::tck, sim::LevelHistory::tms, sim::LevelHistory::tdi,
                             sim::LevelHistory::tdo};
    for (int line = 0; line < 4; ++line) {
        // Each line has a lane of 34 and swings over 22 of it. TCK is low at y 32 and high at 10;
        // TDO, the fourth, is low at 134 and high at 112.
        const double base = 10 + line * lane + high;
        snprintf(buf, sizeof buf, "<text x=\"4\" y=\"%.1f\">%s</text>\n", base - 6, names[line]);
        svg += buf;
        std::string points;
        std::string changes;
        bool level = (w.entries.front().flags & bits[line]) != 0;
        snprintf(buf, sizeof buf, "%.1f,%.1f", x(t0), level ? base - high : base);
        points += buf;
        for (const sim::LevelHistory::Entry &entry : w.entries) {
            const bool next = (entry.flags & bits[line]) != 0;
            // Entries that leave this line unchanged add no point. A change adds two at the same
            // x, the old level and then the new one, which draws an upright edge instead of a
            // slope.
            if (next == level)
                continue;
            snprintf(buf, sizeof buf, " %.1f,%.1f %.1f,%.1f", x(entry.ns), level ? base - high : base, x(entry.ns),
                     next ? base - high : base);
            points += buf;
            // Each change is kept as its time and new level, such as "1500:1", in the exact
            // nanoseconds that the rounded coordinates lose.
            changes += (changes.empty() ? "" : " ") + num(entry.ns) + ":" + (next ? "1" : "0");
            level = next;
        }
        // The last level is carried on to t1; otherwise a line without late changes would stop
        // short of the right edge.
        snprintf(buf, sizeof buf, " %.1f,%.1f", x(t1), level ? base - high : base);
        points += buf;
        svg += "<polyline class=\"wave\" data-line=\"" + std::string(names[line]) + "\" data-changes=\"" + changes +
               "\" fill=\"none\" stroke=\"" +
               (line == 3 ? "#0969da" : "#1d1d1f") + "\" stroke-width=\"1.5\" points=\"" + points + "\"/>\n";
    }
    // The player's samples of TDO, with the bit each one took.
    for (std::size_t k = 0; k < w.entries.size(); ++k) {
        if (w.sample_bits[k] < 0)
            continue;
        const double at = x(w.entries[k].ns);
        const bool first = w.sample_bits[k] == static_cast<long>(w.first_differ);
        // The dot sits at y 123, half way up the TDO lane, so it marks when the sample was taken
        // and not its level. The bit number goes below the lanes at y 162, and the first differing
        // bit has both in red.
        snprintf(buf, sizeof buf, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"3\" fill=\"%s\"/>", at, 10 + 3 * lane + high / 2,
                 first ? "#cf222e" : "#0969da");
        svg += buf;
        snprintf(buf, sizeof buf, "<text x=\"%.1f\" y=\"162\" text-anchor=\"middle\"%s>%ld</text>\n", at,
                 first ? " fill=\"#cf222e\"" : "", w.sample_bits[k]);
        svg += buf;
    }
    svg += "</svg>\n";
    out += "<h3>TCK, TMS, TDI and TDO around bit " + num(w.first_differ) + "</h3>\n";
    out += "<p>From " + seconds(t0) + " to " + seconds(t1) +
           " of the run: the levels at the pins as the trace records them; a dot is the player's sample of TDO, "
           "with the bit of the scan it took.</p>\n";
    out += svg;
}

// Each result code fills a different part of the Failure, so a row is written only where its fact
// is set. The parts that do not fit in a table cell, the statement, path, scan and waveform,
// follow after the table.
void failure_section(std::string &out, const Failure &f)
{
    out += "<h2 id=\"failure\">Failure: " + e(f.kind) + " in " + e(f.file) + "</h2>\n<table>\n";
    if (f.offset)
        row(out, "offset", "<code>" + e(bytecode::format_offset(*f.offset)) + "</code>");
    if (!f.place.empty())
        row(out, "SVF statement", "<code>" + e(f.place) + "</code>");
    if (!f.map_note.empty())
        row(out, "map", e(f.map_note));
    if (f.compare) {
        const CompareFailure &c = *f.compare;
        row(out, "command", "<code>" + e(c.command) + "</code>");
        std::string scan = std::string(c.ir ? "IR" : "DR") + " scan of " + num(c.bits) + (c.bits == 1 ? " bit" : " bits");
        // A cascade has no header, trailer or end move, so those values are left out for it
        // instead of being shown as if they applied.
        scan += c.cascade ? ", cascade (no header, trailer or end move)"
                          : ", header " + num(c.header) + ", trailer " + num(c.trailer) + ", then " + c.end_state;
        row(out, "scan", e(scan));
        row(out, "read", c.have_read ? "<code class=\"value\">" + e(register_hex(c.read, c.bits)) + "</code>" : "(not sampled)");
        row(out, "expected", "<code class=\"value\">" + e(register_hex(c.expected, c.bits)) + "</code>");
        row(out, "mask", "<code class=\"value\">" + e(register_hex(c.mask, c.bits)) + "</code>" +
                             (c.masked ? "" : " (no MASK: every bit)"));
        // fault_shape sets at most one of the two, and fault is the firmer statement, so it is
        // tested first.
        if (!c.fault.empty())
            row(out, "fault", e(c.fault));
        else if (!c.hint.empty())
            row(out, "hint", e(c.hint));
        // The REPEAT and the LCOUNT are noted independently of each other, so a compare inside
        // both gives two loop rows.
        if (c.repeat_iteration)
            row(out, "loop", "iteration " + num(*c.repeat_iteration) + " of " + num(c.repeat_count) + " of the REPEAT at " +
                                 e(bytecode::format_offset(c.repeat_offset)));
        if (c.lcount_offset)
            row(out, "loop", "the LCOUNT at " + e(bytecode::format_offset(*c.lcount_offset)) + " failed in all of its " +
                                 num(c.lcount_passes) + " passes");
        if (c.retries > 0)
            row(out, "retries", num(c.retries) + " more reads (vendor 3), none matched");
    }
    if (!f.message.empty())
        row(out, "fault", e(f.message));
    if (!f.found.empty())
        row(out, "found", e(f.found));
    if (!f.command.empty())
        row(out, "command", "<code>" + e(f.command) + "</code>");
    if (!f.reason.empty())
        row(out, "reason", e(f.reason));
    if (f.last_good_offset)
        row(out, "last good command",
            "<code>" + e(bytecode::format_offset(*f.last_good_offset) + ": " + f.last_good_command) + "</code>");
    // Decided by the result code and not by the values, as 0 is a possible CRC and could not serve
    // as "not set".
    if (f.code == -6) {
        char crc[64];
        snprintf(crc, sizeof crc, "0x%04X in the file, 0x%04X computed", static_cast<unsigned>(f.crc_file),
                 static_cast<unsigned>(f.crc_computed));
        row(out, "CRC", crc);
    }
    // This row and the next exclude each other: version_facts returns as soon as it finds the file
    // too short, before it copies a version.
    if (f.version_cut)
        row(out, "version", "the file ends after " + num(*f.version_cut) + " bytes, inside the version string");
    if (!f.version.empty())
        row(out, "version", "<code>" + e(f.version) + "</code> found; the player plays " + e([&] {
                                std::string plays;
                                for (const std::string &p : f.plays)
                                    plays += (plays.empty() ? "" : ", ") + p;
                                return plays;
                            }()));
    out += "</table>\n";
    if (!f.svf_text.empty())
        out += "<h3>The SVF statement (" + e(f.svf_file) + ")</h3>\n<pre id=\"svf-text\">" + e(f.svf_text) + "</pre>\n";
    if (f.compare) {
        const CompareFailure &c = *f.compare;
        if (!c.path.empty()) {
            out += "<h3>Its path through the TAP states</h3>\n<p class=\"path\" id=\"path\">";
            if (c.path_cut)
                out += "&hellip; ";
            // The edge count is written only above 1, so the starting state, which has 0, shows
            // its bare name. The shading depends on the exact spelling of the two names that
            // state_name gives.
            for (const PathStep &step : c.path) {
                const bool shift = step.state == "Shift-DR" || step.state == "Shift-IR";
                out += std::string("<span") + (shift ? " class=\"shift\"" : "") + ">" + e(step.state) +
                       (step.edges > 1 ? " &times;" + num(step.edges) : "") + "</span>";
            }
            out += "</p>\n";
        }
        // Drawn even without a read, since what was shifted in and what was expected are still
        // known; the read row and the differ list are then missing.
        scan_drawing(out, c);
        if (c.waveform)
            waveform(out, *c.waveform);
    }
    // failure_facts leaves this text empty; whoever calls it has to fill it in before the report
    // is written.
    out += "<h3>--explain</h3>\n<pre id=\"explain\">" + e(f.explain) + "</pre>\n";
}

// The SVF file every listed compare comes from, where they share one; its rows then give
// only their line.
std::string common_source(const RunReport &run)
{
    std::string common;
    for (const std::vector<CompareRow> *rows : {&run.first_compares, &run.last_compares}) {
        for (const CompareRow &c : *rows) {
            // A place such as "a.svf:12" is split at its last colon, so colons within the file
            // name stay in the name. One row without a source, or with another one, makes the
            // result empty, because a shared heading would then be wrong for that row.
            const std::size_t colon = c.place.rfind(':');
            const std::string source = colon == std::string::npos ? "" : c.place.substr(0, colon);
            if (source.empty() || (!common.empty() && source != common))
                return "";
            common = source;
        }
    }
    return common;
}

// Rows as short as they can be: a run's page holds thousands of them.
void compare_rows(std::string &out, const RunReport &run, const std::vector<CompareRow> &rows, bool lines_only)
{
    for (const CompareRow &c : rows) {
        // A differing USERCODE does not stop the run, so its row is not marked as failed unless
        // the port failed.
        const bool failed = (c.differ > 0 && !c.usercode) || c.port_failed;
        // Without a colon rfind gives npos, and npos + 1 wraps to 0, so the whole place is shown.
        const std::string place = lines_only ? c.place.substr(c.place.rfind(':') + 1) : c.place;
        // The end tags of cells and rows are left out, which HTML allows. A file index outside the
        // list gives an empty cell instead of a read past its end.
        out += std::string(failed ? "<tr class=\"failed\">" : "<tr>") + "<td>" + num(c.index) + "<td>" +
               (c.file < run.files.size() ? e(run.files[c.file].shown) : "") + "<td>" +
               e(bytecode::format_offset(c.offset)) + "<td>" + e(place) + "<td>" + (c.ir ? "IR" : "DR") + "<td>" +
               num(c.bits) + "<td>" + num(c.compared) + "<td>" +
               (c.port_failed ? std::string("not known: the port failed")
                : c.differ == 0
                    ? std::string(c.usercode ? "USERCODE matches" : "match")
                    : num(c.differ) + " differ" + (c.usercode ? " (USERCODE: programming goes on)" : "")) +
               "\n";
    }
}

}  // namespace

std::string html_report(const RunReport &run)
{
    // Any outcome other than "pass" or "fail" is titled ERROR.
    const std::string title = run.outcome == "pass" ? "PASS" : run.outcome == "fail" ? "FAIL" : "ERROR";
    std::string names;
    for (const FileRun &file : run.files)
        names += (names.empty() ? "" : ", ") + file.shown;
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    // Nothing is fetched: no script, no external style, images only inline.
    out += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
           "img-src data:\">\n";
    out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    out += "<title>qxb: " + title + (names.empty() ? "" : " " + e(names)) + "</title>\n<style>" + kStyle +
           "</style>\n</head>\n<body>\n";
    // The outcome word is also the CSS class that colours the badge, so it has to match the names
    // in kStyle.
    out += "<h1><span class=\"outcome " + run.outcome + "\" id=\"outcome\">" + title + "</span> " + e(names) + "</h1>\n";
    out += "<p>Status " + num(static_cast<uint64_t>(run.status)) + (run.summary.empty() ? "" : ": " + e(run.summary)) +
           (run.error.empty() ? "" : " &mdash; " + e(run.error)) + "</p>\n";
    if (!run.refused.empty())
        out += "<p id=\"refused\">" + e(run.refused) + "</p>\n";

    out += "<h2>The run</h2>\n<table>\n";
    std::string line;
    for (const std::string &word : run.command_line)
        line += (line.empty() ? "" : " ") + word;
    row(out, "command line", "<code>" + e(line) + "</code>");
    row(out, "program", e(run.program_version));
    row(out, "port", "<code>" + e(run.port) + "</code>");
    row(out, "started", e(run.timestamp));
    row(out, "time", e(seconds(run.ns)) + (run.port == "virtual" ? " (virtual)" : ""));
    row(out, "TCK pulses", num(run.tck_pulses));
    row(out, "register accesses", num(run.accesses));
    row(out, "compares", num(run.compare_count));
    out += "</table>\n";

    out += "<h3>The chain, from TDI</h3>\n";
    // The devices are known only where the run carries a chain; otherwise the page points to the
    // scan command instead of showing an empty table. Numbering starts at 1 with the device
    // nearest TDI.
    if (run.chain) {
        out += "<table id=\"chain\"><tr><th>device</th><th>name</th><th>IR length</th><th>IDCODE</th></tr>\n";
        for (std::size_t d = 0; d < run.chain->size(); ++d) {
            const ChainDevice &device = (*run.chain)[d];
            out += "<tr><td class=\"n\">" + num(d + 1) + "</td><td>" + e(device.name) + "</td><td class=\"n\">" +
                   num(device.ir_length) + "</td><td><code>" +
                   (device.idcode.empty() ? std::string("none (BYPASS)") : e(device.idcode)) + "</code></td></tr>\n";
        }
        out += "</table>\n";
    } else {
        out += "<p>A real chain: its devices are what <code>qxb --scan</code> on this port lists.</p>\n";
    }

    out += "<h2>Files</h2>\n<table id=\"files\"><tr><th>file</th><th>result</th><th>status</th><th>time</th>"
           "<th>TCK pulses</th><th>compares</th></tr>\n";
    for (const FileRun &file : run.files) {
        // The order of the tests matters. A refused file was not played, yet it must have a
        // result, which is read here without a test; a file that was played but has no result was
        // ended by the port.
        std::string result = file.refused  ? result_text(*file.result) + " (refused before the first TCK)"
                             : !file.played ? "not played: " + file.skipped
                             : file.result  ? result_text(*file.result)
                                            : "port failure: " + run.error;
        const bool failed = file.refused || (file.played && (!file.result || *file.result < 0));
        // The link is written only if the report has a failure section, so it always has a target.
        // Files that were not played get empty cells for time, pulses and compares, not zeros that
        // would look measured.
        out += std::string("<tr") + (failed ? " class=\"failed\"" : "") + "><td>" + e(file.shown) + "</td><td>" +
               (failed && run.failure ? "<a href=\"#failure\">" + e(result) + "</a>" : e(result)) +
               "</td><td class=\"n\">" + ((file.played || file.refused) && file.result ? num(static_cast<uint64_t>(status_of(*file.result))) : "") +
               "</td><td class=\"n\">" + (file.played ? e(seconds(file.ns)) : "") + "</td><td class=\"n\">" +
               (file.played ? num(file.tck_pulses) : "") + "</td><td class=\"n\">" +
               (file.played ? num(file.compares) : "") + "</td></tr>\n";
    }
    out += "</table>\n";
    if (!run.dry_run.empty())
        out += "<h3>Dry run</h3>\n<pre id=\"dry-run\">" + e(run.dry_run) + "</pre>\n";

    if (run.failure)
        failure_section(out, *run.failure);

    out += "<h2 id=\"compares\">Compares</h2>\n";
    // The run may keep only the first and last compares, so the number listed can be below
    // compare_count; the sentence and the gap row below both rest on this difference.
    const uint64_t shown = run.first_compares.size() + run.last_compares.size();
    if (run.compare_count == 0) {
        out += "<p>No read compared a bit.</p>\n";
    } else {
        out += "<p>" + num(run.compare_count) + (run.compare_count == 1 ? " read" : " reads") + " compared bits" +
               (shown < run.compare_count ? "; the first " + num(run.first_compares.size()) + " and the last " +
                                                num(run.last_compares.size()) + " are listed"
                                          : "") +
               ".</p>\n";
        // One decision for both lists: if all listed rows share a source, it moves into the column
        // heading and the rows show only their line.
        const std::string source = common_source(run);
        out += "<table id=\"compare-table\"><thead><tr><th>#</th><th>file</th><th>offset</th><th>" +
               (source.empty() ? std::string("SVF") : "line of " + e(source)) +
               "</th><th>register</th><th>bits</th><th>compared</th><th>result</th></tr></thead>\n<tbody>\n";
        compare_rows(out, run, run.first_compares, !source.empty());
        // With 10000 compares and 100 listed at each end, the row says 9800 more. Its colspan has
        // to equal the number of columns in the heading.
        if (shown < run.compare_count)
            out += "<tr class=\"gap\"><td colspan=\"8\">&hellip; " + num(run.compare_count - shown) +
                   " more &hellip;\n";
        compare_rows(out, run, run.last_compares, !source.empty());
        out += "</tbody></table>\n";
    }
    out += "</body>\n</html>\n";
    return out;
}

}  // namespace qxb::report
