// SPDX-License-Identifier: Apache-2.0
// SVF to QXB as the qxbasm text shows it: every construct, the carry-over rules, the
// splits at the limits and the faults.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bytecode/assembler.h"
#include "svf/compiler.h"
#include "svf/reader.h"
#include "svf/sink.h"
#include "svf/svf2qxb.h"

namespace qxb::svf {
namespace {

// What every compiled file sets first, since the player keeps it from the file before.
constexpr const char *kPreamble = "crc auto\n"
                                  "version \"____12.1\"\n"
                                  "COMPRESSED\n"
                                  "ENDDR IDLE\n"
                                  "ENDIR IDLE\n"
                                  "HIR 0\n"
                                  "TIR 0\n"
                                  "HDR 0\n"
                                  "TDR 0\n"
                                  "MAXSIZE ";

// Drops blank lines and lines that are all comment, and cuts a trailing comment at the two spaces
// and '#' before it. Without such a comment find() gives npos and the line stays whole. The
// indentation inside a REPEAT is kept, so the expected texts below have to carry it.
std::string without_comments(const std::string &text)
{
    std::istringstream lines(text);
    std::string line;
    std::string out;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        out += line.substr(0, line.find("  #")) + "\n";
    }
    return out;
}

// The commands after the preamble, without comments and the closing ENDFILE.
std::string body(const std::string &svf, std::vector<Warning> *warnings = nullptr)
{
    std::istringstream lines(without_comments(compile_string(svf, Options{true, true, {}}, warnings)));
    std::string line;
    std::string out;
    // The nine full lines of kPreamble, then MAXSIZE with its number, RESETFLOW and VENDOR. A
    // command added to what the compiler writes first has to be counted here too, or it shows up
    // in every expected text.
    int preamble = 12;
    while (std::getline(lines, line)) {
        if (preamble > 0) {
            --preamble;
            continue;
        }
        if (line == "ENDFILE")
            break;
        // Commands are joined by line breaks with none at the end, so an SVF that needs no command
        // gives "".
        out += (out.empty() ? "" : "\n") + line;
    }
    return out;
}

// `what` names the row when it fails, `svf` is the input and `qxb` the exact text body() must give
// for it.
struct Case {
    const char *what;
    std::string svf;
    std::string qxb;
};

// The expected texts fix the layout as well as the effect: which moves are written, where a REPEAT
// starts and how many digits a value has. A change of the compiler that plays the same but is laid
// out differently fails here, while timing_of() below would accept it.
TEST(SvfCompiler, EachConstructAsText)
{
    // Values are written with the bit shifted first at the low end, so a header lies below the
    // scan and a trailer above it: header 3 (2 bits), scan A (4 bits) and trailer 1 make 3 + (A <<
    // 2) + (1 << 6) = 0x6B. A WAIT above 32767 is 32768 plus milliseconds, so 5 s is 32768 + 5000
    // = 37768. Up to eight like commands are written out and nine become a REPEAT: 589825 pulses
    // are 9 × 65535 + 10. In RESET, 60 pulses take ten STATE RESET and 13 round up to three, six
    // pulses to each.
    const Case cases[] = {
        {"IR and DR scans with compare", "SIR 8 TDI (01); SDR 32 TDI (0) TDO (0C0FFEE1) MASK (0FFFFFFF);",
         "SIR 8 TDI 0x01\nSDR 32 TDI 0x00000000 TDO 0x0C0FFEE1 MASK 0x0FFFFFFF"},
        {"TDI carries over at the same length", "SDR 8 TDI (AA); SDR 8 TDO (55);",
         "SDR 8 TDI 0xAA\nSDR 8 TDI 0xAA TDO 0x55"},
        {"MASK carries over, TDO is compared only where written",
         "SDR 8 TDI (1) TDO (2) MASK (0F); SDR 8 TDO (3); SDR 8;",
         "SDR 8 TDI 0x01 TDO 0x02 MASK 0x0F\nSDR 8 TDI 0x01 TDO 0x03 MASK 0x0F\nSDR 8 TDI 0x01"},
        {"a new length sets MASK back to all ones", "SDR 8 TDI (1) MASK (0F); SDR 4 TDI (1) TDO (2);",
         "SDR 8 TDI 0x01\nSDR 4 TDI 0x1 TDO 0x2"},
        {"a MASK of zeros compares nothing and is no display read", "SDR 8 TDI (1) TDO (FF) MASK (00);",
         "SDR 8 TDI 0x01"},
        {"SMASK only marks don't-care bits", "SIR 8 TDI (A5) SMASK (0F);", "SIR 8 TDI 0xA5"},
        {"lower case, comments, values over lines", "sdr 16 tdi (ab\n cd) // c\n ! c2\n tdo\n(1234);",
         "SDR 16 TDI 0xABCD TDO 0x1234"},
        {"zero digits beyond the length", "SIR 8 TDI (0001);", "SIR 8 TDI 0x01"},
        {"a DR scan from Pause-DR goes on from the last, nothing between",
         "ENDDR DRPAUSE; SDR 8 TDI (1); SDR 8 TDI (2);", "ENDDR DRPAUSE\nSDR 8 TDI 0x01\nSDR 8 TDI 0x02"},
        {"an IR scan from Pause-IR too", "ENDIR IRPAUSE; SIR 8 TDI (1); SIR 8 TDI (2);",
         "ENDIR IRPAUSE\nSIR 8 TDI 0x01\nSIR 8 TDI 0x02"},
        {"a DR scan after RUNTEST in Pause-DR shifts what was captured on the way in",
         "RUNTEST DRPAUSE 1E-3 SEC; SDR 16 TDI (A0);", "STATE DRPAUSE\nWAIT 1000\nSDR 16 TDI 0x00A0"},
        {"end state RESET", "ENDDR RESET; SDR 8 TDI (1);", "ENDDR DRPAUSE\nSDR 8 TDI 0x01\nSTATE RESET"},
        {"end state in the other register's pause", "ENDIR DRPAUSE; SIR 8 TDI (1); SDR 8 TDI (2);",
         "ENDIR IRPAUSE\nSIR 8 TDI 0x01\nSTATE DRPAUSE\nSDR 8 TDI 0x02"},
        {"header and trailer are shifted in the same scan, header first",
         "HIR 2 TDI (3); TIR 1 TDI (1); SIR 4 TDI (A);", "SIR 7 TDI 0x6B"},
        {"header TDO is compared", "HDR 1 TDI (0) TDO (1); SDR 4 TDI (F) TDO (5);", "SDR 5 TDI 0x1E TDO 0x0B"},
        {"header bits without TDO are not compared", "HDR 2 TDI (3); SDR 4 TDI (0) TDO (F);",
         "SDR 6 TDI 0x03 TDO 0x3C MASK 0x3C"},
        {"RUNTEST clocks and waits the time the FREQUENCY gives", "FREQUENCY 1E6 HZ; RUNTEST IDLE 100 TCK;",
         "FREQUENCY 1000000\nSTATE IDLE\nTCK 100\nWAIT 100"},
        {"RUNTEST with a time only", "RUNTEST 1.0E-3 SEC;", "STATE IDLE\nWAIT 1000"},
        {"times past 32767 us in milliseconds", "RUNTEST 5 SEC;", "STATE IDLE\nWAIT 37768"},
        {"times past 32767 ms in several waits", "RUNTEST 40 SEC;", "STATE IDLE\nWAIT 65535\nWAIT 40001"},
        {"more become a REPEAT", "RUNTEST 300 SEC;", "STATE IDLE\nREPEAT 9 {\n    WAIT 65535\n}\nWAIT 37865"},
        {"65535 pulses fit one TCK", "RUNTEST 65535 TCK;", "STATE IDLE\nTCK 65535"},
        {"65536 pulses take two", "RUNTEST 65536 TCK;", "STATE IDLE\nTCK 65535\nTCK 1"},
        {"eight like commands are written out", "RUNTEST 524290 TCK;",
         "STATE IDLE\nTCK 65535\nTCK 65535\nTCK 65535\nTCK 65535\nTCK 65535\nTCK 65535\nTCK 65535\nTCK 65535\nTCK 10"},
        {"more become a REPEAT", "RUNTEST 589825 TCK;", "STATE IDLE\nREPEAT 9 {\n    TCK 65535\n}\nTCK 10"},
        {"a REPEAT of 65535 passes at most: more copies in its body, the rest after it", "RUNTEST 4294967295 TCK;",
         "STATE IDLE\nREPEAT 32768 {\n    TCK 65535\n    TCK 65535\n}\nTCK 65535"},
        {"pulses in RESET repeated", "RUNTEST RESET 60 TCK;", "REPEAT 10 {\n    STATE RESET\n}"},
        {"run state, MAXIMUM, ENDSTATE; run and end state carry over",
         "RUNTEST DRPAUSE 10 TCK 1E-6 SEC MAXIMUM 1 SEC ENDSTATE IDLE; RUNTEST 5 TCK;",
         "STATE DRPAUSE\nTCK 10\nWAIT 1\nSTATE IDLE\nSTATE DRPAUSE\nTCK 5\nSTATE IDLE"},
        {"RUNTEST in RESET keeps TMS high", "RUNTEST RESET 13 TCK;", "STATE RESET\nSTATE RESET\nSTATE RESET"},
        {"SCK counts make no wait, FREQUENCY or not", "FREQUENCY 1E3 HZ; RUNTEST 10 SCK;",
         "FREQUENCY 1000\nSTATE IDLE"},
        {"STATE path by the player's moves with the same captures and updates",
         "ENDIR IRPAUSE; SIR 8 TDI (1); STATE IREXIT2 IRUPDATE DRSELECT DRCAPTURE DREXIT1 DRUPDATE IDLE;",
         "ENDIR IRPAUSE\nSIR 8 TDI 0x01\nSTATE DRPAUSE\nSTATE IDLE"},
        {"STATE DRPAUSE in Pause-DR: Update-DR and a new Capture-DR, as SVF's path",
         "ENDDR DRPAUSE; SDR 8 TDI (A5); STATE DRPAUSE; SDR 8 TDI (5A);",
         "ENDDR DRPAUSE\nSDR 8 TDI 0xA5\nSTATE DRCAPTURE\nSTATE DRPAUSE\nSDR 8 TDI 0x5A"},
        {"STATE IRPAUSE in Pause-IR: Update-IR and a new Capture-IR, by Run-Test/Idle",
         "ENDIR IRPAUSE; SIR 8 TDI (3A); STATE IRPAUSE; SIR 8 TDI (3B);",
         "ENDIR IRPAUSE\nSIR 8 TDI 0x3A\nSTATE IDLE\nSTATE IRPAUSE\nSIR 8 TDI 0x3B"},
        {"SVF's path from Pause-IR to itself written out",
         "ENDIR IRPAUSE; SIR 8 TDI (3A); STATE IREXIT2 IRUPDATE DRSELECT IRSELECT IRCAPTURE IREXIT1 IRPAUSE;",
         "ENDIR IRPAUSE\nSIR 8 TDI 0x3A\nSTATE IDLE\nSTATE IRPAUSE"},
        {"the same from a RUNTEST in Pause-DR and with headers",
         "HDR 1 TDI (1); RUNTEST DRPAUSE 2 TCK; STATE DRPAUSE; SDR 4 TDI (3);",
         "STATE DRPAUSE\nTCK 2\nSTATE DRCAPTURE\nSTATE DRPAUSE\nSDR 5 TDI 0x07"},
        {"STATE path with Run-Test/Idle pulses", "STATE IDLE IDLE IDLE;", "STATE IDLE\nTCK 1\nTCK 1"},
        {"STATE IDLE in Run-Test/Idle clocks once there", "STATE IDLE; STATE IDLE;", "STATE IDLE\nTCK 1"},
        {"STATE to stable states; RESET in RESET moves nothing", "STATE RESET; STATE DRPAUSE; STATE IDLE;",
         "STATE DRPAUSE\nSTATE IDLE"},
        {"TRST OFF, Z and ABSENT need nothing", "TRST OFF; TRST Z; TRST ABSENT;", ""},
        {"TRST ON resets by TMS", "STATE IDLE; TRST ON;", "STATE IDLE\nSTATE RESET"},
        {"zero-length DR scan: capture and update", "STATE IDLE; SDR 0;",
         "STATE IDLE\nSTATE DRCAPTURE\nSTATE DRPAUSE\nSTATE IDLE"},
        {"zero-length IR scan", "STATE IDLE; SIR 0;", "STATE IDLE\nSTATE IRPAUSE\nSTATE IDLE"},
        {"zero-length DR scan in Pause-DR: update, capture", "ENDDR DRPAUSE; RUNTEST DRPAUSE 1 TCK; SDR 0;",
         "STATE DRPAUSE\nTCK 1\nSTATE DRCAPTURE\nSTATE DRPAUSE"},
        {"zero-length IR scan in Pause-IR: update, capture", "ENDIR IRPAUSE; RUNTEST IRPAUSE 1 TCK; SIR 0;",
         "STATE IRPAUSE\nTCK 1\nSTATE IDLE\nSTATE IRPAUSE"},
        {"zero-length scans in Reset leave it", "STATE RESET; SDR 0; STATE RESET; SIR 0;",
         "STATE IDLE\nSTATE DRCAPTURE\nSTATE DRPAUSE\nSTATE IDLE\nSTATE RESET\nSTATE IRPAUSE\nSTATE IDLE"},
        {"zero-length scan with a header shifts the header", "HDR 2 TDI (3); SDR 0;", "SDR 2 TDI 0x3"},
        {"FREQUENCY with no value", "FREQUENCY 1E6 HZ; FREQUENCY; RUNTEST 10 TCK;",
         "FREQUENCY 1000000\nSTATE IDLE\nTCK 10"},
    };
    for (const Case &c : cases) {
        // Names the row in a failure's output; EXPECT rather than ASSERT lets the rows after it
        // run.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(body(c.svf), c.qxb);
    }
}

// What a compiled file clocks in Run-Test/Idle and waits, however its commands are laid
// out: TCK pulses and WAIT microseconds (a WAIT with bit 15 set counts milliseconds),
// each times the counts of the REPEATs around it.
struct Timing {
    // 64 bits are needed: the longest wait in the table, 4294967 s, is 4294967000000 us.
    std::uint64_t pulses = 0;
    std::uint64_t wait_us = 0;
    bool operator==(const Timing &o) const { return pulses == o.pulses && wait_us == o.wait_us; }
};

// Lets gtest print both timings when EXPECT_EQ fails. It has to stay in the namespace of Timing to
// be found.
std::ostream &operator<<(std::ostream &out, const Timing &t)
{
    return out << t.pulses << " TCK, " << t.wait_us << " us";
}

// Adds up only the TCK and WAIT commands, in whatever state they are played. The clocks of scans
// and STATE moves are left out, so a RUNTEST in RESET, which is written as STATE RESET, counts no
// pulses here.
Timing timing_of(const std::string &svf)
{
    std::istringstream lines(without_comments(compile_string(svf, Options{true, true, {}})));
    // The factor at each depth of REPEAT, with 1 outside all of them. A REPEAT pushes its count
    // times the factor around it and its closing brace pops that again, so the stack never runs
    // empty while the braces match.
    std::vector<std::uint64_t> times{1};
    Timing timing;
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word;
        std::uint64_t n = 0;
        words >> word;
        if (word == "}") {
            times.pop_back();
        } else if (word == "REPEAT" && words >> n) {
            times.push_back(times.back() * n);
        } else if (word == "TCK" && words >> n) {
            timing.pulses += times.back() * n;
        } else if (word == "WAIT" && words >> n) {
            // Bit 15 picks the unit and the low 15 bits are the count. For `RUNTEST 300 SEC` the
            // nine passes of WAIT 65535 give 9 × 32767 ms and WAIT 37865 gives 5097 ms, together
            // 300000000 us.
            timing.wait_us += times.back() * ((n & 0x8000) != 0 ? (n & 0x7FFF) * 1000 : n);
        }
    }
    return timing;
}

