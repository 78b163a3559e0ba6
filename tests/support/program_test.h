// SPDX-License-Identifier: Apache-2.0
// Runs the project's programs as a user does, in a folder of the test's own, and keeps
// what they print. Needs QXB_TOOLS_EMULATOR: the emulator of a cross build, or "".
#ifndef QXB_TESTS_SUPPORT_PROGRAM_TEST_H
#define QXB_TESTS_SUPPORT_PROGRAM_TEST_H

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qxb::testing_support {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string slurp(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class ProgramTest : public ::testing::Test {
protected:
    explicit ProgramTest(std::string prefix) : prefix_(std::move(prefix)) {}

    void SetUp() override
    {
        // One folder per process and test: runs at the same time keep apart.
        dir_ = std::filesystem::path(::testing::TempDir()) /
               (prefix_ + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path write(const std::string &name, const std::string &content) const
    {
        const std::filesystem::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // `args` are given to the shell as they stand: quote paths with quoted(). Standard
    // output goes to `out_to` where one is named (its text is then "").
    Outcome run(const std::string &program, const std::string &args, const std::string &out_to = "") const
    {
        const std::string emulator = QXB_TOOLS_EMULATOR;
        const std::filesystem::path out = out_to.empty() ? dir_ / "stdout.txt" : std::filesystem::path(out_to);
        const std::filesystem::path err = dir_ / "stderr.txt";
        const std::string command = (emulator.empty() ? "" : emulator + " ") + "'" + program + "' " + args + " >'" +
                                    out.string() + "' 2>'" + err.string() + "' </dev/null";
        const int raw = std::system(command.c_str());
        Outcome result;
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        result.out = out_to.empty() ? slurp(out) : "";
        result.err = slurp(err);
        return result;
    }

    static std::string quoted(const std::filesystem::path &path) { return "'" + path.string() + "'"; }

    std::filesystem::path dir_;

private:
    std::string prefix_;
};

}  // namespace qxb::testing_support

#endif
