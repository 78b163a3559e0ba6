// SPDX-License-Identifier: Apache-2.0
#include "port/remote_bitbang.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "port/port_fault.h"

namespace qxb::port {
namespace {

// The server side of one connection: keeps every byte it receives and answers each
// 'R' with a given byte, after a given delay, so the test sees exactly what the client
// sends.
class ScriptedPeer {
public:
    explicit ScriptedPeer(char reply = '1', std::chrono::milliseconds delay = {})
        : ScriptedPeer(std::string(1, reply), delay)
    {
    }
    // The k-th 'R' is answered with replies[k % size]; with `hang_up_after`, the peer closes
    // the connection on that 'R' instead of answering it.
    explicit ScriptedPeer(std::string replies, std::chrono::milliseconds delay = {}, int hang_up_after = -1)
        : replies_(std::move(replies)), delay_(delay), hang_up_after_(hang_up_after)
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        const bool listening = bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
                               listen(listener_, 1) == 0 &&
                               getsockname(listener_, reinterpret_cast<sockaddr *>(&addr), &length) == 0;
        EXPECT_TRUE(listening);
        address_ = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedPeer()
    {
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
    }

    const std::string &address() const { return address_; }

    // What arrived once `count` bytes are in, or after a few seconds without them.
    std::string received(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // A closed connection also ends the wait, since no further byte can come. The result is
        // all that has arrived, so it may be longer or shorter than `count` and the caller's
        // comparison shows either.
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return bytes_.size() >= count || closed_; });
        return bytes_;
    }

    // Everything, once the client has closed the connection.
    std::string received_until_close()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return closed_; });
        EXPECT_TRUE(closed_) << "the client kept the connection open";
        return bytes_;
    }

private:
    void serve()
    {
        const int peer = accept(listener_, nullptr, nullptr);
        char c;
        while (peer >= 0 && recv(peer, &c, 1, 0) == 1) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                bytes_ += c;
            }
            changed_.notify_all();
            if (c == 'R') {
                if (reads_ == hang_up_after_)
                    break;
                if (replies_.empty())
                    continue;
                std::this_thread::sleep_for(delay_);
                send(peer, &replies_[reads_++ % replies_.size()], 1, MSG_NOSIGNAL);
            }
        }
        if (peer >= 0)
            close(peer);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
    }

    std::string replies_;
    std::chrono::milliseconds delay_;
    int hang_up_after_;
    int reads_ = 0;
    int listener_ = -1;
    std::string address_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string bytes_;
    bool closed_ = false;
};

// Callers declare the fault and the peer before the client they get here, so the client is
// destroyed first.
std::unique_ptr<RemoteBitbang> connect_to(const ScriptedPeer &peer, PortFault &fault)
{
    std::string error;
    auto lines = RemoteBitbang::connect(peer.address(), fault, error);
    EXPECT_TRUE(lines) << error;
    return lines;
}

TEST(RbbClient, AReadIsAnsweredByZeroOrOneOnly)
{
    // Besides a wrong digit, the replies include the request letter itself, a zero byte and a
    // newline, none of which may be skipped or taken for a level.
    const struct {
        char reply;
        int tdo;  // -1: a fault of the port
    } cases[] = {{'0', 0}, {'1', 1}, {'2', -1}, {'R', -1}, {'\0', -1}, {'\n', -1}};
    for (const auto &c : cases) {
        ScriptedPeer peer(c.reply);
        PortFault fault;
        auto lines = connect_to(peer, fault);
        ASSERT_TRUE(lines);
        lines->drive(true, false, true);
        const bool tdo = lines->tdo();
        // The queued write goes out before the read that needs it.
        EXPECT_EQ(peer.received(2), "5R") << int{c.reply};
        EXPECT_EQ(fault.latched(), c.tdo < 0) << int{c.reply};
        if (c.tdo >= 0) {
            EXPECT_EQ(int{tdo}, c.tdo) << int{c.reply};
        } else {
            EXPECT_TRUE(tdo) << "a failed link reads as the pull-up";
            EXPECT_EQ(fault.message(), "port rbb:" + peer.address() + ": the server answered a read with byte " +
                                           std::to_string(static_cast<unsigned char>(c.reply)));
        }
        lines->drive(false, false, false);
        lines.reset();
        // On a good link the second drive adds '0' and the reset adds 'Q'. After a fault both must
        // leave the wire untouched.
        const std::string after = c.tdo < 0 ? "5R" : "5R0Q";
        EXPECT_EQ(peer.received_until_close(), after) << "nothing is sent after a fault, not even Q";
    }
}