// A RUNTEST waits at least its time and at least its count at the FREQUENCY given, the
// longer of the two; a wait is never shorter than asked, rounded up to whole units.
TEST(SvfCompiler, RuntestClocksAndWaitsExactly)
{
    struct RuntestCase {
        const char *svf;
        Timing timing;
    };
    // Where a count and a time are both given, the longer wins: 100 pulses at 1 kHz take 100000 us
    // and outlast 10 ms. MAXIMUM does not shorten that, as the row at 10 kHz shows. Rounding goes
    // up: 10 pulses at 3 MHz are 3.33 us and wait 4. Past 32767 us the unit is a millisecond, so
    // 32768 us waits 33000. SCK counts add neither pulses nor time.
    const RuntestCase cases[] = {
        {"RUNTEST 100 TCK;", {100, 0}},
        {"FREQUENCY 1E6 HZ; RUNTEST 100 TCK;", {100, 100}},
        {"RUNTEST 1E-2 SEC;", {0, 10000}},
        {"FREQUENCY 1E6 HZ; RUNTEST 1E-2 SEC;", {0, 10000}},
        {"RUNTEST 100 TCK 1E-2 SEC;", {100, 10000}},
        {"FREQUENCY 1E6 HZ; RUNTEST 100 TCK 1E-2 SEC;", {100, 10000}},
        {"FREQUENCY 1E3 HZ; RUNTEST 100 TCK 1E-2 SEC;", {100, 100000}},
        {"RUNTEST 100 TCK 1E-3 SEC MAXIMUM 1 SEC;", {100, 1000}},
        {"FREQUENCY 1E6 HZ; RUNTEST 100 TCK 1E-3 SEC MAXIMUM 1E-3 SEC;", {100, 1000}},
        {"FREQUENCY 1E4 HZ; RUNTEST 100 TCK 1E-3 SEC MAXIMUM 1E-3 SEC;", {100, 10000}},
        {"RUNTEST DRPAUSE 10 TCK 1E-6 SEC ENDSTATE IDLE;", {10, 1}},
        {"RUNTEST 1.5E-6 SEC;", {0, 2}},
        {"RUNTEST 1E-6 SEC;", {0, 1}},
        {"RUNTEST 2.5 TCK;", {3, 0}},
        {"FREQUENCY 3E6 HZ; RUNTEST 10 TCK;", {10, 4}},
        {"RUNTEST 32767E-6 SEC;", {0, 32767}},
        {"RUNTEST 32768E-6 SEC;", {0, 33000}},
        {"RUNTEST 40 SEC;", {0, 40000000}},
        {"RUNTEST 4294967 SEC;", {0, 4294967000000}},
        {"RUNTEST 300 SEC;", {0, 300000000}},
        {"FREQUENCY 1E3 HZ; RUNTEST 10 SCK;", {0, 0}},
        {"FREQUENCY 1E3 HZ; RUNTEST 10 SCK 1E-3 SEC;", {0, 1000}},
        {"RUNTEST 10 SCK;", {0, 0}},
        {"FREQUENCY 1E6 HZ; FREQUENCY; RUNTEST 100 TCK;", {100, 0}},
        {"FREQUENCY 1E6 HZ; RUNTEST 100000 TCK;", {100000, 100000}},
    };
    for (const RuntestCase &c : cases) {
        SCOPED_TRACE(c.svf);
        EXPECT_EQ(timing_of(c.svf), c.timing);
    }
}

