// SPDX-License-Identifier: Apache-2.0
#include <nlohmann/json.hpp>

#include "bytecode/field_value.h"
#include "report/writers.h"

namespace qxb::report {

namespace {

using nlohmann::ordered_json;

// Turns a finished run into one indented JSON document, and holds helpers that serve the report
// writers: register text, wording and status for result codes, and the choice of format by file
// name. json_report fills the top level and hands a failure to failure_json, which calls
// compare_json when a failed compare is attached. ordered_json keeps insertion order, so the order
// of the assignments is the order of the keys in the output. A value that does not apply is either
// written as null or its key is left out, depending on the field. report_text dispatches on the
// kind that report_kind finds from a path.
ordered_json compare_json(const CompareFailure &c)
{
    ordered_json j;
    j["command"] = c.command;
    // A braced list becomes a JSON object only because each element is a pair that starts with a
    // string; otherwise it would become an array.
    j["scan"] = {{"register", c.ir ? "IR" : "DR"}, {"bits", c.bits}, {"header", c.header},
                 {"trailer", c.trailer},           {"cascade", c.cascade}};
    // For a cascade the key is absent, not null.
    if (!c.cascade)
        j["scan"]["end_state"] = c.end_state;
    j["tdi"] = register_hex(c.tdi, c.bits);
    // Both branches are wrapped in ordered_json because the conditional operator needs one common
    // type. Null keeps "nothing was read" apart from a read of all zeros.
    j["read"] = c.have_read ? ordered_json(register_hex(c.read, c.bits)) : ordered_json(nullptr);
    j["expected"] = register_hex(c.expected, c.bits);
    j["mask"] = register_hex(c.mask, c.bits);
    j["masked"] = c.masked;
    // A read that matches gives a count of 0 with an empty list; null means there was no read to
    // compare.
    if (c.have_read)
        j["differ"] = {{"count", c.differ.size()}, {"bits", c.differ}};
    else
        j["differ"] = nullptr;
    j["fault"] = c.fault.empty() ? ordered_json(nullptr) : ordered_json(c.fault);
    j["hint"] = c.hint.empty() ? ordered_json(nullptr) : ordered_json(c.hint);
    if (c.repeat_iteration)
        j["repeat"] = {{"iteration", *c.repeat_iteration}, {"count", c.repeat_count}, {"offset", c.repeat_offset}};
    if (c.lcount_offset)
        j["lcount"] = {{"offset", *c.lcount_offset}, {"passes", c.lcount_passes}};
    j["retries"] = c.retries;
    return j;
}

ordered_json failure_json(const Failure &f)
{
    ordered_json j;
    j["file"] = f.file;
    j["code"] = f.code;
    j["kind"] = f.kind;
    // Tests whether an offset is present, not its value, so offset 0 is still written.
    if (f.offset)
        j["offset"] = *f.offset;
    // The text depends on the file name, not on itself: with a known SVF file whose statement is
    // empty it is "", and without a file it is null.
    if (!f.place.empty())
        j["svf"] = {{"place", f.place},
                    {"file", f.svf_file.empty() ? ordered_json(nullptr) : ordered_json(f.svf_file)},
                    {"line", f.svf_line},
                    {"column", f.svf_column},
                    {"text", f.svf_file.empty() ? ordered_json(nullptr) : ordered_json(f.svf_text)}};
    if (!f.map_note.empty())
        j["map_note"] = f.map_note;
    if (f.compare)
        j["compare"] = compare_json(*f.compare);
    // For code -4 the reason goes inside file_error; the other codes get it at the top level
    // further down.
    if (f.code == -4) {
        ordered_json e;
        e["message"] = f.message;
        if (!f.found.empty())
            e["found"] = f.found;
        if (!f.command.empty())
            e["command"] = f.command;
        if (!f.reason.empty())
            e["reason"] = f.reason;
        if (f.last_good_offset)
            e["last_good"] = {{"offset", *f.last_good_offset}, {"command", f.last_good_command}};
        else
            e["last_good"] = nullptr;
        j["file_error"] = e;
    }
    if (f.code == -6) {
        // "0x", four digits and the terminator take 7 bytes, and a 16-bit CRC never needs more
        // digits: 0x1A becomes "0x001A".
        char file[8], computed[8];
        snprintf(file, sizeof file, "0x%04X", static_cast<unsigned>(f.crc_file));
        snprintf(computed, sizeof computed, "0x%04X", static_cast<unsigned>(f.crc_computed));
        j["crc"] = {{"file", file}, {"computed", computed}};
    }
    // A -3 that carries a reason gets no version block, only the reason.
    if (f.code == -3 && f.reason.empty()) {
        j["version"] = {{"found", f.version_cut ? ordered_json(nullptr) : ordered_json(f.version)}};
        // When the file ends inside the version, found is null and the file's size is given
        // instead.
        if (f.version_cut)
            j["version"]["file_bytes"] = *f.version_cut;
        j["version"]["plays"] = f.plays;
    }
    if (!f.reason.empty() && f.code != -4)
        j["reason"] = f.reason;
    j["explain"] = f.explain;
    return j;
}

}  // namespace

std::string json_report(const RunReport &run)
{
    ordered_json j;
    j["report"] = "qxb run";
    j["report_version"] = 1;
    j["program"] = run.program_version;
    j["version"] = run.version;
    j["timestamp"] = run.timestamp;
    j["command_line"] = run.command_line;
    j["port"] = run.port;
    // Null means there is no chain description; a chain with no devices would be an empty array.
    if (run.chain) {
        ordered_json chain = ordered_json::array();
        for (const ChainDevice &d : *run.chain)
            chain.push_back({{"name", d.name},
                             {"ir_length", d.ir_length},
                             {"idcode", d.idcode.empty() ? ordered_json(nullptr) : ordered_json(d.idcode)}});
        j["chain"] = chain;
    } else {
        j["chain"] = nullptr;
    }
    j["outcome"] = run.outcome;
    j["status"] = run.status;
    j["summary"] = run.summary.empty() ? ordered_json(nullptr) : ordered_json(run.summary);
    j["error"] = run.error.empty() ? ordered_json(nullptr) : ordered_json(run.error);
    j["refused"] = run.refused.empty() ? ordered_json(nullptr) : ordered_json(run.refused);
    j["time_ns"] = run.ns;
    j["tck_pulses"] = run.tck_pulses;
    j["register_accesses"] = run.accesses;
    j["compares"] = run.compare_count;
    ordered_json files = ordered_json::array();
    for (const FileRun &file : run.files) {
        ordered_json f;
        f["name"] = file.shown;
        f["played"] = file.played;
        // A refused file was not played but still has a result to show. Without a result, the text
        // tells a file that was started, "port failure", from one that was not, "not played".
        if ((file.played || file.refused) && file.result) {
            f["result"] = *file.result;
            f["result_text"] = result_text(*file.result);
            f["status"] = status_of(*file.result);
        } else {
            f["result"] = nullptr;
            f["result_text"] = file.played ? "port failure" : "not played";
            f["status"] = nullptr;
        }
        // Written only when true, so a reader must take a missing key as false.
        if (file.refused)
            f["refused"] = true;
        if (!file.skipped.empty())
            f["skipped"] = file.skipped;
        f["time_ns"] = file.ns;
        f["tck_pulses"] = file.tck_pulses;
        f["register_accesses"] = file.accesses;
        f["compares"] = file.compares;
        files.push_back(f);
    }
    j["files"] = files;
    j["failure"] = run.failure ? failure_json(*run.failure) : ordered_json(nullptr);
    j["dry_run"] = run.dry_run.empty() ? ordered_json(nullptr) : ordered_json(run.dry_run);
    // File names and SVF text come from outside: bytes that are not UTF-8 are replaced.
    return j.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

// The byte vector alone cannot give the register's length, since 10 bits and 16 bits both fill two
// bytes, so the bit count is passed along with it.
std::string register_hex(const Bits &wire, std::size_t bits)
{
    return "0x" + bytecode::value_from_wire(wire, bits);
}

// Keeps the low byte of the result: 0 and 1 stay as they are, -1 becomes 255 and -6 becomes 250.
int status_of(int result)
{
    return result & 0xFF;
}

// The JUnit report uses these texts as failure types too, so a change of wording shows in both
// formats. Unlisted codes give their number, such as "result 7".
std::string result_text(int result)
{
    switch (result) {
    case 0: return "pass";
    case 1: return "USERCODE already present: programming stopped";
    case -1: return "verification fail";
    case -2: return "can't find the file";
    case -3: return "wrong file type";
    case -4: return "file error";
    case -5: return "option error";
    case -6: return "crc verification error";
    default: return "result " + std::to_string(result);
    }
}

std::optional<ReportKind> report_kind(const std::string &path)
{
    const auto ends = [&path](const char *suffix) {
        const std::size_t n = std::char_traits<char>::length(suffix);
        // A path that is nothing but the suffix is rejected too: ".json" has 5 characters, and 5
        // <= 5.
        if (path.size() <= n)
            return false;
        for (std::size_t i = 0; i < n; ++i) {
            char c = path[path.size() - n + i];
            // Folds only A to Z in the path, so "Run.HTML" matches ".html"; the suffixes passed in
            // must therefore be lower case.
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            if (c != suffix[i])
                return false;
        }
        return true;
    };
    if (ends(".html") || ends(".htm"))
        return ReportKind::html;
    if (ends(".json"))
        return ReportKind::json;
    if (ends(".xml"))
        return ReportKind::junit;
    return std::nullopt;
}

std::string report_text(ReportKind kind, const RunReport &run)
{
    switch (kind) {
    case ReportKind::html: return html_report(run);
    case ReportKind::json: return json_report(run);
    case ReportKind::junit: return junit_report(run);
    }
    // Reached only by a value outside the listed enumerators.
    return "";
}

}  // namespace qxb::report
