// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_RBBSERVER_SERVER_H
#define QXB_RBBSERVER_SERVER_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include <sys/types.h>
#include <string>

#include "rbbserver/served_chain.h"

namespace qxb::rbbserver {

// A listening socket (TCP, or Unix-domain) that serves remote_bitbang clients one at a time: a poll loop
// over the listening socket (or the one client) and a stop descriptor, a fixed input
// buffer acted on byte by byte, the replies written before the next read. A client that
// stalls, or stops in the middle of a command, never keeps the loop from seeing the stop.
class BitbangServer {
public:
    // "HOST:PORT" (HOST may be [v6]; port 0 picks a free one) or "unix:PATH" (the socket file
    // is made with the process's umask, refused where PATH is anything but a socket no
    // server answers on, and removed with the server). The error names the address.
    static std::unique_ptr<BitbangServer> listen(const std::string &address, std::string &error);
    ~BitbangServer();
    BitbangServer(const BitbangServer &) = delete;
    BitbangServer &operator=(const BitbangServer &) = delete;

    // The address bound, HOST:PORT with the port chosen, or unix:PATH.
    const std::string &address() const { return address_; }

    // Serves clients until `stop_fd` becomes readable, or, with `once`, until the first
    // client has gone. A client that has sent nothing and taken no reply for `idle_timeout`
    // is closed once another client waits (zero: never), so a silent client cannot hold the
    // next ones; alone it may stay. `report` gets one line per protocol fault or lost client
    // (without the newline). Returns false where the listening socket itself failed (`error`).
    bool serve(ServedChain &chain, int stop_fd, bool once, std::chrono::milliseconds idle_timeout,
               const std::function<void(const std::string &)> &report, std::string &error);

    // A client's input read ahead of the chain, at most: a client that writes without
    // reading its replies is read no further once this much waits.
    static constexpr std::size_t kReadAhead = std::size_t{64} << 20;

private:
    BitbangServer(int socket, std::string address) : socket_(socket), address_(std::move(address)) {}
    static std::unique_ptr<BitbangServer> listen_unix(const std::string &path, std::string &error);

    enum class ClientEnd { gone, stop };
    ClientEnd serve_client(int client, const std::string &peer, ServedChain &chain, int stop_fd,
                           std::chrono::milliseconds idle_timeout,
                           const std::function<void(const std::string &)> &report);

    int socket_;
    std::string address_;
    std::string socket_file_;  // a Unix socket's file, removed by the destructor
    dev_t socket_device_ = 0;
    ino_t socket_inode_ = 0;
};

}  // namespace qxb::rbbserver

#endif
