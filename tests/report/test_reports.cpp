// SPDX-License-Identifier: Apache-2.0
// --report: what the three kinds of report say of a run, against --explain and the run itself.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "port/port.h"
#include "program_test.h"
#include "report/markup.h"
#include "test_board.h"
#include "vcd_reader.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qxb::test::run_player;

// Runs the player with and without --report and holds the JSON, XML and HTML it writes to the
// plain output, the --explain text and the VCD trace of the same arguments. The plain run is the
// baseline; the JSON is checked against it first and then serves as the reference for the XML and
// the page. Small helpers turn the --explain text back into keys and values so that single JSON
// fields can be compared with it. The tests share the fixture's directory for their files, and the
// port's access limit is process state that must be put back to 0 after a limited run.
const fs::path kExamples = QXB_EXAMPLES_DIR;
// The vendor files may be absent. Tests that compile one check this directory first and skip, so
// call vendor_file() only after that check.
const fs::path kCorpus = QXB_SVF_CORPUS_DIR;
const fs::path kChains = QXB_SVF_CHAINS_DIR;

// Reads in binary mode, so bytes such as 0xFF and line ends compare exactly. A file that cannot be
// opened gives an empty string, so a report that was not written shows up later as a failed parse
// or comparison.
std::string slurp(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// --explain's report as its lines: the first, then each "  key:  value" by key.
struct Explained {
    // The whole line with its "Explain: " prefix; empty if the text has none.
    std::string headline;
    // Kept in the order printed, with repeated keys kept too; at() then answers with the first of
    // them.
    std::vector<std::pair<std::string, std::string>> lines;

    // A missing key gives "", the same as a line with an empty value. The checks rely on this:
    // comparing with "" is how they say that a line must not be there.
    std::string at(const std::string &key) const
    {
        for (const auto &line : lines) {
            if (line.first == key)
                return line.second;
        }
        return "";
    }
};

// Lines that are neither the headline nor indented by two spaces with a colon are dropped without
// a complaint. "  path:  DR scan" has its first colon at index 6, so the key is the 4 characters
// from index 2, "path", and the value starts after the padding, "DR scan".
Explained parse_explain(const std::string &text)
{
    Explained out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Explain: ", 0) == 0) {
            out.headline = line;
            continue;
        }
        // Only the first colon splits the line, so a value may hold colons of its own.
        const size_t colon = line.find(':');
        // The indent test also keeps the subtraction at the end of the loop from wrapping: after
        // two spaces the first colon cannot stand before index 2.
        if (line.rfind("  ", 0) != 0 || colon == std::string::npos)
            continue;
        size_t value = colon + 1;
        while (value < line.size() && line[value] == ' ')
            ++value;
        out.lines.emplace_back(line.substr(2, colon - 2), line.substr(value));
    }
    return out;
}

// Bit numbers in runs as --explain writes them: the first eight, then the count of runs.
std::string runs_of(const json &bits)
{
    // Each pair is the first and last bit of a run, both included. Bits 3, 4, 5, 9 become (3,5)
    // and (9,9), written "3-5, 9". The bits must come in ascending order, since a bit can only
    // extend the latest run.
    std::vector<std::pair<size_t, size_t>> runs;
    for (const json &b : bits) {
        const size_t bit = b.get<size_t>();
        if (!runs.empty() && runs.back().second + 1 == bit)
            runs.back().second = bit;
        else
            runs.emplace_back(bit, bit);
    }
    std::string text;
    for (size_t k = 0; k < runs.size() && k < 8; ++k) {
        text += (k > 0 ? ", " : "") + std::to_string(runs[k].first);
        if (runs[k].second != runs[k].first)
            text += "-" + std::to_string(runs[k].second);
    }
    // The number is that of all runs, not of those left out: ten runs print eight and then "(10
    // runs in all)".
    if (runs.size() > 8)
        text += ", ... (" + std::to_string(runs.size()) + " runs in all)";
    return text;
}