// MAXSIZE is the longest single shift of the file, whichever register it goes to: 100 out of 8,
// 100 and 10. A file that shifts nothing still declares it, as 0.
TEST(SvfCompiler, SetsMaxsizeFromTheLongestShift)
{
    const std::string text =
        without_comments(compile_string("SIR 8 TDI (1); SDR 100 TDI (0); SIR 10 TDI (0);", Options{true, true, {}}));
    // rfind() from position 0 can match only at the start, so this asks whether the text begins
    // with the whole preamble. The line break after 100 keeps a longer number from passing.
    EXPECT_EQ(text.rfind(std::string(kPreamble) + "100\nRESETFLOW 65535\nVENDOR 1\n", 0), 0u) << text;
    const std::string none = compile_string("STATE IDLE;", Options{false, true, {}});
    EXPECT_NE(none.find("UNCOMPRESSED\n"), std::string::npos);
    EXPECT_NE(none.find("MAXSIZE 0\n"), std::string::npos);
}

// The text body() returns is not looked at here; only the list of warnings it fills matters.
TEST(SvfCompiler, WarnsWhereTheEffectDependsOnTheBoard)
{
    struct WarningCase {
        std::string svf;
        int line;
        int column;
        std::string message;
    };
    // Line and column count from 1 and point at the statement that causes the warning: in `STATE
    // IDLE; TRST ON;` TRST begins at column 13. `message` is only a part of the text.
    const WarningCase cases[] = {
        {"STATE IDLE; TRST ON;", 1, 13, "no TRST line"},
        {"STATE IDLE; RUNTEST 10 SCK;", 1, 13, "no wait is made"},
        {"FREQUENCY 1E6 HZ; RUNTEST 10 SCK;", 1, 19, "no wait is made"},
        // Once a file, at the first.
        {"ENDIR IRPAUSE; SIR 8 TDI (1);\nSTATE IRPAUSE; STATE IRPAUSE;", 2, 1, "one TCK more"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.svf);
        std::vector<Warning> warnings;
        body(c.svf, &warnings);
        // ASSERT, since the lines below index the first entry. Each row has to give exactly one
        // warning, which also shows that a repeated cause is not reported twice.
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].pos.line, c.line);
        EXPECT_EQ(warnings[0].pos.column, c.column);
        EXPECT_NE(warnings[0].message.find(c.message), std::string::npos) << warnings[0].message;
    }
}

