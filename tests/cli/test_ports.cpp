// SPDX-License-Identifier: Apache-2.0
#include <atomic>
#include <chrono>
#include <memory>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/progress.h"
#include "engine_fixture.h"
#include "gpio/gpio.h"
#include "hardware/hardware.h"
#include "loopback.h"
#include "port/remote_bitbang.h"
#include "scanplay_ui/scanplay_ui.h"
#include "sim/chain_config.h"
#include "sim/sim_chain.h"
#include "test_board.h"

namespace {

using qxb::test::num;
using qxb::test::Stream;

// A remote_bitbang server over a simulated chain, for one connection. It can hang up
// after a number of reads, or at once, to play a server that goes away, or take
// everything and never answer, or take nothing, to play one that has stalled.
class BitbangServer {
public:
    enum class Peer { Serves, HangsUpAtOnce, NeverAnswers, NeverReads, AnswersGarbage };

    explicit BitbangServer(int hang_up_after_reads = -1, Peer peer = Peer::Serves)
        : hang_up_after_(hang_up_after_reads), peer_(peer)
    {
        // A small window where it never reads, so the client's sends fill it soon.
        const qxb::test::LoopbackListener listener = qxb::test::listen_on_loopback(peer == Peer::NeverReads ? 4096 : 0);
        listener_ = listener.fd;
        port_ = listener.port;
        thread_ = std::thread([this] { serve(); });
    }
    explicit BitbangServer(Peer peer) : BitbangServer(-1, peer) {}
    ~BitbangServer()
    {
        stop_ = true;
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        wait();
    }
    // Waits until the connection is over (the client has gone).
    void wait()
    {
        if (thread_.joinable())
            thread_.join();
    }
    std::string address() const { return "rbb:127.0.0.1:" + std::to_string(port_); }
    bool quit_received() const { return quit_; }
    int reads() const { return reads_; }

private:
    void serve()
    {
        const int peer = accept(listener_, nullptr, nullptr);
        if (peer < 0)
            return;
        if (peer_ == Peer::HangsUpAtOnce) {
            close(peer);
            return;
        }
        if (peer_ == Peer::NeverReads) {
            while (!stop_)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            close(peer);
            return;
        }
        qxb::sim::SimChain chain(qxb::sim::builtin_chain());
        char c;
        while (recv(peer, &c, 1, 0) == 1) {
            if (c >= '0' && c <= '7') {
                chain.drive(c & 4, c & 2, c & 1);
            } else if (c == 'R') {
                if (reads_++ == hang_up_after_)
                    break;
                char reply = chain.tdo() ? '1' : '0';
                if (peer_ == Peer::AnswersGarbage && reads_ == 6)
                    reply = '?';
                if (peer_ == Peer::Serves || peer_ == Peer::AnswersGarbage)
                    send(peer, &reply, 1, MSG_NOSIGNAL);
            } else if (c == 'Q') {
                quit_ = true;
                break;
            }
        }
        close(peer);
    }

