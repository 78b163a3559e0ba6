#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "gpio/gpio.h"
#include "scanplay_ui/scanplay_ui.h"
#include "sim/chain_config.h"
#include "sim/sim_chain.h"
#include "test_board.h"

namespace {

using qxb::test::num;
using qxb::test::Stream;

// A remote_bitbang server over a simulated chain, for one connection. It can hang up
// after a number of reads to play a server that goes away.
class BitbangServer {
public:
    explicit BitbangServer(int hang_up_after_reads = -1) : hang_up_after_(hang_up_after_reads)
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        listen(listener_, 1);
        socklen_t length = sizeof addr;
        getsockname(listener_, reinterpret_cast<sockaddr *>(&addr), &length);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~BitbangServer()
    {
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
    }
    std::string address() const { return "rbb:127.0.0.1:" + std::to_string(port_); }
    bool quit_received() const { return quit_; }

private:
    void serve()
    {
        const int peer = accept(listener_, nullptr, nullptr);
        if (peer < 0)
            return;
        qxb::host::SimChain chain(qxb::host::builtin_chain());
        int reads = 0;
        char c;
        while (recv(peer, &c, 1, 0) == 1) {
            if (c >= '0' && c <= '7') {
                chain.drive(c & 4, c & 2, c & 1);
            } else if (c == 'R') {
                if (reads++ == hang_up_after_)
                    break;
                const char reply = chain.tdo() ? '1' : '0';
                send(peer, &reply, 1, MSG_NOSIGNAL);
            } else if (c == 'Q') {
                quit_ = true;
                break;
            }
        }
        close(peer);
    }

    int hang_up_after_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

std::string idcode_file()
{
    return qxb::test::write_temp_file("idcode.qxb", qxb::test::idcode_file(0x0C0FFEE1));
}

TEST(RemoteBitbang, PlaysLikeTheVirtualBoard)
{
    const std::string file = idcode_file();
    const auto on_virtual = qxb::test::run_player({file});
    ASSERT_EQ(on_virtual.status, 0);
    BitbangServer server;
    const auto remote = qxb::test::run_player({"--port", server.address(), file});
    EXPECT_EQ(remote.status, 0);
    EXPECT_EQ(remote.output, on_virtual.output);
}

TEST(RemoteBitbang, AServerThatGoesAwayFailsTheRun)
{
    const std::string file = idcode_file();
    BitbangServer server(5);
    const auto r = qxb::test::run_player({"--port=" + server.address(), file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output.find("PASS"), std::string::npos) << r.output;
    const std::string tail = "Error: port " + server.address() + ": the server closed the connection\n";
    ASSERT_GE(r.output.size(), tail.size());
    EXPECT_EQ(r.output.substr(r.output.size() - tail.size()), tail);
}

// Once a fault is latched the port is cut off: nothing reaches the bus or waits, the
// player's console is silent and its data ends, so it stops on its own failure path.
class LatchedPort : public qxb::test::Engine {};

TEST_F(LatchedPort, CutsThePlayerOffFromTheBoard)
{
    qxb::host::Port &port = *board->port;
    volatile uint32_t *out = reinterpret_cast<volatile uint32_t *>(static_cast<uintptr_t>(GPIO1_BASE + GPIO_OR));
    feed_lcount({0x42, 0x43});
    ASSERT_EQ(GetByte(), 0x42);
    const uint32_t before = board->gpio.peek(GPIO1_BASE + GPIO_OR);

    port.fault().latch("port rbb:x:1: the server closed the connection");
    port.fault().latch("a later fault");
    EXPECT_TRUE(port.failed());
    EXPECT_EQ(port.fault().message(), "port rbb:x:1: the server closed the connection") << "the first fault is kept";

    out_be32(out, static_cast<int>(~before));
    EXPECT_EQ(board->gpio.peek(GPIO1_BASE + GPIO_OR), before) << "a write after the fault reaches nothing";
    EXPECT_EQ(in_be32(out), 0xFFFFFFFFu) << "reads see floating lines";
    const uint64_t now = port.now_ns();
    MicroDelay(1000000);
    EXPECT_EQ(port.now_ns() - now, 0u) << "a delay after the fault waits for nothing";
    EXPECT_EQ(GetByte(), 0xFF) << "the data ends";
    ::testing::internal::CaptureStdout();
    qxb_out_string("PASS");
    qxb_out_char('!');
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    std::string error;
    EXPECT_FALSE(port.finish(error));
    EXPECT_EQ(error, "port rbb:x:1: the server closed the connection");
}

}  // namespace