// The hexadecimal digits of a value with its lowest `bits` bits set. The bits left over from whole
// digits make the leading digit 1, 3 or 7, and with none left over no such digit is written: 65535
// bits give a 7 and 16383 times F, 8 bits give FF.
std::string ones_value(std::size_t bits)
{
    std::string digits(bits % 4 == 0 ? 0 : 1, "0137"[bits % 4]);
    return digits + std::string(bits / 4, 'F');
}

// One QXB shift holds 65535 bits; a longer scan goes in pieces in cascade mode, so that the
// TAP stays in Shift-DR from the first piece to the last.
TEST(SvfCompiler, SplitsAtTheLimits)
{
    // 16384 digits are 65536 bits, one more than a single shift can hold.
    const std::string all(16384, 'F');
    EXPECT_EQ(body("SDR 65535 TDI (" + ones_value(65535) + ");"), "SDR 65535 TDI 0x" + ones_value(65535));
    // Longer: pieces of 65528 bits (whole bytes), the rest in the last one.
    EXPECT_EQ(body("SDR 65536 TDI (" + all + ");"),
              "STATE DRPAUSE\nSETFLOW 2\nSDR 65528 TDI 0x" + ones_value(65528) + "\nRESETFLOW 2\nSDR 8 TDI 0xFF");

    // Compares go with their pieces; a piece whose MASK is all zero compares nothing.
    const std::string svf = "ENDDR DRPAUSE; SDR 8 TDI (0); SDR 131080 TDI (0) TDO (" + std::string(32770, 'F') +
                            ") MASK (3FF" + std::string(32767, '0') + ");";
    // 16382 digits are the 65528 bits of a full piece. The scan of 131080 bits is two of those and
    // a last one of 24. The mask's set bits lie in its top three digits, so they all fall in the
    // last piece as 3FF000, and the two pieces before it lose their TDO.
    const std::string zeros(16382, '0');
    EXPECT_EQ(body(svf), "ENDDR DRPAUSE\nSDR 8 TDI 0x00\nSETFLOW 2\nSDR 65528 TDI 0x" + zeros + "\nSDR 65528 TDI 0x" +
                             zeros + "\nRESETFLOW 2\nSDR 24 TDI 0x000000 TDO 0xFFFFFF MASK 0x3FF000");

    // Pieces alike, where every value holds one level, are a REPEAT of one; the piece that
    // holds a set bit stands apart.
    EXPECT_EQ(body("SDR 800000 TDI (2" + std::string(180203, '0') + ");"),
              "STATE DRPAUSE\nSETFLOW 2\nREPEAT 11 {\n    SDR 65528 TDI 0x" + zeros + "\n}\nSDR 65528 TDI 0x" +
                  zeros.substr(2) + "20\nRESETFLOW 2\nSDR 13664 TDI 0x" + std::string(3416, '0'));
    // A run in a header of one level ends at the piece that holds the scan's digits, and the
    // run after them starts afresh.
    const std::string piece = "SDR 65528 TDI 0x" + zeros + "\n";
    // The scan's digits start at bit 700000, which is 44720 bits or 11180 digits into the eleventh
    // piece, and so 5198 zeros stand before 1234 and 11180 after it. Four full pieces follow, too
    // few for a REPEAT, and 17080 of the 1000000 bits are left.
    EXPECT_EQ(body("HDR 700000 TDI (0); SDR 300000 TDI (1234);"),
              "STATE DRPAUSE\nSETFLOW 2\nREPEAT 10 {\n    " + piece + "}\nSDR 65528 TDI 0x" + std::string(5198, '0') +
                  "1234" + std::string(11180, '0') + "\n" + piece + piece + piece + piece +
                  "RESETFLOW 2\nSDR 17080 TDI 0x" + std::string(4270, '0'));

    // MAXSIZE follows the pieces, not the scan: 70000 bits are shifted as 65528 and 4472.
    // Instruction scans are not split, so 65535 bits pass and 65536 are refused.
    std::string text = compile_string("SDR 70000 TDI (0);", Options{true, true, {}});
    EXPECT_NE(text.find("MAXSIZE 65528\n"), std::string::npos);
    EXPECT_THROW(compile_string("SIR 65536 TDI (0);", Options{}), SourceError);
    EXPECT_NO_THROW(compile_string("SIR 65535 TDI (0);", Options{}));
}

