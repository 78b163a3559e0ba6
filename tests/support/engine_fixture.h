// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_TEST_ENGINE_FIXTURE_H
#define QXB_TEST_ENGINE_FIXTURE_H

#include <memory>
#include <string>
#include <vector>

#include "feed.h"
#include "hardware/hardware.h"
#include "test_board.h"

namespace qxb::test {

// A board with a chain, TCK brought low so that every pulse of the engine shows.
class Engine : public Feed {
protected:
    void SetUp() override { use_chain(sim::builtin_chain()); }
    void TearDown() override
    {
        Feed::TearDown();
        board.reset();
    }

    void use_chain(const sim::ChainConfig &config)
    {
        board.reset();
        board = std::make_unique<TestBoard>(config);
        writePort(g_ucPinTCK, 0);
    }

    void clear_log() { board->log.edges.clear(); }
    size_t pulses() const { return board->log.edges.size(); }
    tap::State tap() const { return board->chain.state(0); }

    // Runs one command from bytes behind GetByte and gives what it printed.
    std::string run(signed char (*command)(signed char), unsigned char code, const std::vector<uint8_t> &operands,
                    signed char &result)
    {
        feed_lcount(operands);
        ::testing::internal::CaptureStdout();
        result = command(static_cast<signed char>(code));
        g_usDataType &= static_cast<uint16_t>(~DT_LCOUNT);
        return ::testing::internal::GetCapturedStdout();
    }

    std::unique_ptr<TestBoard> board;
};

}  // namespace qxb::test

#endif