    int hang_up_after_;
    Peer peer_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> quit_{false};
    std::atomic<bool> stop_{false};
    std::atomic<int> reads_{0};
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

// The cap holds on the client's clock: no rising edge follows the last within 1/N, so
// the run lasts at least its pulses over N.
TEST(RemoteBitbang, SpacesTheTckEdgesUnderACap)
{
    const std::string file = idcode_file();
    const auto on_virtual = qxb::test::run_player({file});
    BitbangServer server;
    const auto capped = qxb::test::run_player({"--port", server.address(), "--stats", "--tck-hz=2000", file});
    EXPECT_EQ(capped.status, 0);
    EXPECT_EQ(capped.output.substr(0, on_virtual.output.size()), on_virtual.output);
    unsigned long long pulses = 0, accesses = 0, seconds = 0, micros = 0, reached = 0, cap = 0;
    const size_t at = capped.output.find("Stats: ");
    ASSERT_NE(at, std::string::npos) << capped.output;
    ASSERT_EQ(sscanf(capped.output.c_str() + at,
                     "Stats: %llu TCK pulses, %llu register accesses, %llu.%6llu s, TCK up to %llu Hz (cap %llu Hz)",
                     &pulses, &accesses, &seconds, &micros, &reached, &cap),
              6)
        << capped.output;
    EXPECT_EQ(cap, 2000u);
    EXPECT_LE(reached, 2000u);
    EXPECT_GT(reached, 0u);
    EXPECT_GE(seconds * 1000000 + micros, (pulses - 1) * 1000000 / 2000);
}

TEST(RemoteBitbang, ScansTheChainLikeTheVirtualBoard)
{
    const auto on_virtual = qxb::test::run_player({"--scan"});
    ASSERT_EQ(on_virtual.status, 0);
    BitbangServer server;
    const auto remote = qxb::test::run_player({"--scan", "--port", server.address()});
    EXPECT_EQ(remote.status, 0);
    EXPECT_EQ(remote.output, on_virtual.output);
    EXPECT_NE(remote.output.find("Device 1: IDCODE 0x0C0FFEE1"), std::string::npos) << remote.output;
}

// Over a link the progress line times three reads ahead of the run (the server sees three
// reads more than without it), shows no time left at the file's first command, since the
// file's opening is no measure of its work, and a time once pulses have followed it.
TEST(RemoteBitbang, ProgressTimesAReadAheadAndRatesTheFileFromItsFirstCommand)
{
    const std::string file = idcode_file();
    BitbangServer plain_server;
    ASSERT_EQ(qxb::test::run_player({"--port", plain_server.address(), file}).status, 0);
    plain_server.wait();

    BitbangServer server;
    qxb::app::ProgressLine::set_counting_budget(std::chrono::minutes(5));
    qxb::app::ProgressLine::set_redraw_interval(std::chrono::milliseconds(0));
    ::testing::internal::CaptureStderr();
    const auto drawn = qxb::test::run_player({"--progress=always", "--port", server.address(), file});
    const std::string err = ::testing::internal::GetCapturedStderr();
    qxb::app::ProgressLine::set_redraw_interval(std::chrono::milliseconds(100));
    qxb::app::ProgressLine::set_counting_budget(std::chrono::milliseconds(3000));
    server.wait();
    EXPECT_EQ(drawn.status, 0);
    EXPECT_EQ(server.reads(), plain_server.reads() + 3);

    std::vector<std::string> lines;
    for (size_t at = 0; (at = err.find('\r', at)) != std::string::npos; ++at) {
        const size_t end = err.find("\033[K", at);
        if (end != std::string::npos && end > at + 1)
            lines.push_back(err.substr(at + 1, end - at - 1));
    }
    ASSERT_GE(lines.size(), 2u) << ::testing::PrintToString(err);
    const auto ends_with = [](const std::string &line, const std::string &end) {
        return line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0;
    };
    // The time so far is not asserted: on a loaded machine the sample alone can pass 50 ms.
    EXPECT_NE(lines[0].find(", 5 TCK, "), std::string::npos) << lines[0];
    EXPECT_TRUE(ends_with(lines[0], " s, ? left")) << lines[0];
    EXPECT_TRUE(ends_with(lines.back(), " s left")) << lines.back();
    EXPECT_FALSE(ends_with(lines.back(), "? left")) << lines.back();
}

// The preflight is for every port that drives a real chain: every port but those built on
// a simulated chain, so that a port added later has it without asking.
TEST(Ports, OnlyThoseOnASimulatedChainDriveNoRealChain)
{
    qxb::sim::SimChain chain(qxb::sim::builtin_chain());
    qxb::sim::AnsweringLines *answering = nullptr;
    BitbangServer server;
    std::string error;
    const auto remote = qxb::port::remote_port(server.address().substr(4), 4, std::nullopt, error);
    ASSERT_TRUE(remote) << error;
    EXPECT_TRUE(remote->drives_real_chain());
    EXPECT_TRUE(qxb::port::bus_port(std::make_unique<qxb::port::EmulatedGpio>(chain, true),
                                    std::make_unique<qxb::port::VirtualClock>(), qxb::port::PortSetup{4, 100, {}})
                    ->drives_real_chain())
        << "any other bus, the board's registers among them";
    EXPECT_FALSE(qxb::port::virtual_port(qxb::sim::builtin_chain(), 4, std::nullopt)->drives_real_chain());
    EXPECT_FALSE(qxb::port::answering_port(qxb::sim::builtin_chain(), 4, nullptr, answering)->drives_real_chain());
    EXPECT_FALSE(qxb::port::emulated_port(chain, qxb::port::PortSetup{4, 100, {}})->drives_real_chain());
}

TEST(RemoteBitbang, AServerThatGoesAwayFailsTheRun)
{
    const std::string file = idcode_file();
    BitbangServer server(5);
    const auto r = qxb::test::run_player({"--port=" + server.address(), file});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output.find("PASS"), std::string::npos) << r.output;
    const std::string tail = "Error: port " + server.address() + ": the server closed the connection\n";
    ASSERT_GE(r.output.size(), tail.size());
    EXPECT_EQ(r.output.substr(r.output.size() - tail.size()), tail);
}

// A file that drives the chain but never reads TDO: only a read at its end can show
// that the server is still there.
std::string write_only_file()
{
    return qxb::test::write_temp_file(
        "write_only.qxb",
        qxb::test::plain_file(Stream() << SIR << num(8) << TDI << std::vector<uint8_t>{0x80} << ENDDATA << ENDFILE));
}

// The last line of an output.
std::string last_line(const std::string &output)
{
    const size_t start = output.size() < 2 ? 0 : output.rfind('\n', output.size() - 2);
    return start == std::string::npos ? output : output.substr(start + 1);
}

// The sixth read of the IDCODE compare is answered with '?': the field's answer fails the
// link, whatever its other bits say.
TEST(RemoteBitbang, AServerThatAnswersGarbageFailsTheRun)
{
    const std::string file = idcode_file();
    BitbangServer server(BitbangServer::Peer::AnswersGarbage);
    const auto r = qxb::test::run_player({"--port=" + server.address(), file});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output.find("PASS"), std::string::npos) << r.output;
    EXPECT_EQ(last_line(r.output), "Error: port " + server.address() + ": the server answered a read with byte 63\n");
}

