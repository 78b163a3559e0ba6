#ifndef QXB_TOOLS_QXBSIM_SERVER_H
#define QXB_TOOLS_QXBSIM_SERVER_H

#include <functional>
#include <memory>
#include <string>

#include "rbbserver/served_chain.h"

namespace qxb::rbbserver {

// A listening TCP socket that serves remote_bitbang clients one at a time: a poll loop
// over the listening socket (or the one client) and a stop descriptor, a fixed input
// buffer acted on byte by byte, the replies written before the next read. A client that
// stalls, or stops in the middle of a command, never keeps the loop from seeing the stop.
class BitbangServer {
public:
    // "HOST:PORT" (HOST may be [v6]); port 0 picks a free one. The error names the address.
    static std::unique_ptr<BitbangServer> listen(const std::string &address, std::string &error);
    ~BitbangServer();
    BitbangServer(const BitbangServer &) = delete;
    BitbangServer &operator=(const BitbangServer &) = delete;

    // The address bound, HOST:PORT with the port chosen.
    const std::string &address() const { return address_; }

    // Serves clients until `stop_fd` becomes readable, or, with `once`, until the first
    // client has gone. `report` gets one line per protocol fault or lost client (without
    // the newline). Returns false where the listening socket itself failed (`error`).
    bool serve(ServedChain &chain, int stop_fd, bool once, const std::function<void(const std::string &)> &report,
               std::string &error);

private:
    BitbangServer(int socket, std::string address) : socket_(socket), address_(std::move(address)) {}

    enum class ClientEnd { gone, stop };
    ClientEnd serve_client(int client, const std::string &peer, ServedChain &chain, int stop_fd,
                           const std::function<void(const std::string &)> &report);

    int socket_;
    std::string address_;
};

}  // namespace qxb::rbbserver

#endif