// What a file declares costs neither memory nor output of its size: a value of one level
// is never built, and long runs become REPEATs. The text form still assembles to the bytes.
TEST(SvfCompiler, DeclaredLengthsCostNoMemoryOrOutput)
{
    // A full piece is 8191 bytes, and a scan of 4294967295 bits has over 65000 of them, so one
    // written out in full would go far beyond this. The limit holds a dozen raw pieces and is
    // meant for what REPEAT leaves.
    constexpr std::size_t kSmall = 100000;  // bytes of the file, compressed or not
    const char *const cases[] = {
        "SDR 4294967295 TDI (0);",
        "SDR 4294967295 TDI (0) TDO (0) MASK (0) SMASK (0);",
        "SDR 4294967295 TDI (1) TDO (F) MASK (3) SMASK (0);",
        "HDR 4294967295 TDI (0); TDR 4294967295 TDI (1); SDR 4294967295 TDI (0);",
        "RUNTEST RESET 1000000000 TCK;",
        "RUNTEST RESET 4294967295 TCK;",
        "RUNTEST 4294967295 TCK;",
        "RUNTEST 4294967 SEC;",
        "FREQUENCY 1 HZ; RUNTEST 4294967 TCK;",
    };
    // Each input is compiled to bytes and to text, compressed and not, and the text is assembled
    // again. Equal bytes show that the two sinks lay the commands out alike, the REPEATs among
    // them.
    for (const char *svf : cases) {
        SCOPED_TRACE(svf);
        for (const bool compressed : {true, false}) {
            const std::string bytes = compile_string(svf, Options{compressed, false, {}});
            EXPECT_LE(bytes.size(), kSmall);
            const bytecode::AssemblyResult again =
                bytecode::assemble(compile_string(svf, Options{compressed, true, {}}));
            // The bytes mean nothing after a failed assembly, so this stops the test and shows the
            // assembler's message.
            ASSERT_FALSE(again.error) << again.error->message;
            EXPECT_EQ(std::string(again.bytes.begin(), again.bytes.end()), bytes);
        }
    }
    // The instruction scan's limit is checked before its values are looked at.
    EXPECT_THROW(compile_string("HIR 4294967295 TDI (0); SIR 8 TDI (1);", Options{}), SourceError);
}