TEST(RemoteBitbang, NoResultIsShownBeforeTheServerHasAnsweredAtTheEnd)
{
    struct Case {
        const char *what;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"a file that never reads TDO", {write_only_file()}},
        {"two such files", {write_only_file(), write_only_file()}},
        {"only the calibration waveform", {"-c"}},
    };
    for (const Case &c : cases) {
        BitbangServer server(BitbangServer::Peer::HangsUpAtOnce);
        std::vector<std::string> args{"--port=" + server.address()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = qxb::test::run_player(args);
        EXPECT_EQ(r.status, 3) << c.what;
        EXPECT_EQ(r.output.find("PASS"), std::string::npos) << c.what << ": " << r.output;
        EXPECT_EQ(r.output.find("FAIL"), std::string::npos) << c.what << ": " << r.output;
        const std::string prefix = "Error: port " + server.address() + ": ";
        EXPECT_EQ(last_line(r.output).rfind(prefix, 0), 0u) << c.what << ": " << r.output;
        EXPECT_EQ(r.output.find("Error:"), r.output.size() - last_line(r.output).size()) << c.what << ": " << r.output;
    }

    // On a link that stays up, that read is one round trip per file and changes no byte.
    const std::string file = write_only_file();
    const auto on_virtual = qxb::test::run_player({file, file});
    BitbangServer server;
    const auto remote = qxb::test::run_player({"--port", server.address(), file, file});
    EXPECT_EQ(remote.status, 0);
    EXPECT_EQ(remote.output, on_virtual.output);
    server.wait();
    EXPECT_EQ(server.reads(), 2);
    EXPECT_TRUE(server.quit_received());
}

TEST(RemoteBitbang, AStalledServerEndsTheRunAfterTheTimeout)
{
    BitbangServer server(BitbangServer::Peer::NeverAnswers);
    std::string error;
    std::unique_ptr<qxb::port::Port> port =
        qxb::port::remote_port(server.address().substr(4), 4, std::nullopt, error, std::chrono::milliseconds(200));
    ASSERT_TRUE(port) << error;
    const std::string file = idcode_file();
    std::vector<std::string> args{"qxb", file};
    std::vector<char *> argv{args[0].data(), args[1].data(), nullptr};
    scanPlayRestoreLoadState();
    ::testing::internal::CaptureStdout();
    {
        qxb::port::PortBinding binding(*port);
        EXPECT_NE(qxb_main(2, argv.data()), 0);
    }
    const std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(port->failed());
    EXPECT_EQ(port->fault().message(), "port " + server.address() + ": no answer");
    EXPECT_EQ(output.find("PASS"), std::string::npos) << output;
}

