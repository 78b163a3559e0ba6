// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_TESTS_QXBSIM_PROCESS_H
#define QXB_TESTS_QXBSIM_PROCESS_H

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace qxb::test {

// A program run as a child, its standard output read through a pipe and its standard
// error collected in a file. Every wait is bounded.
class Process {
public:
    // `argv[0]` is the program; `emulator` (words separated by spaces, may be empty) is
    // put in front of it, as the cross build needs.
    Process(const std::vector<std::string> &argv, const std::string &emulator, const std::string &stderr_path);
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    // The next line of standard output without its newline, or nothing at end of output
    // or after `timeout`.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    // All of standard output up to its end (bounded by `timeout`).
    std::string read_all(std::chrono::milliseconds timeout);
    void signal(int number);
    // The exit status, or -1 (killed after `timeout`, or ended by a signal).
    int wait(std::chrono::milliseconds timeout);
    std::string error_output() const;
    // The child's process id (the emulator's, where there is one).
    int pid() const { return pid_; }

private:
    int pid_ = -1;
    int out_ = -1;
    std::string pending_;
    std::string stderr_path_;
    bool reaped_ = false;
    int status_ = -1;
};

// The server's port from its "listening on HOST:PORT" line; 0 if the line is not that.
int listening_port(const std::string &line);

// A TCP client of 127.0.0.1:port with blocking I/O bounded by a receive timeout.
class Client {
public:
    explicit Client(int port);
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;
    bool connected() const { return fd_ >= 0; }
    bool send(const std::string &bytes);
    // Up to `count` bytes, fewer at the end of the connection or after the timeout.
    std::string receive(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // True when the server has closed the connection (end of data within the timeout).
    bool closed_by_server(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    void close();

private:
    int fd_ = -1;
};

// remote_bitbang bytes of TMS/TDI levels, one rising and falling TCK edge per entry,
// read back with 'R' before each edge where `read` is set.
std::string clock_bits(const std::string &tms, const std::string &tdi, bool read = false);

std::string read_file(const std::string &path);

}  // namespace qxb::test

#endif
