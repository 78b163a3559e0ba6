// SPDX-License-Identifier: Apache-2.0
// Reads answered late, as a link with latency answers them: every example plays on lines that
// answer a field's samples only when the field ends exactly as on lines that answer each read
// at once, to the output, the status, the trace and the samples kept for a report.
#include <algorithm>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "examples.h"
#include "port/boards.h"
#include "port/clock.h"
#include "port/emulated_gpio.h"
#include "port/port.h"
#include "scanplay_ui/scanplay_ui.h"
#include "sim/chain_config.h"
#include "sim/sim_chain.h"
#include "sim/vcd_trace.h"
#include "test_board.h"

namespace qxb::test {
namespace {

namespace fs = std::filesystem;

// A simulated chain behind lines that answer as a link would: at once (the way the rbb
// client answered every read before), or late, each sample taken when it is asked for and
// handed over only by answer(). Nothing else differs.
class LinkedChain final : public sim::JtagLines {
public:
    LinkedChain(sim::ChainConfig config, bool late) : chain_(std::move(config)), late_(late) {}

    void drive(bool tck, bool tms, bool tdi) override { chain_.drive(tck, tms, tdi); }
    bool tdo() override { return chain_.tdo(); }
    bool reads_late() const override { return late_; }
    void sample() override { asked_.push_back(chain_.tdo() ? 1 : 0); }
    void answer(uint8_t *levels, size_t count) override
    {
        ASSERT_EQ(count, asked_.size()) << "every sample asked for is answered, and no other";
        for (size_t k = 0; k < count; ++k)
            levels[k] = asked_[k];
        asked_.clear();
        ++answers_;
    }
    size_t answers() const { return answers_; }

private:
    sim::SimChain chain_;
    bool late_;
    std::deque<uint8_t> asked_;
    size_t answers_ = 0;
};

struct LinkedRun {
    int status;
    std::string output;
    std::string trace;
    std::string samples;
    port::PortStats stats;
    size_t answers;
};

LinkedRun play_linked(const fs::path &file, const sim::ChainConfig &chain, bool late, const fs::path &trace_path,
                      bool shadow)
{
    auto lines = std::make_unique<LinkedChain>(chain, late);
    LinkedChain &linked = *lines;
    std::string error;
    std::optional<sim::VcdTrace> trace = sim::VcdTrace::open(trace_path.string(), error);
    EXPECT_TRUE(trace) << error;
    port::PortSetup setup{4, chain.bus_access_ns, std::move(trace)};
    auto board = std::make_unique<port::Port>(std::move(setup));
    auto gpio = std::make_unique<port::EmulatedGpio>(linked, false);
    board->attach(std::move(gpio), std::make_unique<port::VirtualClock>(), std::move(lines));
    board->keep_tdo_samples(65536);
    if (shadow)
        board->shadow_outputs();

    std::vector<std::string> args{"qxb", file.string()};
    std::vector<char *> argv{args[0].data(), args[1].data(), nullptr};
    scanPlayRestoreLoadState();
    LinkedRun run{};
    ::testing::internal::CaptureStdout();
    {
        port::PortBinding binding(*board);
        run.status = qxb_main(2, argv.data());
    }
    run.output = ::testing::internal::GetCapturedStdout();
    run.stats = board->stats();
    run.samples = board->last_tdo_samples(65536);
    run.answers = linked.answers();
    EXPECT_TRUE(board->finish(error)) << error;
    run.trace = file_text(trace_path);
    return run;
}

TEST(LateReads, EveryExamplePlaysAsWithReadsAnsweredAtOnce)
{
    const std::vector<fs::path> files = qxb::test::example_files();
    ASSERT_GE(files.size(), 10u);
    const fs::path dir = fs::path(::testing::TempDir()) / "late reads";
    fs::create_directories(dir);
    for (const fs::path &file : files) {
        const std::string name = file.stem().string();
        fs::path chain_file = file;
        chain_file.replace_extension(".json");
        sim::ChainConfig chain = sim::builtin_chain();
        if (fs::exists(chain_file)) {
            sim::ChainLoad load = sim::load_chain_file(chain_file.string());
            ASSERT_TRUE(load.config) << load.error;
            chain = *load.config;
        }
        // With the driver's read-modify-write, and with the output register shadowed, which
        // holds reads back itself.
        for (const bool shadow : {false, true}) {
            const std::string run = name + (shadow ? " shadowed" : "");
            const LinkedRun at_once = play_linked(file, chain, false, dir / (run + " at once.vcd"), shadow);
            const LinkedRun late = play_linked(file, chain, true, dir / (run + " late.vcd"), shadow);
            EXPECT_EQ(late.output, at_once.output) << run;
            EXPECT_EQ(late.status, at_once.status) << run;
            EXPECT_EQ(late.trace, at_once.trace) << run;
            EXPECT_EQ(late.samples, at_once.samples) << run;
            EXPECT_EQ(late.stats.accesses, at_once.stats.accesses) << run;
            EXPECT_EQ(late.stats.tck_pulses, at_once.stats.tck_pulses) << run;
            EXPECT_EQ(late.stats.tdo_reads, at_once.stats.tdo_reads) << run;
            EXPECT_EQ(at_once.answers, 0u) << run;
            EXPECT_GT(late.stats.tdo_reads, late.answers) << run << ": fewer answers than reads";
            EXPECT_NE(late.trace.find("#"), std::string::npos) << run;
        }
    }
}

}  // namespace
}  // namespace qxb::test
