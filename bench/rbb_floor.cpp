// SPDX-License-Identifier: Apache-2.0
// The floor of remote_bitbang: the round trip of each transport against what qxb takes
// per compared TDO bit when it plays against qxbsim over it.
//
// Usage: qxb_rbb_floor QXBSIM QXB DIR
// DIR holds compare.qxb and empty.qxb (bench/workloads.sh, assembled) and `bits`.
// For TCP loopback and a Unix socket it prints: the round trip of one byte through an
// echo thread (the transport alone), the round trip of one 'R' through qxbsim (the
// transport with the server that answers), and qxb's time per compared bit of compare.qxb
// net of empty.qxb, each the best of several rounds taken in turns, and the ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what + (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string()));
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(Fd &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd &operator=(Fd &&other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// "127.0.0.1:PORT" or "unix:PATH" -> a connected stream socket.
Fd connect_to(const std::string &address)
{
    if (address.rfind("unix:", 0) == 0) {
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        address.copy(where.sun_path, sizeof where.sun_path - 1, 5);
        Fd s(::socket(AF_UNIX, SOCK_STREAM, 0));
        if (::connect(s.get(), reinterpret_cast<sockaddr *>(&where), sizeof where) != 0)
            fail("connect " + address);
        return s;
    }
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1))));
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Fd s(::socket(AF_INET, SOCK_STREAM, 0));
    if (::connect(s.get(), reinterpret_cast<sockaddr *>(&where), sizeof where) != 0)
        fail("connect " + address);
    const int one = 1;
    setsockopt(s.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
}

// Seconds per round trip of one byte, the best of `rounds` runs of `count`.
double round_trip(int s, char request, int count, int rounds)
{
    double best = 1e9;
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        for (int i = 0; i < count; ++i) {
            char reply;
            if (::send(s, &request, 1, MSG_NOSIGNAL) != 1 || ::recv(s, &reply, 1, MSG_WAITALL) != 1)
                fail("round trip");
        }
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count() / count);
    }
    return best;
}

// An echo server on its own thread: the transport with nothing behind it.
class Echo {
public:
    explicit Echo(const std::string &unix_path)
    {
        if (!unix_path.empty()) {
            sockaddr_un where{};
            where.sun_family = AF_UNIX;
            unix_path.copy(where.sun_path, sizeof where.sun_path - 1);
            ::unlink(unix_path.c_str());
            listen_ = Fd(::socket(AF_UNIX, SOCK_STREAM, 0));
            if (::bind(listen_.get(), reinterpret_cast<sockaddr *>(&where), sizeof where) != 0)
                fail("bind " + unix_path);
            address_ = "unix:" + unix_path;
        } else {
            sockaddr_in where{};
            where.sin_family = AF_INET;
            where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            listen_ = Fd(::socket(AF_INET, SOCK_STREAM, 0));
            socklen_t length = sizeof where;
            if (::bind(listen_.get(), reinterpret_cast<sockaddr *>(&where), sizeof where) != 0 ||
                getsockname(listen_.get(), reinterpret_cast<sockaddr *>(&where), &length) != 0)
                fail("bind 127.0.0.1:0");
            address_ = "127.0.0.1:" + std::to_string(ntohs(where.sin_port));
        }
        if (::listen(listen_.get(), 1) != 0)
            fail("listen");
        thread_ = std::thread([this] {
            Fd client(::accept(listen_.get(), nullptr, nullptr));
            const int one = 1;
            setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            char c;
            while (::recv(client.get(), &c, 1, 0) == 1 && ::send(client.get(), &c, 1, MSG_NOSIGNAL) == 1) {
            }
        });
    }
    ~Echo() { thread_.join(); }
    const std::string &address() const { return address_; }

private:
    Fd listen_;
    std::string address_;
    std::thread thread_;
};

class Child {
public:
    // Starts argv with standard output on a pipe (read by `line`) or on /dev/null.
    Child(const std::vector<std::string> &argv, bool keep_output)
    {
        int out[2] = {-1, -1};
        if (keep_output && ::pipe(out) != 0)
            fail("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (keep_output) {
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
            posix_spawn_file_actions_addclose(&actions, out[0]);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        }
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            errno = rc;
            fail("spawn " + argv[0]);
        }
        if (keep_output) {
            ::close(out[1]);
            output_ = Fd(out[0]);
        }
    }
    ~Child()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            wait();
        }
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    std::string line()
    {
        std::string text;
        char c;
        while (::read(output_.get(), &c, 1) == 1 && c != '\n')
            text += c;
        return text;
    }
    int wait()
    {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    Fd output_;
};

// Seconds of one run of qxb on `file` against the server at `address`, the best of `rounds`.
double play(const std::string &qxb, const std::string &address, const std::string &file, int rounds)
{
    double best = 1e9;
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        Child run({qxb, "--port=rbb:" + address, file}, false);
        if (run.wait() != 0)
            fail("qxb --port=rbb:" + address + " " + file + " did not pass");
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main(int argc, char *argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: qxb_rbb_floor QXBSIM QXB DIR\n");
        return 2;
    }
    const std::string qxbsim = argv[1], qxb = argv[2], dir = argv[3];
    long bits = 0;
    {
        std::ifstream in(dir + "/bits");
        std::string name;
        long count;
        while (in >> name >> count)
            if (name == "compare")
                bits = count;
    }
    try {
        if (bits <= 0)
            fail(dir + "/bits: no compare workload");
        std::printf("%-9s %10s %12s %13s %7s %9s\n", "transport", "echo (us)", "qxbsim (us)", "qxb/bit (us)", "x echo",
                    "x qxbsim");
        for (const std::string transport : {"tcp", "unix"}) {
            const std::string socket = dir + "/floor.sock";
            const std::string listen = transport == "unix" ? "unix:" + socket : "127.0.0.1:0";
            ::unlink(socket.c_str());
            Child server({qxbsim, "--listen=" + listen}, true);
            const std::string line = server.line();
            if (line.rfind("listening on ", 0) != 0)
                fail("qxbsim: " + line);
            const std::string address = line.substr(13);
            // The three figures taken in turns, the best of each: a loaded machine slows
            // some rounds, never speeds one up.
            double echo = 1e9, served = 1e9, per_bit = 1e9;
            for (int round = 0; round < 7; ++round) {
                {
                    Echo peer(transport == "unix" ? dir + "/echo.sock" : std::string());
                    Fd s = connect_to(peer.address());
                    echo = std::min(echo, round_trip(s.get(), 'R', 2000, 3));
                }
                {
                    Fd s = connect_to(address);
                    served = std::min(served, round_trip(s.get(), 'R', 2000, 3));
                    const char quit = 'Q';
                    ::send(s.get(), &quit, 1, MSG_NOSIGNAL);
                }
                per_bit = std::min(
                    per_bit, (play(qxb, address, dir + "/compare.qxb", 1) - play(qxb, address, dir + "/empty.qxb", 1)) /
                                 static_cast<double>(bits));
            }
            std::printf("%-9s %10.2f %12.2f %13.2f %7.2f %9.2f\n", transport.c_str(), echo * 1e6, served * 1e6,
                        per_bit * 1e6, per_bit / echo, per_bit / served);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "qxb_rbb_floor: %s\n", e.what());
        return 1;
    }
    return 0;
}