// A register value as --explain shows it: whole up to 256 bits, else the 64 digits that its
// window names ("...DIGITS... (bits 263 to 8)").
void expect_value(const std::string &explained, const std::string &full, const std::string &what)
{
    // Drops the remark that follows a mask when the command has none. Without the remark find
    // gives npos and substr keeps the whole text.
    const std::string value = explained.substr(0, explained.find(" (no MASK"));
    const size_t window = value.find(" (bits ");
    if (window == std::string::npos) {
        EXPECT_EQ(value, full) << what;
        return;
    }
    // "0x...DIGITS... (bits HIGH to LOW)", the dots where digits are left out.
    std::string digits = value.substr(2, window - 2);
    // Dots can stand at either end, depending on where the window lies, so each end is stripped on
    // its own.
    if (digits.rfind("...", 0) == 0)
        digits.erase(0, 3);
    if (digits.size() >= 3 && digits.compare(digits.size() - 3, 3, "...") == 0)
        digits.erase(digits.size() - 3);
    const size_t to = value.find(" to ", window);
    ASSERT_NE(to, std::string::npos) << value;
    // Turns the lowest bit of the window into a count of hex digits below it. For "(bits 263 to
    // 8)" that is 8 / 4 = 2 digits to leave out on the right, and 263 - 8 + 1 = 256 bits make the
    // 64 digits shown.
    const size_t low = std::stoul(value.substr(to + 4)) / 4;
    const std::string whole = full.substr(2);
    // Without this the subtraction on the next line could wrap and substr would throw.
    ASSERT_GE(whole.size(), low + digits.size()) << what;
    EXPECT_EQ(digits, whole.substr(whole.size() - low - digits.size(), digits.size())) << what;
    EXPECT_EQ(digits.size(), 64u) << what;
}

