// SPDX-License-Identifier: Apache-2.0
// Programs started with a standard descriptor closed (2>&-, 1>&-): no file they open
// takes its number, so their messages never land in an output.
#include <gtest/gtest.h>

#include <string>

#include "program_test.h"

namespace {

using qxb::testing_support::slurp;

class ClosedDescriptors : public qxb::testing_support::ProgramTest {
protected:
    ClosedDescriptors() : ProgramTest("qxb_closed_fd_") {}

    // Runs `program args` with `redirections` for its standard descriptors; the status.
    int shell(const std::string &program, const std::string &args, const std::string &redirections) const
    {
        // The emulator goes in unquoted, so it may be several words, a program and its options.
        // The program path is quoted here, while args and redirections are raw shell text that the
        // caller must quote.
        const std::string emulator = QXB_TOOLS_EMULATOR;
        const std::string command =
            (emulator.empty() ? "" : emulator + " ") + "'" + program + "' " + args + " " + redirections;
        const int raw = std::system(command.c_str());
        // An end by a signal gives -1, which no exit status, 0 to 255, can equal.
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
};

TEST_F(ClosedDescriptors, AnOutputIsTheSameWithStandardErrorClosed)
{
    write("w.svf", "SIR 8 TDI (01);\nSDR 32 TDI (00000000) TDO (0C0FFEE1);\nRUNTEST 1E-3 SEC;\n");
    struct Case {
        const char *what;
        std::string program;
        std::string args;  // writing OUT
        std::string out;
    };
    const Case cases[] = {
        {"svf2qxb's summary line", SVF2QXB_PATH, quoted(dir_ / "w.svf") + " -o OUT", "w.qxb"},
        {"qxb's progress line", QXB_PLAYER_PATH,
         "--progress=always --trace=OUT " + std::string("'" QXB_EXAMPLES_DIR "/program.qxb'"), "t.vcd"},
    };
    for (const Case &c : cases) {
        std::string args = c.args;
        const std::string out = (dir_ / c.out).string();
        // OUT stands for the output path. c.args keeps it, so the same arguments serve the
        // reference run with another file name.
        args.replace(args.find("OUT"), 3, quoted(out));
        const std::string reference = out + ".reference";
        std::string reference_args = c.args;
        reference_args.replace(reference_args.find("OUT"), 3, quoted(reference));
        // The reference run has all three descriptors open. Its status is what the other runs must
        // repeat, whether or not it is 0.
        const int reference_status = shell(c.program, reference_args, ">/dev/null 2>/dev/null </dev/null");
        // open takes the lowest free number, so with 2 closed the first file opened could become
        // descriptor 2 and receive the messages meant for standard error.
        EXPECT_EQ(shell(c.program, args, ">/dev/null 2>&- </dev/null"), reference_status) << c.what;
        const std::string expected = slurp(reference);
        // Two empty files would compare equal and prove nothing, so the reference must hold
        // something.
        ASSERT_FALSE(expected.empty()) << c.what;
        // Compared whole, shown by their first bytes only.
        EXPECT_TRUE(slurp(out) == expected) << c.what << ": " << slurp(out).substr(0, 120);
        // Here 0 and 1 are both free, so two files opened in a row could take the numbers of
        // standard input and standard output.
        EXPECT_EQ(shell(c.program, args, "2>/dev/null >&- <&-"), reference_status) << c.what;
        EXPECT_TRUE(slurp(out) == expected) << c.what << ", standard input and output closed: "
                                            << slurp(out).substr(0, 120);
    }
}

}  // namespace
