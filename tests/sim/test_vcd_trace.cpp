// SPDX-License-Identifier: Apache-2.0
#include "sim/vcd_trace.h"

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace qxb::sim {
namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;

// These tests hold VcdTrace to the exact text of the file it writes. Each trace in the fixture
// goes to a path of its own test, takes levels through record, is ended by finish or by its
// destructor, and is then read back whole and compared with this header plus the expected changes.
// The opening dump sets the four lines to 1, so a first record with a 0 already counts as a
// change. A last case uses paths that fail, to check the error text.
constexpr const char *header = "$timescale 1 ns $end\n"
                               "$scope module jtag $end\n"
                               "$var wire 1 c tck $end\n"
                               "$var wire 1 m tms $end\n"
                               "$var wire 1 i tdi $end\n"
                               "$var wire 1 o tdo $end\n"
                               "$upscope $end\n"
                               "$enddefinitions $end\n"
                               "#0\n"
                               "$dumpvars\n"
                               "1c\n"
                               "1m\n"
                               "1i\n"
                               "1o\n"
                               "$end\n";

class VcdTraceTest : public ::testing::Test {
protected:
    // The process id in the name keeps runs of the same test in parallel from sharing a file.
    void SetUp() override
    {
        const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
        path = ::testing::TempDir() + test->test_suite_name() + "." + test->name() + "." + std::to_string(::getpid()) +
               ".vcd";
    }
    void TearDown() override { std::remove(path.c_str()); }

    // The check is an EXPECT because gtest's ASSERT macros return without a value, which a
    // function with a result cannot do.
    VcdTrace open_trace()
    {
        std::string error;
        std::optional<VcdTrace> trace = VcdTrace::open(path, error);
        EXPECT_TRUE(trace) << error;
        return std::move(*trace);
    }

    // Reads what has reached the file, so a test calls it after finish or after the trace is
    // destroyed; text still in the trace's buffer would not show.
    std::string content() const
    {
        std::ostringstream text;
        text << std::ifstream(path).rdbuf();
        return text.str();
    }

    std::string path;
};

TEST_F(VcdTraceTest, WritesOnlyChangesUnderOneTimeLineEach)
{
    VcdTrace trace = open_trace();
    // TCK falls from the dumped 1, which gives 0c under #100.
    trace.record(100, false, true, true, true);
    trace.record(100, false, false, true, true);  // same time: no second #100
    trace.record(150, false, false, true, true);  // nothing changed: no #150
    trace.record(200, true, false, false, true);
    trace.record(300, false, false, false, false);
    EXPECT_TRUE(trace.finish(1000));
    EXPECT_EQ(content(), std::string(header) + "#100\n0c\n0m\n"
                                               "#200\n1c\n0i\n"
                                               "#300\n0c\n0o\n"
                                               "#1000\n");
}

TEST_F(VcdTraceTest, EndsStrictlyAfterTheLastChange)
{
    // The end is the larger of the asked time and the last time plus one: after a change at 300,
    // an end of 301 stays while 300 and 10 become 301. With no change the last time is the 0 of
    // the header, so an end of 0 becomes 1.
    const struct {
        bool change_at_300;
        uint64_t end;
        const char *last_line;
    } cases[] = {
        {true, 1000, "#1000\n"}, {true, 301, "#301\n"}, {true, 300, "#301\n"},
        {true, 10, "#301\n"},    {false, 0, "#1\n"},    {false, 5, "#5\n"},
    };
    for (const auto &c : cases) {
        VcdTrace trace = open_trace();
        if (c.change_at_300)
            trace.record(300, false, true, true, true);
        trace.finish(c.end);
        EXPECT_EQ(content(), std::string(header) + (c.change_at_300 ? "#300\n0c\n" : "") + c.last_line)
            << "end " << c.end;
    }
}

TEST_F(VcdTraceTest, TimeThatGoesBackStaysAtTheLastTime)
{
    VcdTrace trace = open_trace();
    trace.record(200, false, true, true, true);
    // The change itself is kept: 0m goes under the #200 already written, and the end is 201,
    // counted from 200 and not from 100.
    trace.record(100, false, false, true, true);
    trace.finish(0);
    EXPECT_EQ(content(), std::string(header) + "#200\n0c\n0m\n#201\n");
}

TEST_F(VcdTraceTest, DestructorFinishesAndMovedFromTraceWritesNothing)
{
    {
        VcdTrace trace = open_trace();
        trace.record(40, false, true, true, true);
        // The moved-to trace carries on in the same file. It is destroyed first and writes #51, so
        // the file would end in more text if the moved-from one still wrote at its own
        // destruction.
        VcdTrace moved = std::move(trace);
        moved.record(50, false, false, true, true);
    }
    EXPECT_EQ(content(), std::string(header) + "#40\n0c\n#50\n0m\n#51\n");
}

TEST_F(VcdTraceTest, LongTraceIsWrittenCompletely)
{
    constexpr uint64_t changes = 200000;
    {
        VcdTrace trace = open_trace();
        // TCK starts at 1 and is 0 at odd times, so each record is a change and adds two lines, a
        // time and a value. The closing time line adds one more.
        for (uint64_t t = 1; t <= changes; ++t)
            trace.record(t, t % 2 == 0, true, true, true);
    }
    const std::string text = content();
    std::size_t lines = 0;
    for (const char c : text)
        lines += c == '\n';
    const std::size_t header_lines = 15;
    EXPECT_EQ(lines, header_lines + 2 * changes + 1);
    EXPECT_THAT(text, EndsWith("#200000\n1c\n#200001\n"));
}

TEST(VcdTraceErrorTest, FileThatCannotBeCreatedOrWrittenIsNamed)
{
    std::string error;
    EXPECT_FALSE(VcdTrace::open("/nonexistent-dir/t.vcd", error));
    EXPECT_EQ(error, "/nonexistent-dir/t.vcd: cannot create: No such file or directory");

    // On Linux /dev/full opens normally and fails writes with ENOSPC, so the error is expected
    // from finish and not from open.
    std::optional<VcdTrace> full = VcdTrace::open("/dev/full", error);
    ASSERT_TRUE(full) << error;
    EXPECT_FALSE(full->finish(10));
    EXPECT_THAT(full->error(), StartsWith("/dev/full: cannot write: No space left on device"));
}

}  // namespace
}  // namespace qxb::sim