// The facts of a failure in the JSON are those --explain prints for the same run: both are
// made of one structure, and this holds the JSON's fields to the text's lines.
void expect_same_facts(const json &failure, const std::string &explain_text)
{
    // The branch below is chosen by which member the failure holds, with the code -2 as the one
    // exception; the map line is checked after all of them.
    const Explained ex = parse_explain(explain_text);
    // The JSON also carries the text word for word. The checks that follow are for its structured
    // fields, which could be wrong while this copy is right.
    EXPECT_EQ(failure["explain"], explain_text);
    const std::string kind = failure["kind"];
    if (failure.contains("compare")) {
        const json &c = failure["compare"];
        std::string head = "Explain: " + kind + " in " + failure["file"].get<std::string>() + " at offset ";
        char offset[16];
        // At least four digits, more if needed: 26 gives "0x001A". The buffer has room for the
        // eight digits of a 32-bit offset.
        snprintf(offset, sizeof offset, "0x%04X", failure["offset"].get<unsigned>());
        head += offset;
        if (failure.contains("svf"))
            head += " (" + failure["svf"]["place"].get<std::string>() + ")";
        EXPECT_EQ(ex.headline, head);
        EXPECT_EQ(ex.at("command"), c["command"]);
        const json &scan = c["scan"];
        // Only 1 takes the singular, so an empty header reads "header 0 bits".
        const auto bits = [](unsigned n) { return std::to_string(n) + (n == 1 ? " bit" : " bits"); };
        std::string path = scan["register"].get<std::string>() + " scan of " + bits(scan["bits"]) + ", ";
        // A cascade scan prints no header, trailer or end state, so those fields are not compared
        // for it.
        path += scan["cascade"] ? "cascade (no header, trailer or end move)"
                                : "header " + bits(scan["header"]) + ", trailer " + bits(scan["trailer"]) + ", then " +
                                      scan["end_state"].get<std::string>();
        EXPECT_EQ(ex.at("path"), path);
        expect_value(ex.at("read"), c["read"], "read");
        expect_value(ex.at("expected"), c["expected"], "expected");
        expect_value(ex.at("mask"), c["mask"], "mask");
        // The remark must be there exactly when the JSON says the compare is not masked;
        // expect_value has cut it off and would not notice.
        EXPECT_EQ(ex.at("mask").find("(no MASK: every bit)") != std::string::npos, !c["masked"].get<bool>());
        const size_t count = c["differ"]["count"];
        // The count and the list are separate JSON fields, and the one text line ties them both
        // down. Bits 3, 4, 5, 9 must read "4 bits: 3-5, 9".
        EXPECT_EQ(ex.at("differ"), std::to_string(count) + (count == 1 ? " bit: " : " bits: ") + runs_of(c["differ"]["bits"]));
        // A null in the JSON stands for a line that --explain leaves out, which at() reports as
        // "".
        EXPECT_EQ(ex.at("fault"), c["fault"].is_null() ? "" : c["fault"].get<std::string>());
        EXPECT_EQ(ex.at("hint"), c["hint"].is_null() ? "" : c["hint"].get<std::string>());
        EXPECT_EQ(ex.at("retries").empty(), c["retries"] == 0);
        // One text line serves both kinds of loop, so it must be there if either member is.
        EXPECT_EQ(ex.at("loop").empty(), !c.contains("repeat") && !c.contains("lcount"));
    } else if (failure.contains("file_error")) {
        const json &fe = failure["file_error"];
        char offset[16];
        snprintf(offset, sizeof offset, "0x%04X", failure["offset"].get<unsigned>());
        EXPECT_EQ(ex.headline, "Explain: file error in " + failure["file"].get<std::string>() + " at offset " + offset +
                                   ": " + fe["message"].get<std::string>());
        // These members are optional. A missing one defaults to "", which then demands that the
        // text has no such line.
        EXPECT_EQ(ex.at("found"), fe.value("found", ""));
        EXPECT_EQ(ex.at("command"), fe.value("command", ""));
        EXPECT_EQ(ex.at("reason"), fe.value("reason", ""));
        // A null last_good means no command came before the error, and the text then says "none".
        std::string last_good = "none";
        if (!fe["last_good"].is_null()) {
            snprintf(offset, sizeof offset, "0x%04X", fe["last_good"]["offset"].get<unsigned>());
            last_good = std::string("at ") + offset + ": " + fe["last_good"]["command"].get<std::string>();
        }
        // Searched in the raw text because parse_explain cannot split this line well: in "  last
        // good command at 0x0010: ..." the first colon comes after the offset, which would become
        // part of the key. The comparison runs to the end of the text, so this must be its last
        // line.
        const size_t line = explain_text.find("  last good command");
        ASSERT_NE(line, std::string::npos);
        EXPECT_EQ(explain_text.substr(line), "  last good command" + std::string(last_good == "none" ? ": " : " ") +
                                                 last_good + "\n");
    } else if (failure.contains("version")) {
        EXPECT_EQ(ex.headline, "Explain: wrong file type: " + failure["file"].get<std::string>());
        const json &v = failure["version"];
        // A null "found" means the file was too short to hold a version string, and the text then
        // gives the file's length instead.
        EXPECT_EQ(ex.at("version"), v["found"].is_null() ? "the file ends after " + std::to_string(v["file_bytes"].get<size_t>()) +
                                                                " bytes, inside the version string"
                                                          : "\"" + v["found"].get<std::string>() + "\" found");
        // Rebuilds the list as quoted names with commas between them. Each pass opens and closes
        // its own quotes, and the comma depends on whether anything was written before.
        std::string plays;
        for (const json &p : v["plays"])
            plays += (plays.empty() ? "\"" : ", \"") + p.get<std::string>() + "\"";
        EXPECT_EQ(ex.at("plays"), plays);
    } else if (failure["code"] == -2) {
        EXPECT_EQ(ex.headline, "Explain: can't find the file " + failure["file"].get<std::string>());
        EXPECT_EQ(ex.at("reason"), failure["reason"]);
    } else if (failure.contains("crc")) {
        EXPECT_EQ(ex.headline, "Explain: crc verification error in " + failure["file"].get<std::string>());
        EXPECT_EQ(ex.at("crc"), failure["crc"]["file"].get<std::string>() + " in the file, " +
                                    failure["crc"]["computed"].get<std::string>() + " computed");
    } else {
        // A failure of an unknown shape must fail the test here, or a new kind of failure would
        // pass unchecked.
        ADD_FAILURE() << "no facts to hold against --explain: " << failure.dump();
    }
    // Checked for every kind of failure: without a map_note in the JSON the text must have no map
    // line.
    EXPECT_EQ(ex.at("map"), failure.contains("map_note") ? failure["map_note"].get<std::string>() : "");
}