// The same over a Unix socket: a server that never takes the connection from its queue
// answers nothing, and the client gives up after its timeout.
TEST(RemoteBitbang, AStalledServerOnAUnixSocketIsNoAnswerToo)
{
    const std::string path = ::testing::TempDir() + "qxb_rbb_stalled_" + std::to_string(::getpid()) + ".sock";
    ::unlink(path.c_str());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    path.copy(where.sun_path, sizeof where.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr *>(&where), sizeof where), 0) << path;
    ASSERT_EQ(::listen(listener, 1), 0);
    qxb::port::PortFault fault;
    std::string error;
    auto lines = qxb::port::RemoteBitbang::connect("unix:" + path, fault, error, std::chrono::milliseconds(200));
    ASSERT_TRUE(lines) << error;
    auto read = std::async(std::launch::async, [&] {
        lines->drive(false, false, false);
        return lines->tdo();
    });
    const bool ended = read.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // A read that would wait for ever ends when the server goes.
    ::close(listener);
    ::unlink(path.c_str());
    read.wait();
    EXPECT_TRUE(ended) << "the read waited past its timeout";
    EXPECT_EQ(fault.message(), "port rbb:unix:" + path + ": no answer");
}

TEST(RemoteBitbang, AServerThatTakesNoDataIsTakenForDead)
{
    BitbangServer server(BitbangServer::Peer::NeverReads);
    qxb::port::PortFault fault;
    std::string error;
    auto lines =
        qxb::port::RemoteBitbang::connect(server.address().substr(4), fault, error, std::chrono::milliseconds(200));
    ASSERT_TRUE(lines) << error;
    // Far more than the socket buffers of both ends hold.
    for (int i = 0; i < 64 * 1024 * 1024 && !fault.latched(); ++i)
        lines->drive(i & 1, false, false);
    EXPECT_EQ(fault.message(), "port " + server.address() + ": no answer");
}

TEST(RemoteBitbang, RefusesAServerAddressWithoutAPortNumber)
{
    const char *const addresses[] = {
        "rbb:127.0.0.1:111216", "rbb:127.0.0.1:65536", "rbb:127.0.0.1:0",   "rbb:127.0.0.1:-1",
        "rbb:127.0.0.1:+80",    "rbb:127.0.0.1:http",  "rbb:127.0.0.1:4 4", "rbb:127.0.0.1:99999999999999999999",
    };
    const std::string file = idcode_file();
    for (const char *address : addresses) {
        const auto r = qxb::test::run_player({std::string("--port=") + address, file});
        EXPECT_EQ(r.status, 2) << address;
        EXPECT_EQ(r.output,
                  std::string("Error: port ") + address + ": the TCP port must be a number from 1 to 65535\n");
    }
}

// Once a fault is latched the port is cut off: nothing reaches the bus or waits, the
// player's console is silent and its data ends, so it stops on its own failure path.
class LatchedPort : public qxb::test::Engine {};

