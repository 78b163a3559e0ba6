// SPDX-License-Identifier: Apache-2.0
#include <cinttypes>
#include <cstdio>

#include "report/markup.h"
#include "report/writers.h"

namespace qxb::report {

namespace {

// Seconds to the millisecond: the schema's consumers take no more decimals.
std::string seconds(uint64_t ns)
{
    char text[40];
    // Integer division cuts and does not round: 1999999 ns gives "0.001" and 2500000000 ns gives
    // "2.500". Padding the remainder to three digits keeps 5 ms from reading as ".5".
    snprintf(text, sizeof text, "%" PRIu64 ".%03" PRIu64, ns / 1000000000u, (ns / 1000000u) % 1000u);
    return text;
}

// The leading space lets calls be chained straight after a tag name. Only the value is escaped, so
// the name must already be valid XML.
std::string attribute(const char *name, const std::string &value)
{
    return std::string(" ") + name + "=\"" + escaped(value) + "\"";
}

std::string property(const std::string &name, const std::string &value)
{
    return "      <property" + attribute("name", name) + attribute("value", value) + "/>\n";
}

std::string joined(const std::vector<std::string> &words)
{
    std::string text;
    for (const std::string &word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

}  // namespace

// Goes over the files twice, because the totals stand in opening tags that precede the test cases.
// Both passes must sort files by the same rules, or the totals would disagree with the elements
// below them.
std::string junit_report(const RunReport &run)
{
    std::size_t failures = 0, errors = 0, skipped = 0;
    for (const FileRun &file : run.files) {
        // The order of the tests matters: a file neither played nor refused is skipped before its
        // missing result could count as an error. Results 0 and 1 fall through all branches and
        // count as passes.
        if (!file.played && !file.refused)
            ++skipped;
        else if (!file.result)
            ++errors;
        else if (*file.result < 0)
            ++failures;
    }
    // Shared by both enclosing elements; the skipped count is added to testsuite alone.
    const std::string counts = attribute("tests", std::to_string(run.files.size())) +
                               attribute("failures", std::to_string(failures)) +
                               attribute("errors", std::to_string(errors));
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<testsuites" + attribute("name", "qxb") + counts + attribute("time", seconds(run.ns)) + ">\n";
    out += "  <testsuite" + attribute("name", "qxb " + joined(run.command_line)) + counts +
           attribute("skipped", std::to_string(skipped)) + attribute("time", seconds(run.ns)) +
           attribute("timestamp", run.timestamp) + ">\n";
    out += "    <properties>\n";
    out += property("program", run.program_version);
    out += property("port", run.port);
    out += property("status", std::to_string(run.status));
    out += property("outcome", run.outcome);
    if (!run.refused.empty())
        out += property("refused", run.refused);
    out += property("tck_pulses", std::to_string(run.tck_pulses));
    if (run.chain) {
        for (std::size_t d = 0; d < run.chain->size(); ++d) {
            const ChainDevice &device = (*run.chain)[d];
            // Devices are numbered from 1, so the first one's name is under "chain.1.name".
            const std::string key = "chain." + std::to_string(d + 1) + ".";
            out += property(key + "name", device.name);
            out += property(key + "ir_length", std::to_string(device.ir_length));
            if (!device.idcode.empty())
                out += property(key + "idcode", device.idcode);
        }
    }
    out += "    </properties>\n";
    for (const FileRun &file : run.files) {
        // The kind of port only: readers split a class name at its dots.
        const std::string port_kind = run.port.substr(0, run.port.find(':'));
        // A port text "sim:x.y" gives the class "qxb.sim". Without a colon, find returns npos and
        // substr keeps the whole text.
        out += "    <testcase" + attribute("name", file.shown) + attribute("classname", "qxb." + port_kind) +
               attribute("time", seconds(file.ns));
        // A pass needs no child element, so the tag is closed at once and the rest of the loop is
        // passed over.
        if ((file.played || file.refused) && file.result && *file.result >= 0) {
            out += "/>\n";
            continue;
        }
        out += ">\n";
        if (!file.played && !file.refused) {
            out += "      <skipped" + attribute("message", file.skipped) + "/>\n";
        } else if (!file.result) {
            // The error text belongs to the run, so each file without a result repeats it.
            out += "      <error" + attribute("message", run.error) + attribute("type", "port failure") + ">" +
                   escaped(run.error) + "</error>\n";
        } else {
            const std::string kind = result_text(*file.result);
            // The long explanation goes only to files whose shown name matches the recorded
            // failure; other failed files fall back to the short result text.
            const std::string body = run.failure && run.failure->file == file.shown ? run.failure->explain : kind;
            // A refused file's message also carries the run's reason for refusing.
            const std::string message = file.refused ? kind + ": " + run.refused : kind;
            out += "      <failure" + attribute("message", message) + attribute("type", kind) + ">" + escaped(body) +
                   "</failure>\n";
        }
        out += "    </testcase>\n";
    }
    out += "  </testsuite>\n</testsuites>\n";
    return out;
}

}  // namespace qxb::report