// Adds a compiled vendor file to what ProgramTest offers: the directory dir_ and the helpers for
// running a program, quoting a path and writing a file.
class Reports : public qxb::testing_support::ProgramTest {
protected:
    Reports() : ProgramTest("qxb_reports_") {}

    // The hackrf file compiled, with its map beside it.
    std::string vendor_file()
    {
        const auto r = run(SVF2QXB_PATH, "--quiet " + quoted(kCorpus / "hackrf_default.svf") + " -o " +
                                             quoted(dir_ / "hackrf.qxb"));
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. After a failed compile the path still comes back, and the caller's own checks
        // fail as well.
        EXPECT_EQ(r.status, 0) << r.err;
        return (dir_ / "hackrf.qxb").string();
    }
};

// One run of the player and what its reports must say. The checks branch on the code, so a new
// case needs its outcome, code and last_played to agree.
struct Case {
    const char *what;
    std::vector<std::string> args;  // options and files
    const char *outcome;
    int code;               // of the last file played; 2: the port failed in it
    uint64_t access_limit;  // 0: none
    size_t last_played;     // the file that ended the run
};

// Each case is played three times with the same arguments and port limit: plain, with three
// reports, and with --explain. The differences between those outputs are what is tested.
TEST_F(Reports, EachKindTellsTheRunAndChangesNothingOfIt)
{
    if (!fs::is_directory(kCorpus))
        GTEST_SKIP() << "no vendor SVF files in " << kCorpus;
    std::string crc = slurp(kExamples / "idcode.qxb");
    // Flips one bit of the third byte, so that the CRC held in the file no longer matches its
    // contents.
    crc[2] = static_cast<char>(crc[2] ^ 0x01);
    const std::string crc_file = write("crc.qxb", crc).string();
    const std::string idcode = (kExamples / "idcode.qxb").string();
    // The first 30 bytes end in the middle of a command, which the player answers with -4.
    const std::string cut_file = write("cut.qxb", slurp(kExamples / "idcode.qxb").substr(0, 30)).string();
    const std::string old_file = write("old.qxb", "____19.1\xFF").string();
    // The file expects an IDCODE that the virtual device does not have, so its compare fails with
    // -1.
    const std::string wrong_idcode = qxb::test::write_temp_file("wrong_idcode.qxb", qxb::test::idcode_file(0x1AB0C0DF));
    const Case cases[] = {
        {"a passing file", {idcode}, "pass", 0, 0, 0},
        {"a failing IDCODE compare, and a file not played after it", {wrong_idcode, idcode}, "fail", -1, 0, 0},
        {"a failing verify deep in a vendor file",
         {"--chain=" + (kChains / "xc2c64a.json").string(), vendor_file()},
         "fail",
         -1,
         0,
         0},
        {"a USERCODE stop", {"--chain=" + (kExamples / "usercode.json").string(), (kExamples / "usercode.qxb").string()},
         "pass",
         1,
         0,
         0},
        {"a CRC failure", {crc_file}, "fail", -6, 0, 0},
        {"a dry run, whose answers the report's compares see", {"--dry-run", vendor_file()}, "pass", 0, 0, 0},
        {"a file cut inside a command", {cut_file}, "fail", -4, 0, 0},
        {"a version the player does not play", {old_file}, "fail", -3, 0, 0},
        {"a file that cannot be found", {(dir_ / "nope.qxb").string()}, "fail", -2, 0, 0},
        {"a port failure", {idcode}, "error", 2, 300, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The case's own arguments follow the options under test. The limit is set before each run
        // and cleared after it, since it would otherwise reach the runs that follow.
        const auto played = [&](std::vector<std::string> options) {
            options.insert(options.end(), c.args.begin(), c.args.end());
            qxb::port::set_port_access_limit(c.access_limit);
            const auto r = run_player(options);
            qxb::port::set_port_access_limit(0);
            return r;
        };
        // The upper-case extension checks that the report's kind is found regardless of case. The
        // call below also uses both ways of giving the option, with "=" and as a separate
        // argument.
        const fs::path json_path = dir_ / "run.json", xml_path = dir_ / "run.xml", html_path = dir_ / "run.HTML";
        const auto plain = played({});
        const auto reported = played({"--report=" + json_path.string(), "--report", xml_path.string(),
                                      "--report=" + html_path.string()});
        // Status and output must be the same as without reports, down to the byte.
        EXPECT_EQ(reported.status, plain.status);
        EXPECT_EQ(reported.output, plain.output);
        const auto explained = played({"--explain"});
        // --explain adds its lines after the summary: what it adds is the report's.
        ASSERT_EQ(explained.output.compare(0, plain.output.size(), plain.output), 0);
        // The assertion above has shown that the plain output is a prefix, so this start lies
        // within the string.
        const std::string explain_text = explained.output.substr(plain.output.size());

        const json j = json::parse(slurp(json_path));
        EXPECT_EQ(j["status"], plain.status);
        EXPECT_EQ(j["outcome"], c.outcome);
        EXPECT_EQ(j["port"], "virtual");
        EXPECT_EQ(j["report_version"], 1);
        size_t files = 0;
        // Counts arguments that do not start with "--" as files. This works as long as the cases
        // give their option values with "=", not as separate arguments.
        for (const std::string &arg : c.args)
            files += arg.rfind("--", 0) == 0 ? 0 : 1;
        ASSERT_EQ(j["files"].size(), files);
        const json &last = j["files"][c.last_played];
        // Files after the one that ended the run must still be listed, marked as not played and
        // with the reason. With two files and last_played 0, this checks the second.
        for (size_t k = c.last_played + 1; k < files; ++k) {
            EXPECT_FALSE(j["files"][k]["played"].get<bool>());
            EXPECT_EQ(j["files"][k]["skipped"], "an earlier file failed");
        }
        if (c.code == 2) {
            EXPECT_TRUE(last["result"].is_null());
            EXPECT_EQ(last["result_text"], "port failure");
            // Taken from the last "Error: " to the end of the output, so the message must also be
            // the last line printed.
            EXPECT_EQ("Error: " + j["error"].get<std::string>() + "\n",
                      plain.output.substr(plain.output.rfind("Error: ")));
            EXPECT_TRUE(j["failure"].is_null());
            // The player's verdict after a fault of the port is not the board's.
            EXPECT_TRUE(j["summary"].is_null());
        } else {
            EXPECT_EQ(last["result"], c.code);
            // A process status keeps only the low byte of the result: -1 becomes 255 and -6
            // becomes 250.
            EXPECT_EQ(last["status"], c.code & 0xFF);
            // A missing file and a wrong version are refused before any clock is sent. The CRC
            // failure and the cut file do reach the port, so they must show pulses.
            EXPECT_EQ(last["tck_pulses"].get<uint64_t>() > 0, c.code != -2 && c.code != -3);
        }
        // A stop with a positive code is a pass: it has no failure in the JSON and --explain adds
        // nothing.
        if (c.code < 0 && c.code != 2) {
            ASSERT_FALSE(j["failure"].is_null());
            expect_same_facts(j["failure"], explain_text);
        } else {
            EXPECT_TRUE(j["failure"].is_null());
            EXPECT_EQ(explain_text, "");
        }

        // A dry run's block is the report's, and its compares are the ones listed.
        const size_t dry = plain.output.find("  compares: ");
        EXPECT_EQ(j["dry_run"].is_null(), dry == std::string::npos);
        if (dry != std::string::npos) {
            // 12 is the length of "  compares: "; stoul reads the number after it and stops at the
            // first character that is no digit.
            EXPECT_EQ(std::stoul(plain.output.substr(dry + 12)), j["compares"].get<uint64_t>());
        }

        const std::string xml = slurp(xml_path);
        EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites", 0), 0u);
        size_t testcases = 0;
        for (size_t at = 0; (at = xml.find("<testcase ", at)) != std::string::npos; ++at)
            ++testcases;
        // Files that were not played have a testcase as well, so the count is that of all files
        // given.
        EXPECT_EQ(testcases, j["files"].size());
        // A verdict on the board is a <failure>, while a fault of the port is an <error>; a run
        // must not show one as the other.
        EXPECT_EQ(xml.find("<failure ") != std::string::npos, c.code < 0 && c.code != 2);
        EXPECT_EQ(xml.find("<error ") != std::string::npos, c.code == 2);
        EXPECT_EQ(xml.find("<skipped ") != std::string::npos, c.last_played + 1 < files);

        // Every differing bit is marked in the drawing, under its own id.
        const std::string html = slurp(html_path);
        EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
        // The page must stand on its own: no scripts and no sources loaded over the network.
        EXPECT_EQ(html.find("<script"), std::string::npos);
        EXPECT_EQ(html.find("src=\"http"), std::string::npos);
        std::vector<size_t> marked;
        const std::string mark = "<mark id=\"d-";
        // Reads the bit number after "d-"; stoul stops at the quote that ends the id. Comparing
        // the whole list below also catches a bit marked twice or out of order.
        for (size_t at = html.find(mark); at != std::string::npos; at = html.find(mark, at + 1))
            marked.push_back(std::stoul(html.substr(at + mark.size(), 8)));
        // Stays empty unless a compare failed, so every other page must have neither marks nor a
        // waveform.
        std::vector<size_t> differ;
        if (!j["failure"].is_null() && j["failure"].contains("compare"))
            differ = j["failure"]["compare"]["differ"]["bits"].get<std::vector<size_t>>();
        EXPECT_EQ(marked, differ);
        EXPECT_EQ(html.find("id=\"waveform\"") != std::string::npos, !differ.empty());
        // The failed scan's path: from its rest through Capture and every Shift edge to its end state.
        if (!differ.empty()) {
            const json &scan = j["failure"]["compare"]["scan"];
            const std::string reg = scan["register"];
            const size_t path = html.find("<p class=\"path\" id=\"path\">");
            ASSERT_NE(path, std::string::npos);
            const std::string steps = html.substr(path, html.find("</p>", path) - path);
            EXPECT_NE(steps.find("<span>Capture-" + reg + "</span>"), std::string::npos) << steps;
            // Every bit of header, data and trailer takes one clock in Shift, so the path must
            // show their sum.
            const unsigned shifts = scan["bits"].get<unsigned>() + scan["header"].get<unsigned>() +
                                    scan["trailer"].get<unsigned>();
            EXPECT_NE(steps.find("Shift-" + reg + " &times;" + std::to_string(shifts) + "</span>"), std::string::npos)
                << steps;
            const std::string end = scan["end_state"] == "IDLE"      ? "Run-Test/Idle"
                                    : scan["end_state"] == "DRPAUSE" ? "Pause-DR"
                                    : scan["end_state"] == "IRPAUSE" ? "Pause-IR"
                                                                     : "Test-Logic-Reset";
            // Run-Test/Idle is reached through Update, while a Pause state follows Exit1 directly,
            // so Update is expected only for the first.
            const std::string last = "<span>Exit1-" + reg + "</span><span>" +
                                     (end == "Run-Test/Idle" ? "Update-" + reg + "</span><span>" : "") + end +
                                     "</span>";
            ASSERT_GE(steps.size(), last.size());
            EXPECT_EQ(steps.substr(steps.size() - last.size()), last) << steps;
        }
    }
}

// What the page draws around the first differing bit is what the trace holds there.
TEST_F(Reports, TheWaveformIsTheTracesOwn)
{
    if (!fs::is_directory(kCorpus))
        GTEST_SKIP() << "no vendor SVF files in " << kCorpus;
    const fs::path page = dir_ / "page.html", trace = dir_ / "trace.vcd";
    // One run writes both the trace and the page, so their times can be compared directly.
    const auto r = run_player({"--chain=" + (kChains / "xc2c64a.json").string(), "--trace=" + trace.string(),
                               "--report=" + page.string(), vendor_file()});
    ASSERT_EQ(r.status, 255);
    const std::string html = slurp(page);
    // Gives the text between the quotes of the first such attribute at or after the position, or
    // "" if there is none. The 2 added to the name's length skips the equals sign and the opening
    // quote.
    const auto attribute = [&html](size_t from, const std::string &name) {
        const size_t at = html.find(name + "=\"", from);
        return at == std::string::npos ? std::string() : html.substr(at + name.size() + 2,
                                                                      html.find('"', at + name.size() + 2) -
                                                                          at - name.size() - 2);
    };
    const size_t svg = html.find("<svg id=\"waveform\"");
    ASSERT_NE(svg, std::string::npos);
    const uint64_t from = std::stoull(attribute(svg, "data-from"));
    const uint64_t to = std::stoull(attribute(svg, "data-to"));
    EXPECT_LT(from, to);
    const qxb::test::VcdFile vcd = qxb::test::read_vcd(trace.string());
    size_t lines = 0;
    for (const char *wire : {"TCK", "TMS", "TDI", "TDO"}) {
        const size_t at = html.find("data-line=\"" + std::string(wire) + "\"", svg);
        ASSERT_NE(at, std::string::npos) << wire;
        std::string traced;
        std::string name = wire;
        // The page names the wires in capitals and the trace in lower case. This arithmetic holds
        // only for the letters A to Z, which is all these names contain.
        for (char &c : name)
            c = static_cast<char>(c - 'A' + 'a');
        for (const qxb::test::VcdChange &change : vcd.changes) {
            // The start of the window is left out and its end included: a change at data-from
            // itself is not listed. A rise at 120 and a fall at 180 read "120:1 180:0".
            if (change.wire == name && change.time > from && change.time <= to)
                traced += (traced.empty() ? "" : " ") + std::to_string(change.time) + ":" + (change.level ? "1" : "0");
        }
        EXPECT_EQ(attribute(at, "data-changes"), traced) << wire;
        lines += traced.empty() ? 0 : 1;
    }
    // TCK pulses, and TDI or TDO moves, in the window.
    EXPECT_GE(lines, 2u);
}

TEST_F(Reports, RefusedBeforeThePlayerAndNothingWritten)
{
    const std::string idcode = (kExamples / "idcode.qxb").string();
    // Works on a copy, so that if the refusal did not happen, the example file would not be
    // overwritten.
    const std::string chain = write("c.json", slurp(kExamples / "usercode.json")).string();
    const std::string out = (dir_ / "r.json").string();
    struct Refusal {
        std::vector<std::string> args;
        std::string line;
    };
    // The cases are an unknown extension, one file named for two reports, a report that would
    // overwrite an input, and a mode that plays no files.
    const Refusal refusals[] = {
        {{"--report=" + (dir_ / "r.txt").string(), idcode},
         "Error: option --report: \"" + (dir_ / "r.txt").string() + "\" does not end in .html, .json or .xml\n"},
        {{"--report=" + out, "--report=" + out, idcode}, "Error: option --report: " + out + " is also the file of --report\n"},
        {{"--chain=" + chain, "--report=" + chain, idcode}, "Error: option --report: " + chain + " is a file this run reads\n"},
        {{"--scan", "--report=" + out}, "Error: option --report reports on the files played; --scan plays none\n"},
    };
    // Takes the status from another bad option instead of a fixed number, so the refusals are held
    // to the same status as any such error.
    const int option_error = run_player({"--tck-hz=0", idcode}).status;
    for (const Refusal &r : refusals) {
        const auto refused = run_player(r.args);
        EXPECT_EQ(refused.output, r.line);
        EXPECT_EQ(refused.status, option_error);
        // Checked after each refusal, since a report file created and left empty would also be
        // wrong.
        EXPECT_FALSE(fs::exists(out));
        EXPECT_EQ(slurp(chain), slurp(kExamples / "usercode.json"));
    }
}

// A report lost is no pass: the run says so after its summary and ends with the status of
// an output not written (4); a failed run keeps its own status.
TEST_F(Reports, AReportThatCannotBeWrittenIsAnError)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    const fs::path full = dir_ / "full.json";
    // Writes to /dev/full fail with "No space left on device". The link gives the device a name
    // that ends in .json, without which the option would be refused.
    fs::create_symlink("/dev/full", full);
    for (const char *example : {"idcode.qxb", "verify_fail.qxb"}) {
        const std::string file = (kExamples / example).string();
        const auto plain = run_player({file});
        const auto lost = run_player({"--report=" + full.string(), file});
        // The error must follow the complete normal output: losing the report may not cost the
        // user the summary.
        EXPECT_EQ(lost.output, plain.output + "Error: " + full.string() + ": cannot write: No space left on device\n");
        EXPECT_EQ(lost.status, plain.status == 0 ? 4 : plain.status) << example;
    }
}