// The file of `svf` with every value's digits read back from the input as its pieces are
// written (svf2qxb keeps those of short values), from a stream `open` gives each time.
std::string compile_reading_back(const InputOpener &open)
{
    const auto quiet = [](const Warning &) {
    };
    // The first pass writes nothing and only measures. Its longest shift becomes the MAXSIZE of
    // the second pass, which has to be known before the first scan is written.
    SizeSink sizes;
    {
        const auto in = open();
        StatementReader reader(*in, false);
        Compiler(sizes, true, 0, quiet).run(reader);
    }
    std::stringstream out(std::ios::in | std::ios::out | std::ios::binary);
    BinarySink sink(out);
    const auto in = open();
    // The second reader gets `open` as well, to return to the digits of a value after the
    // statement has been read.
    StatementReader reader(*in, true, open, 0);
    Compiler(sink, true, sizes.longest(), quiet).run(reader);
    return out.str();
}

TEST(SvfCompiler, DigitsReadBackFromTheInputAreTheOnesWritten)
{
    // Values over lines (CRLF) and spaces, longer than a chunk of digits, with leading
    // zeros, headers and trailers, and a TDI carried over to a scan after other values.
    std::string value;
    // 160000 digits make 640000 bits, about ten pieces. The index formula mixes upper and lower
    // case and keeps the sequence from repeating soon, so digits fetched from the wrong place
    // would differ. A break after every 77 digits falls at changing places relative to any chunk
    // of even size.
    for (std::size_t i = 0; i < 160000; ++i) {
        value += "0123456789abcdefFEDCBA"[(i * 13 + i / 7) % 22];
        if (i % 77 == 76)
            value += "\r\n ";
    }
    // The header of 5 bits moves every digit of the scan off the digit bounds of its pieces. The
    // MASK of 1000 digits and the TDO without its first 500 characters are shorter than the scan
    // and leave its upper bits to be filled. The second long scan has no TDI of its own and takes
    // the one from before the SIR, whose digits lie far back in the input.
    const std::string svf = "HDR 5 TDI (15) TDO (0A);\nTDR 3 TDI (5);\nSDR 640000 TDI (000" + value + ") TDO (\n" +
                            value + ") MASK (" + value.substr(0, 1000) +
                            ");\nSIR 8 TDI (1) TDO (1);\nSDR 640000 TDO (" + value.substr(500) +
                            ");\nSDR 32 TDI (1234 5678);\n";
    const auto open = [&svf] {
        return std::make_unique<std::istringstream>(svf, std::ios::binary);
    };
    // The reference keeps its own way of handling digits, so equal bytes show that fetching them
    // again changes nothing.
    EXPECT_EQ(compile_reading_back(open), compile_string(svf, Options{}));

    // An input that no longer holds the digits where they were is no silent garbage.
    int opened = 0;
    std::string changed = svf;
    // Twenty characters on from `TDI (000` is the thirteenth digit of the value, before its first
    // line break. The length stays the same, so only the digit itself can give the change away.
    changed[svf.find("TDI (000") + 20] = '-';
    // The two passes open the input first and see it unchanged; the streams opened after them, to
    // fetch digits, see the altered text.
    const auto changing = [&] {
        return std::make_unique<std::istringstream>(++opened <= 2 ? svf : changed, std::ios::binary);
    };
    EXPECT_THROW(compile_reading_back(changing), InputChanged);
}

