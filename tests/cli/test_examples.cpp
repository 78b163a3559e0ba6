// SPDX-License-Identifier: Apache-2.0
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_board.h"
#include "bytecode/assembler.h"

namespace {

// Checks the example programs against their recorded results, driven by one table of names and
// exit statuses. The tests share only that table and the examples folder: one compares the folder
// with the table, one assembles each source and compares the bytes with the stored binary, and one
// plays that binary and compares status and output.
const std::filesystem::path kExamples = QXB_EXAMPLES_DIR;

struct Example {
    const char *name;
    int status;
};

// Every example with the status it ends with; its output is in NAME.out.
const Example kAll[] = {
    {"idcode", 0},  {"verify_fail", 255}, {"display", 0}, {"checksum", 0}, {"usercode", 1},
    {"program", 0}, {"chain3", 0},        {"repeat", 0},  {"poll", 0},     {"rmw", 0},
};

// Works from the folder to the table, so a source added without a table entry fails here instead
// of going untested by the other two tests.
TEST(Examples, EverySourceIsListed)
{
    std::set<std::string> listed;
    for (const Example &e : kAll)
        listed.insert(e.name);
    for (const auto &entry : std::filesystem::directory_iterator(kExamples)) {
        if (entry.path().extension() == ".qxbs") {
            EXPECT_EQ(listed.count(entry.path().stem().string()), 1u) << entry.path();
        }
    }
}

TEST(Examples, SourcesAssembleToTheFiles)
{
    for (const Example &e : kAll) {
        const std::string source = qxb::test::file_text(kExamples / (std::string(e.name) + ".qxbs"));
        const qxb::bytecode::AssemblyResult result = qxb::bytecode::assemble(source);
        ASSERT_FALSE(result.error.has_value()) << e.name << ": " << result.error->message;
        const std::string file = qxb::test::file_text(kExamples / (std::string(e.name) + ".qxb"));
        EXPECT_EQ(std::string(result.bytes.begin(), result.bytes.end()), file) << e.name;
    }
}

TEST(Examples, PlayWithTheirOutputAndStatus)
{
    for (const Example &e : kAll) {
        const std::filesystem::path file = kExamples / (std::string(e.name) + ".qxb");
        const std::filesystem::path chain = kExamples / (std::string(e.name) + ".json");
        std::vector<std::string> args;
        // The chain file is optional: usercode and chain3, for example, play on their own, and its
        // option goes before the file name.
        if (std::filesystem::exists(chain))
            args.push_back("--chain=" + chain.string());
        args.push_back(file.string());

        const qxb::test::PlayerRun run = qxb::test::run_player(args);
        const std::string &output = run.output;
        EXPECT_EQ(run.status, e.status) << e.name;

        // The recorded output was made in the examples folder, with the bare name.
        std::string shown = file.string();
        // The player prints the path in lower case, so only A to Z are folded here.
        for (char &c : shown)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        std::string expected = qxb::test::file_text(kExamples / (std::string(e.name) + ".out"));
        const std::string bare = "(" + std::string(e.name) + ".qxb)";
        const size_t at = expected.find(bare);
        // Stops before replace, which would throw on npos.
        ASSERT_NE(at, std::string::npos) << e.name;
        // For idcode, "(idcode.qxb)" becomes the lower-cased full path in parentheses; only the
        // first occurrence changes.
        expected.replace(at, bare.size(), "(" + shown + ")");
        EXPECT_EQ(output, expected) << e.name;
    }
}

}  // namespace
