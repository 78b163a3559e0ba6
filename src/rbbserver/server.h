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

struct WaitingClient;
class WaitingClients;

// How clients share the server while others wait for their turn.
struct ServeOptions {
    // End when the first client has gone.
    bool once = false;
    // A client that has sent nothing and taken no reply for this long (since it connected,
    // if it said nothing while it waited) is closed once another client waits; zero: never.
    std::chrono::milliseconds idle_timeout{5000};
    // The longest a client may keep the server once another client waits (counted from the
    // later of its own start and the wait's); zero: no bound.
    std::chrono::milliseconds hold_limit{60000};
};

// A listening socket (TCP, or Unix-domain) that serves remote_bitbang clients one at a time: a poll loop
// over the listening socket, the client served, the clients waiting and a stop descriptor, a
// fixed input buffer acted on byte by byte, the replies written before the next read. A
// client that stalls, or stops in the middle of a command, never keeps the loop from seeing
// the stop.
class BitbangServer {
public:
    // "HOST:PORT" (HOST may be [v6]; port 0 picks a free one) or "unix:PATH" (the socket file
    // is made with the process's umask, refused where PATH is anything but a socket that no
    // server holds, and removed with the server). A Unix socket's server holds a lock on
    // PATH.lock for as long as it lives: a second server sees the lock and leaves a live
    // socket alone without connecting to it. The error names the address.
    static std::unique_ptr<BitbangServer> listen(const std::string &address, std::string &error);
    ~BitbangServer();
    BitbangServer(const BitbangServer &) = delete;
    BitbangServer &operator=(const BitbangServer &) = delete;

    // The address bound, HOST:PORT with the port chosen, or unix:PATH.
    const std::string &address() const { return address_; }

    // Serves clients in the order they came until `stop_fd` becomes readable, or, with
    // `once`, until the first client has gone. Clients that come while one is served are
    // taken at once and wait, each timed from its own arrival (ServeOptions). `report` gets
    // one line per protocol fault, lost or refused client (without the newline). Returns
    // false where the listening socket itself failed (`error`).
    bool serve(ServedChain &chain, int stop_fd, const ServeOptions &options,
               const std::function<void(const std::string &)> &report, std::string &error);

    // A client's input read ahead of the chain, at most: a client that writes without
    // reading its replies is read no further once this much waits.
    static constexpr std::size_t kReadAhead = std::size_t{64} << 20;
    // Clients taken to wait for their turn, at most; one more is refused at once (and the
    // report says so).
    static constexpr std::size_t kMaxWaiting = 256;

private:
    BitbangServer(int socket, std::string address) : socket_(socket), address_(std::move(address)) {}
    static std::unique_ptr<BitbangServer> listen_unix(const std::string &path, std::string &error);

    enum class ClientEnd { gone, stop };
    ClientEnd serve_client(const WaitingClient &client, WaitingClients &waiting, ServedChain &chain, int stop_fd,
                           const ServeOptions &options, const std::function<void(const std::string &)> &report);

    int socket_;
    std::string address_;
    std::string socket_file_;  // a Unix socket's file, removed by the destructor
    dev_t socket_device_ = 0;
    ino_t socket_inode_ = 0;
    std::string lock_file_;  // beside it, locked while the server lives
    int lock_ = -1;
    dev_t lock_device_ = 0;
    ino_t lock_inode_ = 0;
    std::string listener_error_;  // the listening socket's failure, met while a client was served
};

}  // namespace qxb::rbbserver

#endif