// A file that grows between the pass that finds MAXSIZE and the pass that writes would get
// a MAXSIZE too small for its longest shift: it is refused, as is one that shrinks.
TEST(SvfCompiler, AnInputThatChangesBetweenItsPassesIsRefused)
{
    const std::string svf = "SIR 8 TDI (1);\nSDR 8 TDI (2);\n";
    // The three later inputs are one with a longer shift (64 bits against 8), one cut after its
    // first statement, which is still valid SVF, and one with a single line break more. The last
    // would compile to the same commands and is refused all the same.
    for (const std::string &later : {svf + "SDR 64 TDI (0);\n", svf.substr(0, 15), svf + "\n"}) {
        SCOPED_TRACE(later);
        int opened = 0;
        const auto open = [&] {
            // Only the first opening gives the original. `opened` starts at 0 for each row, so
            // each begins with a matching first pass.
            return std::make_unique<std::istringstream>(++opened == 1 ? svf : later, std::ios::binary);
        };
        std::stringstream out(std::ios::in | std::ios::out | std::ios::binary);
        EXPECT_THROW(compile(open, out, Options{}, [](const Warning &) {}), InputChanged);
    }
}

// The place a fault must name, counted from 1, and a part of its message. The rest of the text may
// change without touching the table.
struct ErrorCase {
    std::string svf;
    int line;
    int column;
    std::string message;
};