TEST_F(Reports, ANameFromOutsideIsEscapedInThePage)
{
    // Quotes, markup and a byte that is not UTF-8 in the name of a file that fails.
    const std::string name = "a<b>&\"c'\xFF.qxb";
    const fs::path file = write(name, std::string(slurp(kExamples / "verify_fail.qxb")));
    const fs::path page = dir_ / "page.html", xml = dir_ / "page.xml", js = dir_ / "page.json";
    const auto r = run_player({"--report=" + page.string(), "--report=" + xml.string(), "--report=" + js.string(),
                               file.string()});
    EXPECT_EQ(r.status, 255);
    // Both markup formats must escape alike, so one expected string serves for the two.
    for (const fs::path &report : {page, xml}) {
        const std::string text = slurp(report);
        EXPECT_EQ(text.find("<b>"), std::string::npos) << report;
        EXPECT_EQ(text.find('\xFF'), std::string::npos) << report;
        // The three bytes EF BF BD are U+FFFD in UTF-8, which takes the place of the invalid byte.
        // Both kinds of quotes are escaped too, so the name can also stand inside an attribute.
        EXPECT_NE(text.find("a&lt;b&gt;&amp;&quot;c&#39;\xEF\xBF\xBD.qxb"), std::string::npos) << report;
    }
    // The player shows the name lower-cased.
    std::string shown = (dir_ / "a<b>&\"c'\xEF\xBF\xBD.qxb").string();
    // Changes only ASCII capitals, so the bytes of the replacement character stay whole.
    for (char &ch : shown)
        ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    // The JSON gets the replacement character too, but no markup escapes: parsed back, the name
    // has its plain quotes and angle brackets.
    EXPECT_EQ(json::parse(slurp(js))["failure"]["file"], shown);

    struct Text {
        std::string in, out;
    };
    // Control characters that XML 1.0 forbids become visible text, while tab and newline stay. The
    // text with a NUL gives its length, 8, because the literal would otherwise end at the NUL.
    // Valid sequences of two, three and four bytes pass through, and in the broken ones each byte
    // gets its own replacement: C0 AF gives two and ED A0 80 gives three.
    const Text texts[] = {
        {"plain", "plain"},
        {"<&>\"'", "&lt;&amp;&gt;&quot;&#39;"},
        {"tab\tline\nend", "tab\tline\nend"},
        {std::string("nul\0esc\x1B", 8), "nul\\x00esc\\x1B"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"\xC0\xAF \xED\xA0\x80 \xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Text &t : texts)
        EXPECT_EQ(qxb::report::escaped(t.in), t.out) << t.in;
}

}  // namespace