TEST_F(LatchedPort, CutsThePlayerOffFromTheBoard)
{
    qxb::port::Port &port = *board->port;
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

namespace {

struct PairRun {
    std::string tdo;
    qxb::port::PortStats stats;
    qxb::tap::State state;
    platform_bus_ops ops;
};

// The player's pin calls on a virtual board: into Shift-DR, then bits shifted and sampled.
PairRun run_pin_script(bool watched)
{
    qxb::sim::SimChain chain(qxb::sim::builtin_chain());
    qxb::port::PortSetup setup;
    setup.machine_id = 4;
    setup.access_ns = qxb::sim::builtin_chain().bus_access_ns;
    const std::unique_ptr<qxb::port::Port> port = qxb::port::emulated_port(chain, std::move(setup));
    if (watched)
        port->keep_tdo_samples(8);
    qxb::port::PortBinding binding(*port);
    PairRun run{};
    run.ops = platform_bus;
    qxb::test::set_up_jtag_pins();
    for (const int tms : {1, 1, 1, 1, 1, 0, 1, 0, 0}) {
        writePort(g_ucPinTMS, static_cast<unsigned char>(tms));
        sclock();
    }
    // A wait between the accesses moves the end of virtual time.
    MicroDelay(5);
    for (int i = 0; i < 40; ++i) {
        writePort(g_ucPinTDI, static_cast<unsigned char>((0x2Du >> (i % 8)) & 1u));
        run.tdo += readPort() ? '1' : '0';
        sclock();
    }
    // TCK let go while high stays high: no pulse, as the port sees it from the output
    // levels the pin writes left.
    writePort(g_ucPinTCK, 1);
    gpio_config(GPIO_PIN_TCK, GPIO_IN, GPIO_SEL, GPIO_OUT_1);
    run.stats = port->stats();
    run.state = chain.state(0);
    return run;
}

}  // namespace

// Without a watcher the virtual board answers the player through a pair of its own; it
// reads, counts, pulses and times exactly as the general path does.
TEST(VirtualPair, AnswersAsTheGeneralPath)
{
    const PairRun fast = run_pin_script(false);
    const PairRun general = run_pin_script(true);
    EXPECT_NE(fast.ops.write, general.ops.write) << "two different pairs are compared";
    EXPECT_EQ(fast.tdo, general.tdo);
    // IDCODE, the reset instruction, comes out first, then the TDI bits 32 pulses later.
    std::string expected;
    for (int i = 0; i < 40; ++i)
        expected += ((i < 32 ? 0x0C0FFEE1u >> i : 0x2Du >> ((i - 32) % 8)) & 1u) ? '1' : '0';
    EXPECT_EQ(fast.tdo, expected);
    EXPECT_EQ(fast.stats.accesses, general.stats.accesses);
    EXPECT_EQ(fast.stats.tck_pulses, general.stats.tck_pulses);
    EXPECT_EQ(fast.stats.tck_pulses, 49u) << "the first pulse finds TCK high as the set-up left it";
    EXPECT_EQ(fast.stats.ns, general.stats.ns);
    EXPECT_EQ(fast.state, qxb::tap::State::shift_dr);
    EXPECT_EQ(general.state, qxb::tap::State::shift_dr);
}

// A fault latched from outside cuts the virtual pair off as it does the general path.
TEST(VirtualPair, StopsOnAFaultLatchedFromOutside)
{
    const std::unique_ptr<qxb::port::Port> port = qxb::port::virtual_port(qxb::sim::builtin_chain(), 4, std::nullopt);
    qxb::port::PortBinding binding(*port);
    qxb::test::set_up_jtag_pins();
    volatile uint32_t *out = reinterpret_cast<volatile uint32_t *>(static_cast<uintptr_t>(GPIO1_BASE + GPIO_OR));
    const uint32_t before = in_be32(out);
    const uint64_t pulses = port->stats().tck_pulses;
    port->fault().latch("port rbb:x:1: the server closed the connection");
    sclock();
    out_be32(out, static_cast<int>(~before));
    EXPECT_EQ(static_cast<qxb::port::EmulatedGpio &>(port->bus()).peek(GPIO1_BASE + GPIO_OR), before)
        << "a write after the fault reaches nothing";
    EXPECT_EQ(in_be32(out), 0xFFFFFFFFu) << "reads see floating lines";
    EXPECT_EQ(port->stats().tck_pulses, pulses) << "no pulse reaches the chain";
    EXPECT_TRUE(port->failed());
}

// The run's access limit holds on the virtual pair as on the general path: the access
// that reaches it fails the port.
TEST(VirtualPair, StopsAtTheRunsAccessLimit)
{
    for (const bool watched : {false, true}) {
        qxb::port::set_port_access_limit(10);
        qxb::sim::SimChain chain(qxb::sim::builtin_chain());
        const std::unique_ptr<qxb::port::Port> port = qxb::port::emulated_port(chain, qxb::port::PortSetup{4, 100, {}});
        qxb::port::set_port_access_limit(0);
        if (watched)
            port->keep_tdo_samples(8);
        qxb::port::PortBinding binding(*port);
        volatile uint32_t *out = reinterpret_cast<volatile uint32_t *>(static_cast<uintptr_t>(GPIO1_BASE + GPIO_OR));
        for (int i = 0; i < 9; ++i)
            EXPECT_NE(in_be32(out), 0xFFFFFFFFu) << watched << " " << i;
        EXPECT_FALSE(port->failed()) << watched;
        EXPECT_EQ(in_be32(out), 0xFFFFFFFFu) << watched << ": the tenth access is refused";
        EXPECT_TRUE(port->failed()) << watched;
        EXPECT_EQ(port->fault().message(), "port: the run reached its limit of 10 register accesses") << watched;
    }
}