TEST(SvfCompiler, FaultsNameTheirPlace)
{
    // The first IDLE stands at column 7 and each further one 5 columns on, so the first state past
    // the limit of 4096 is at 7 + 5 × 4096 = 20487. That is the column its row expects: the fault
    // is raised there and not at the end of the path.
    std::string long_path = "STATE";
    for (int i = 0; i < 100000; ++i)
        long_path += " IDLE";
    // The place is the word at fault where there is one, and the start of the statement where
    // something is lacking or the whole cannot be played. A value's place is its opening
    // parenthesis: in `SDR 4 TDI (1F);` column 11. A bad digit has its own: the G of `(1G)` is at
    // column 13.
    const ErrorCase cases[] = {
        {"PIO (HLX);", 1, 1, "PIO cannot be played"},
        {"PIOMAP (IN A);", 1, 1, "PIOMAP cannot be played"},
        {"LOOP 3;", 1, 1, "LOOP cannot be played"},
        {"SIR 8 TDI (1);\n  FOO;", 2, 3, "unknown SVF command 'FOO'"},
        {"STATE IDLE DRPAUSE;", 1, 12, "DRPAUSE does not follow IDLE"},
        {"STATE IDLE DRSELECT;", 1, 12, "must end in a stable state"},
        {"STATE DREXIT2;", 1, 7, "must end in a stable state"},
        {"STATE IDLE DRSELECT DRCAPTURE DRSHIFT DREXIT1 DRPAUSE;", 1, 31, "write them as an SDR"},
        {"ENDIR IRPAUSE; SIR 8 TDI (1); STATE IREXIT2 IRSHIFT IREXIT1 IRPAUSE;", 1, 45, "write them as an SIR"},
        // Update-IR straight to Capture-IR, not from Pause-IR back to itself.
        {"STATE IDLE DRSELECT IRSELECT IRCAPTURE IREXIT1 IRUPDATE DRSELECT IRSELECT IRCAPTURE IREXIT1 IRPAUSE;", 1, 1,
         "cannot take this path"},
        {"ENDDR DRSHIFT;", 1, 7, "DRSHIFT is not a stable state"},
        {"ENDIR NOWHERE;", 1, 7, "unknown TAP state"},
        {"SDR 8 TDO (1);", 1, 1, "SDR 8 has no TDI and no earlier one"},
        {"SDR 8 TDI (1); SDR 4 TDO (1);", 1, 16, "SDR 4 has no TDI"},
        {"HIR 8;", 1, 1, "HIR 8 has no TDI"},
        {"SDR 4 TDI (1F);", 1, 11, "TDI (1F) is wider than 4 bits"},
        {"SDR 4 TDI (1F);\nSDR 8 TDO (1);", 1, 11, "TDI (1F) is wider than 4 bits"},
        {"SDR 4 TDI (1) SMASK (1F);", 1, 21, "SMASK (1F) is wider than 4 bits"},
        {"SDR 8 TDI (000000000000000000001FF);", 1, 11, "TDI (0000000000000000...) is wider than 8 bits"},
        {"SDR 8 TDI (1) FOO (2);", 1, 15, "expected TDI, TDO, MASK or SMASK"},
        {"SDR 8 TDI;", 1, 7, "TDI needs a value in parentheses"},
        {"SDR x TDI (1);", 1, 5, "expected a length in bits"},
        {"SDR 8 TDI (1", 1, 11, "never closed"},
        {"SDR 8 TDI (1)", 1, 1, "no closing ';'"},
        // A ';' left out between two statements: the place is the last word before the next.
        {"SIR 8 TDI (01)\nSDR 32 TDI (0);", 1, 11, "SIR has no closing ';' before SDR on line 2"},
        {"RUNTEST 100 TCK\n\nSTATE RESET;", 1, 13, "RUNTEST has no closing ';' before STATE on line 3"},
        {"STATE RESET\nsir 8 TDI (01);", 1, 7, "STATE has no closing ';' before SIR on line 2"},
        {"ENDDR IDLE ENDIR IDLE;", 1, 7, "ENDDR has no closing ';' before ENDIR on line 1"},
        {"SDR 8 TDI (1G);", 1, 13, "'G' is not a hexadecimal digit"},
        {"RUNTEST IDLE;", 1, 1, "RUNTEST needs a count"},
        {"RUNTEST 10 TCK ENDSTATE DRSHIFT;", 1, 25, "not a stable state"},
        {"RUNTEST 10 TCK 5;", 1, 16, "unexpected '5'"},
        {"TRST MAYBE;", 1, 6, "TRST needs ON, OFF, Z or ABSENT"},
        {"FREQUENCY 5 MHZ;", 1, 1, "FREQUENCY needs a frequency in HZ"},
        {"SIR 65536 TDI (0);", 1, 1, "instruction scan of 65536 bits"},
        {"SDR 4294967296 TDI (0);", 1, 5, "more than 4294967295"},
        {"RUNTEST 1E300 TCK;", 1, 9, "count is at most"},
        {"RUNTEST 1E300 SEC;", 1, 1, "more than 4294967 seconds"},
        {"FREQUENCY 1E-300 HZ; RUNTEST 1000 TCK;", 1, 22, "more than 4294967 seconds"},
        {";", 1, 1, "';' with no command"},
        {"(12);", 1, 1, "begins with its command"},
        {"SDR 8 TDI (1) = ;", 1, 15, "unexpected '='"},
        {long_path + ";", 1, 7 + 5 * 4096, "a STATE path of more than 4096 states"},
        // A huge word is quoted by its start only.
        {"SDR " + std::string(100000, '1') + " TDI (0);", 1, 5,
         "a length of " + std::string(32, '1') + "... bits is more than"},
        {std::string(100000, 'X') + ";", 1, 1, "unknown SVF command '" + std::string(32, 'X') + "...'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.svf);
        try {
            compile_string(c.svf, Options{});
            // Reached only when nothing was thrown. An exception of another type is not caught
            // here and fails the test as a whole.
            ADD_FAILURE() << "no fault";
        } catch (const SourceError &e) {
            EXPECT_EQ(e.pos().line, c.line);
            EXPECT_EQ(e.pos().column, c.column);
            // what() is searched for a part of the text and printed whole when that part is not
            // there.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace qxb::svf