TEST(RbbClient, CloseSendsQOnceAfterTheQueue)
{
    {
        ScriptedPeer peer;
        PortFault fault;
        auto lines = connect_to(peer, fault);
        ASSERT_TRUE(lines);
        lines->drive(false, true, false);
        lines->drive(true, true, false);
        lines->close();
        EXPECT_EQ(peer.received(3), "26Q");
        lines->close();
        lines.reset();
        EXPECT_EQ(peer.received_until_close(), "26Q") << "one Q, also when the client goes away";
    }
    {
        ScriptedPeer peer;
        PortFault fault;
        auto lines = connect_to(peer, fault);
        ASSERT_TRUE(lines);
        lines->drive(true, true, true);
        lines.reset();
        EXPECT_EQ(peer.received_until_close(), "7Q") << "a client that goes away without close still says Q";
    }
}

// Traced: the first sync has nothing to confirm and sends nothing; drive and sync give "4R"; the
// next sync is silent; drive and tdo give "0R", and that answer also covers the last sync, so only
// 'Q' follows.
TEST(RbbClient, SyncReadsOnlyWhereSomethingWasSentSinceTheLastAnswer)
{
    ScriptedPeer peer;
    PortFault fault;
    auto lines = connect_to(peer, fault);
    ASSERT_TRUE(lines);
    lines->sync();
    lines->drive(true, false, false);
    lines->sync();
    EXPECT_EQ(peer.received(2), "4R");
    lines->sync();
    lines->drive(false, false, false);
    lines->tdo();
    lines->sync();
    lines.reset();
    EXPECT_EQ(peer.received_until_close(), "4R0RQ");
    EXPECT_FALSE(fault.latched());
}

// The player's reads of a field are answered late: each is an 'R' queued between the field's
// pulses, nothing goes out before the field's answer is asked for, and the answer then
// sends the whole field and takes its replies, oldest first.
TEST(RbbClient, LateReadsGoOutWithTheirPulsesAndAreAnsweredTogether)
{
    ScriptedPeer peer("0110");
    PortFault fault;
    auto lines = connect_to(peer, fault);
    ASSERT_TRUE(lines);
    EXPECT_TRUE(lines->reads_late());
    std::string sent;
    for (int k = 0; k < 6; ++k) {
        lines->sample();
        lines->drive(true, false, (k & 1) != 0);
        lines->drive(false, false, (k & 1) != 0);
        sent += std::string("R") + ((k & 1) != 0 ? "51" : "40");
    }
    EXPECT_EQ(peer.received(0), "") << "nothing waits on a sample before the field ends";
    uint8_t levels[6] = {};
    lines->answer(levels, 6);
    EXPECT_EQ(peer.received(sent.size()), sent);
    EXPECT_EQ(std::string(levels, levels + 6), std::string("\0\1\1\0\0\1", 6));
    EXPECT_FALSE(fault.latched());
    // A read asked for at once takes its own reply, the one after those still due.
    lines->sample();
    EXPECT_FALSE(lines->tdo()) << "the eighth reply";
    lines->answer(levels, 1);
    EXPECT_EQ(levels[0], 1) << "the seventh reply";
    lines.reset();
    EXPECT_EQ(peer.received_until_close(), sent + "RRQ");
}

// A field whose replies fill the link before the client has sent it all: the client takes
// the replies that have come whenever a send would wait, so neither end waits for the
// other, and they come out in order.
TEST(RbbClient, AFieldLongerThanTheLinkHoldsIsAnsweredWhole)
{
    ScriptedPeer peer("01");
    PortFault fault;
    auto lines = connect_to(peer, fault);
    ASSERT_TRUE(lines);
    constexpr size_t kReads = 400000;
    for (size_t k = 0; k < kReads; ++k)
        lines->sample();
    std::vector<uint8_t> levels(kReads, 2);
    lines->answer(levels.data(), kReads);
    EXPECT_FALSE(fault.latched()) << fault.message();
    size_t wrong = 0;
    for (size_t k = 0; k < kReads; ++k)
        wrong += levels[k] != (k & 1);
    EXPECT_EQ(wrong, 0u);
}

