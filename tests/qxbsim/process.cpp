// SPDX-License-Identifier: Apache-2.0
#include "process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qxb::test {

// Runs a child program under test and gives the tests a loopback TCP client and a builder of
// remote_bitbang bytes. The constructor forks with the child's output on a pipe and its errors in
// a file; read_line cuts lines out of pending_, which keeps what was read past a newline, and
// read_all drains both. The destructor, signal and wait share pid_ and reaped_, so a child already
// collected is not signalled or waited for again. Client keeps one socket in fd_, where -1 stands
// for no connection.
Process::Process(const std::vector<std::string> &argv, const std::string &emulator, const std::string &stderr_path)
    : stderr_path_(stderr_path)
{
    std::vector<std::string> words;
    std::istringstream split(emulator);
    for (std::string word; split >> word;)
        words.push_back(word);
    words.insert(words.end(), argv.begin(), argv.end());
    // These pointers lead into the strings of words, so words must not change between here and
    // execvp.
    std::vector<char *> args;
    for (std::string &w : words)
        args.push_back(w.data());
    args.push_back(nullptr);

    int pipe_fds[2];
    // Both ends close on exec; only the copies dup2 makes at 1 and 2 reach the program. On failure
    // pid_ and out_ stay -1, so read_line gives nothing and wait gives -1.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return;
    const int err = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(pipe_fds[1], 1);
        if (err >= 0)
            ::dup2(err, 2);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::execvp(args[0], args.data());
        // _exit runs none of the exit handlers copied from the test process and flushes none of
        // its stdio buffers.
        _exit(127);
    }
    ::close(pipe_fds[1]);
    if (err >= 0)
        ::close(err);
    // The parent's write end had to be closed first, or the pipe would not report end of output
    // when the child ends.
    out_ = pipe_fds[0];
}

Process::~Process()
{
    // After reaping, the system may give the number to another process, so it must not be killed
    // then.
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0)
        ::close(out_);
}

std::optional<std::string> Process::read_line(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // With "ab\ncd" pending, "ab" is returned and "cd" stays. Buffered lines come before the
        // deadline check, so they are returned even with a zero timeout.
        const size_t newline = pending_.find('\n');
        if (newline != std::string::npos) {
            std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (out_ < 0 || left.count() <= 0)
            return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, where the time left decides.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[512];
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        // An unfinished last line stays in pending_ at end of output; read_all picks it up.
        if (n <= 0)
            return std::nullopt;
        pending_.append(buffer, static_cast<size_t>(n));
    }
}

std::string Process::read_all(std::chrono::milliseconds timeout)
{
    std::string all;
    // The timeout starts anew for each line.
    while (std::optional<std::string> line = read_line(timeout))
        all += *line + "\n";
    return all + pending_;
}

void Process::signal(int number)
{
    if (pid_ > 0 && !reaped_)
        ::kill(pid_, number);
}

int Process::wait(std::chrono::milliseconds timeout)
{
    if (pid_ <= 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Once reaped, later calls skip the loop and return the stored status.
    while (!reaped_) {
        int raw = 0;
        const pid_t got = ::waitpid(pid_, &raw, WNOHANG);
        if (got == pid_) {
            reaped_ = true;
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            reaped_ = true;
            status_ = -1;
            break;
        }
        // waitpid has no timeout of its own, hence the polling in 10 ms steps.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

std::string Process::error_output() const
{
    return read_file(stderr_path_);
}

int listening_port(const std::string &line)
{
    const std::string prefix = "listening on 127.0.0.1:";
    if (line.compare(0, prefix.size(), prefix) != 0)
        return 0;
    // atoi stops at the first character that is no digit; a unix: address already failed the
    // prefix test and gave 0.
    return std::atoi(line.c_str() + prefix.size());
}

Client::Client(int port)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // A refused connection leaves fd_ at -1, which connected() reports as false.
    if (::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        close();
}

Client::~Client()
{
    close();
}

void Client::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool Client::send(const std::string &bytes)
{
    size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the test. A partial send continues from done.
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return fd_ >= 0;
}

std::string Client::receive(size_t count, std::chrono::milliseconds timeout)
{
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (fd_ >= 0 && got.size() < count) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[4096];
        // Asking for no more than is missing leaves later bytes in the socket for the next call.
        const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, count - got.size()), 0);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

bool Client::closed_by_server(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (fd_ >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char c;
        const ssize_t n = ::recv(fd_, &c, 1, 0);
        // Data bytes are read and dropped until the end shows; a reset counts as closed too.
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            return true;
    }
    return false;
}

std::string clock_bits(const std::string &tms, const std::string &tdi, bool read)
{
    std::string bytes;
    for (size_t i = 0; i < tms.size(); ++i) {
        // TMS weighs 2, TDI 1 and TCK 4. For tms "10" and tdi "01" the levels are 2 and 1, giving
        // "2615", or "2R61R5" with read. Entries missing from tdi count as 0.
        const int levels = (tms[i] == '1' ? 2 : 0) + (i < tdi.size() && tdi[i] == '1' ? 1 : 0);
        bytes += static_cast<char>('0' + levels);
        if (read)
            bytes += 'R';
        bytes += static_cast<char>('0' + 4 + levels);
    }
    return bytes;
}

std::string read_file(const std::string &path)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace qxb::test
