// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_REPORT_WRITERS_H
#define QXB_REPORT_WRITERS_H

#include <optional>
#include <string>

#include "report/run_report.h"

namespace qxb::report {

// The kinds of report, by the name's extension (any case): .html or .htm, .json, .xml.
enum class ReportKind { html, json, junit };
std::optional<ReportKind> report_kind(const std::string &path);

// One JSON object for the run; its fields are documented in the manual page.
std::string json_report(const RunReport &run);

// JUnit XML: one testsuite for the run, one testcase per file.
std::string junit_report(const RunReport &run);

// One self-contained page: inline style and drawings, no script, nothing fetched.
std::string html_report(const RunReport &run);

std::string report_text(ReportKind kind, const RunReport &run);

// A register value of `bits` wire bits as --explain shows it: "0x" and upper-case digits,
// bit 0 the least significant.
std::string register_hex(const Bits &wire, std::size_t bits);

// The result code's status and its words: "pass", "USERCODE already present", the player's
// text of a failure.
int status_of(int result);
std::string result_text(int result);

}  // namespace qxb::report

#endif