// A server that goes in the middle of a field, answers it with something other than 0 or 1,
// or answers nothing, fails the link: the fault is latched with its message and every
// sample of the field reads 1, the pull-up.
TEST(RbbClient, AFieldThatIsNotAnsweredFailsTheLink)
{
    const struct {
        const char *name;
        std::string replies;
        int hang_up_after;
        std::string fault;
    } cases[] = {
        {"gone mid-field", "0", 3, "the server closed the connection"},
        {"garbage", std::string("00x0", 4), -1, "the server answered a read with byte 120"},
        {"a NUL", std::string("0\0", 2), -1, "the server answered a read with byte 0"},
        {"stall", "", -1, "no answer"},
    };
    for (const auto &c : cases) {
        // A peer without replies takes the 'R's and answers none.
        ScriptedPeer peer(c.replies, {}, c.hang_up_after);
        PortFault fault;
        std::string error;
        auto lines = RemoteBitbang::connect(peer.address(), fault, error, std::chrono::milliseconds(300));
        ASSERT_TRUE(lines) << error;
        for (int k = 0; k < 8; ++k) {
            lines->drive(true, false, false);
            lines->sample();
            lines->drive(false, false, false);
        }
        uint8_t levels[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        lines->answer(levels, 8);
        EXPECT_TRUE(fault.latched()) << c.name;
        EXPECT_EQ(fault.message(), "port rbb:" + peer.address() + ": " + c.fault) << c.name;
        EXPECT_EQ(std::string(levels, levels + 8), std::string(8, '\1')) << c.name;
    }
}

uint64_t ns(std::chrono::milliseconds time)
{
    // The cast to nanoseconds scales the count: 20 ms becomes 20000000.
    return static_cast<uint64_t>(std::chrono::nanoseconds(time).count());
}

// The player's reads are timed from the queue they send to their answer; a sync's round
// trip is none of the player's. The sample times three reads ahead of any and keeps the
// middle one, and there is none where the link failed. The peer takes 20 ms over every
// answer, so no read takes less.
TEST(RbbClient, TimesThePlayersReadsAndASampleAheadOfThem)
{
    const std::chrono::milliseconds delay(20);
    {
        ScriptedPeer peer('0', delay);
        PortFault fault;
        auto lines = connect_to(peer, fault);
        ASSERT_TRUE(lines);
        EXPECT_EQ(lines->read_ns(), 0u);
        EXPECT_EQ(lines->read_sample_ns(), std::nullopt);
        lines->sample_read();
        ASSERT_TRUE(lines->read_sample_ns().has_value());
        EXPECT_GE(*lines->read_sample_ns(), ns(delay));
        EXPECT_EQ(lines->read_ns(), 0u) << "the sample is no read of the player's";
        lines->drive(true, false, false);
        EXPECT_FALSE(lines->tdo());
        // Kept to show below that a sync leaves the total alone and that a later read adds to it
        // rather than replacing it.
        const uint64_t first = lines->read_ns();
        EXPECT_GE(first, ns(delay));
        lines->drive(false, false, false);
        lines->sync();
        EXPECT_EQ(lines->read_ns(), first) << "a sync is not timed as a read";
        lines->tdo();
        EXPECT_GE(lines->read_ns(), first + ns(delay));
        lines.reset();
        // "RRR" is the sample, "4R" the first drive and read, "0R" the second drive and its sync,
        // and the last 'R' a read that is sent although nothing was queued.
        EXPECT_EQ(peer.received_until_close(), "RRR4R0RRQ");
        EXPECT_FALSE(fault.latched());
    }
    {
        ScriptedPeer peer('2');
        PortFault fault;
        auto lines = connect_to(peer, fault);
        ASSERT_TRUE(lines);
        lines->sample_read();
        EXPECT_TRUE(fault.latched());
        EXPECT_EQ(lines->read_sample_ns(), std::nullopt);
        lines.reset();
        // A single 'R' shows that the sample stops at the first bad answer instead of trying all
        // three reads.
        EXPECT_EQ(peer.received_until_close(), "R") << "nothing more is sent after the fault";
    }
}

TEST(RbbClient, AWaitSendsTheQueueFirst)
{
    ScriptedPeer peer;
    PortFault fault;
    auto lines = connect_to(peer, fault);
    ASSERT_TRUE(lines);
    FlushingClock clock(*lines);
    lines->drive(false, false, true);
    lines->drive(true, false, true);
    lines->drive(false, false, false);
    // Nothing makes the client send but the wait: the peer must have the writes then.
    clock.wait_us(1);
    // Checked while the client is still open, so closing it cannot be what sent the bytes.
    EXPECT_EQ(peer.received(3), "150");
}

}  // namespace
}  // namespace qxb::port
