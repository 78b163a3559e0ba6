// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_TESTS_QXBSIM_RUN_H
#define QXB_TESTS_QXBSIM_RUN_H

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <unistd.h>

#include "process.h"

namespace qxb::test {

// A fresh folder for the current test's files, of this process alone (suites of other
// builds may run at the same time).
inline std::filesystem::path test_dir()
{
    const auto *info = testing::UnitTest::GetInstance()->current_test_info();
    std::string leaf = std::string(info->test_suite_name()) + "." + info->name();
    for (char &c : leaf)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : (c == '/' ? '_' : c));
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("qxbsim-tests-" + std::to_string(::getpid())) / leaf;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// qxbsim started with `args`, its port read from the "listening on" line.
class Qxbsim {
public:
    Qxbsim(const std::vector<std::string> &args, const std::filesystem::path &dir)
    {
        std::vector<std::string> argv = {QXBSIM_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        process = std::make_unique<Process>(argv, QXBSIM_EMULATOR, (dir / "qxbsim.err").string());
        const std::optional<std::string> line = process->read_line(std::chrono::seconds(30));
        const std::string prefix = "listening on ";
        if (line && line->compare(0, prefix.size(), prefix) == 0)
            listening = line->substr(prefix.size());
        port = line ? listening_port(*line) : 0;
        EXPECT_NE(listening, "") << "first line: " << line.value_or("(none)") << "\n" << process->error_output();
    }
    // The address for qxb --port.
    std::string address() const { return "rbb:" + listening; }
    // Ends the server with a signal and returns its status.
    int stop(int signal = SIGTERM)
    {
        process->signal(signal);
        return process->wait(std::chrono::seconds(30));
    }

    std::unique_ptr<Process> process;
    std::string listening;  // HOST:PORT or unix:PATH
    int port = 0;           // 0 on a Unix socket
};

}  // namespace qxb::test

#endif
