// SPDX-License-Identifier: Apache-2.0
#include "rbbserver/server.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace qxb::rbbserver {

namespace {

// A socket or pipe descriptor, closed once.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

std::string host_port(const sockaddr *address)
{
    if (address->sa_family == AF_UNIX)
        return "unix client";
    char host[INET6_ADDRSTRLEN] = "?";
    unsigned port = 0;
    if (address->sa_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(address);
        inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        port = ntohs(in->sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    if (address->sa_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(address);
        inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        port = ntohs(in6->sin6_port);
    }
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

bool readable(const pollfd &p)
{
    return (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool unix_address(const std::string &path, sockaddr_un &where)
{
    if (path.empty() || path.size() >= sizeof where.sun_path)
        return false;
    where = sockaddr_un{};
    where.sun_family = AF_UNIX;
    path.copy(where.sun_path, path.size());
    return true;
}

// A socket file that no server answers on any more: left behind by one that was killed.
bool stale_socket(const sockaddr_un &where)
{
    Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return probe.get() >= 0 && ::connect(probe.get(), reinterpret_cast<const sockaddr *>(&where), sizeof where) != 0 &&
           errno == ECONNREFUSED;
}

// One client's bytes on their way through the session. OpenOCD writes to a non-blocking
// socket and gives up when the socket is full: the input is read ahead of the chain (up to
// kReadAhead bytes), so a chain slower than the client (a sanitizer build, a loaded
// machine) never stalls its writes. Replies go out in the order of the input: input is fed
// only while no reply is owed.
class ClientStream {
public:
    ClientStream(ServedChain &chain, int client, const std::string &peer,
                 const std::function<void(const std::string &)> &report)
        : session_(chain), client_(client), peer_(peer), report_(report)
    {
    }

    bool owing() const { return sent_ < replied_; }
    bool feeding() const { return !owing() && fed_to_ < pending_size_; }
    // Room at the end, or half of the buffer fed and ready to be dropped (moving the rest
    // is then paid for by as much fed).
    bool reading() const { return !at_end_ && (pending_size_ < kReadAhead || fed_to_ >= kReadAhead / 2); }

    // Feeds the next piece of input if no reply is owed.
    void feed()
    {
        if (owing() || closing_ || fed_to_ >= pending_size_)
            return;
        sent_ = 0;
        const std::size_t count = std::min(kFeed, pending_size_ - fed_to_);
        const FeedResult fed = session_.feed(pending_.get() + fed_to_, count, replies_.get());
        replied_ = fed.replied;
        fed_to_ += count;
        moved_ = true;
        if (fed_to_ == pending_size_) {
            pending_size_ = 0;
            fed_to_ = 0;
        }
        if (!fed.error.empty()) {
            report_(peer_ + ": " + fed.error + "; connection closed");
            closing_ = true;
        } else if (fed.quit) {
            closing_ = true;
        }
    }

    // Whether the client is served to its end: every reply sent after a Q or a fault, or its
    // side closed with nothing left to feed.
    bool done()
    {
        if (owing())
            return false;
        replied_ = sent_ = 0;
        if (closing_)
            return true;
        if (fed_to_ < pending_size_ || !at_end_)
            return false;
        report_(peer_ + ": the client closed the connection without Q after " + std::to_string(session_.offset()) +
                " bytes" + (end_errno_ != 0 ? std::string(" (") + std::strerror(end_errno_) + ")" : std::string()));
        return true;
    }

    // Sends what the socket takes of the replies owed; false where the client went away.
    bool send()
    {
        const ssize_t n = ::send(client_, replies_.get() + sent_, replied_ - sent_, MSG_NOSIGNAL);
        if (n > 0) {
            sent_ += static_cast<std::size_t>(n);
            moved_ = true;
        } else if (!(n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))) {
            report_(peer_ + ": the client went away with replies owed (" + std::strerror(errno) + ")");
            return false;
        }
        return true;
    }

    // Reads what the client sent, no more than the read-ahead leaves room for; its end is
    // noted, to be reported once all is fed.
    void receive()
    {
        if (pending_size_ + kReceive > kReadAhead && fed_to_ >= kReadAhead / 2) {
            std::memmove(pending_.get(), pending_.get() + fed_to_, pending_size_ - fed_to_);
            pending_size_ -= fed_to_;
            fed_to_ = 0;
        }
        const std::size_t room = std::min(kReceive, kReadAhead - pending_size_);
        if (room == 0)
            return;
        const ssize_t n = ::recv(client_, pending_.get() + pending_size_, room, 0);
        if (n > 0) {
            pending_size_ += static_cast<std::size_t>(n);
            moved_ = true;
        } else if (!(n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))) {
            at_end_ = true;
            end_errno_ = n < 0 ? errno : 0;
        }
    }

    // Whether bytes went to the chain or either way on the socket since the last call.
    bool moved() { return std::exchange(moved_, false); }

private:
    static constexpr std::size_t kReadAhead = BitbangServer::kReadAhead;
    static constexpr std::size_t kFeed = 4096;
    static constexpr std::size_t kReceive = 65536;  // the most one recv takes

    BitbangSession session_;
    int client_;
    const std::string &peer_;
    const std::function<void(const std::string &)> &report_;
    // Read, not yet fed from fed_to_ on: the whole read-ahead at once, never grown, and
    // received into in place. Left unfilled, so only the pages written become resident, and
    // no byte is set or copied before the client's own.
    std::unique_ptr<char[]> pending_{new char[kReadAhead]};
    std::size_t pending_size_ = 0;
    std::size_t fed_to_ = 0;
    // At most one per byte fed while none were owed, so kFeed bytes hold them all.
    std::unique_ptr<char[]> replies_{new char[kFeed]};
    std::size_t replied_ = 0;
    std::size_t sent_ = 0;
    bool closing_ = false;  // after Q or a fault: only the replies still owed go out
    bool at_end_ = false;   // the client closed its side
    int end_errno_ = 0;
    bool moved_ = false;
};

}  // namespace

std::unique_ptr<BitbangServer> BitbangServer::listen_unix(const std::string &path, std::string &error)
{
    const std::string name = "--listen unix:" + path;
    sockaddr_un where{};
    if (!unix_address(path, where)) {
        error = name + ": the socket path must have 1 to " + std::to_string(sizeof where.sun_path - 1) + " bytes";
        return nullptr;
    }
    // Only a socket file is ever replaced, and only one that no server answers on.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = name + ": exists and is not a socket";
            return nullptr;
        }
        if (!stale_socket(where)) {
            error = name + ": another server is listening there";
            return nullptr;
        }
        ::unlink(path.c_str());
    }
    Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s.get() < 0 || ::bind(s.get(), reinterpret_cast<const sockaddr *>(&where), sizeof where) != 0) {
        error = name + ": " + std::strerror(errno);
        return nullptr;
    }
    if (::listen(s.get(), 4) != 0 || ::lstat(path.c_str(), &st) != 0) {
        error = name + ": " + std::strerror(errno);
        ::unlink(path.c_str());
        return nullptr;
    }
    auto server = std::unique_ptr<BitbangServer>(new BitbangServer(s.release(), "unix:" + path));
    server->socket_file_ = path;
    server->socket_device_ = st.st_dev;
    server->socket_inode_ = st.st_ino;
    return server;
}

std::unique_ptr<BitbangServer> BitbangServer::listen(const std::string &address, std::string &error)
{
    static const std::string kUnix = "unix:";
    if (address.compare(0, kUnix.size(), kUnix) == 0)
        return listen_unix(address.substr(kUnix.size()), error);
    const std::size_t colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == address.size()) {
        error = "--listen " + address + ": give the address as HOST:PORT";
        return nullptr;
    }
    std::string host = address.substr(0, colon);
    const std::string port = address.substr(colon + 1);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) {
        error = "--listen " + address + ": " + gai_strerror(rc);
        return nullptr;
    }
    std::unique_ptr<addrinfo, void (*)(addrinfo *)> list(found, freeaddrinfo);

    std::string fault = "no address";
    for (const addrinfo *a = list.get(); a != nullptr; a = a->ai_next) {
        Fd s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
        if (s.get() < 0) {
            fault = std::strerror(errno);
            continue;
        }
        const int one = 1;
        setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(s.get(), a->ai_addr, a->ai_addrlen) != 0 || ::listen(s.get(), 4) != 0) {
            fault = std::strerror(errno);
            continue;
        }
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        getsockname(s.get(), reinterpret_cast<sockaddr *>(&bound), &length);
        return std::unique_ptr<BitbangServer>(
            new BitbangServer(s.release(), host_port(reinterpret_cast<const sockaddr *>(&bound))));
    }
    error = "--listen " + address + ": " + fault;
    return nullptr;
}

BitbangServer::~BitbangServer()
{
    ::close(socket_);
    // The socket file goes with the server, unless another has taken its name since.
    struct stat st {};
    if (!socket_file_.empty() && ::lstat(socket_file_.c_str(), &st) == 0 && st.st_dev == socket_device_ &&
        st.st_ino == socket_inode_)
        ::unlink(socket_file_.c_str());
}

bool BitbangServer::serve(ServedChain &chain, int stop_fd, bool once, std::chrono::milliseconds idle_timeout,
                          const std::function<void(const std::string &)> &report, std::string &error)
{
    for (;;) {
        pollfd fds[2] = {{stop_fd, POLLIN, 0}, {socket_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            error = std::string("poll: ") + std::strerror(errno);
            return false;
        }
        if (readable(fds[0]))
            return true;
        if (!readable(fds[1]))
            continue;

        sockaddr_storage from{};
        socklen_t length = sizeof from;
        Fd client(::accept4(socket_, reinterpret_cast<sockaddr *>(&from), &length, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (client.get() < 0) {
            // A client that went away before it was taken, or a transient shortage.
            if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE ||
                errno == ENOBUFS || errno == ENOMEM || errno == EPROTO)
                continue;
            error = address_ + ": accept: " + std::strerror(errno);
            return false;
        }
        const int one = 1;
        // One byte per pin write: the replies a client waits for must not sit in Nagle's buffer.
        if (from.ss_family != AF_UNIX)
            setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

        chain.begin_client();
        const ClientEnd end = serve_client(client.get(), host_port(reinterpret_cast<const sockaddr *>(&from)), chain,
                                           stop_fd, idle_timeout, report);
        chain.end_client();
        if (end == ClientEnd::stop || once)
            return true;
    }
}

BitbangServer::ClientEnd BitbangServer::serve_client(int client, const std::string &peer, ServedChain &chain,
                                                     int stop_fd, std::chrono::milliseconds idle_timeout,
                                                     const std::function<void(const std::string &)> &report)
{
    using Clock = std::chrono::steady_clock;
    ClientStream stream(chain, client, peer, report);
    Clock::time_point last_moved = Clock::now();
    // Once someone waits, the listening socket stays readable: it is watched only until then.
    bool someone_waits = false;
    for (;;) {
        stream.feed();
        // The socket almost always takes the replies at once: a poll before the send would
        // only add a system call to every round trip a client waits on.
        if (stream.owing() && !stream.send())
            return ClientEnd::gone;
        if (stream.done())
            return ClientEnd::gone;
        if (stream.moved())
            last_moved = Clock::now();

        int wait_ms = -1;
        if (someone_waits) {
            const auto idle = Clock::now() - last_moved;
            if (idle >= idle_timeout) {
                const auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(idle_timeout).count();
                char shown[32];
                std::snprintf(shown, sizeof shown, "%g", seconds);
                report(peer + ": nothing from or to the client for " + shown +
                       " s while another client waits; connection closed");
                return ClientEnd::gone;
            }
            wait_ms = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(idle_timeout - idle).count() + 1);
        }
        // While there is input to feed, only look (no wait) for what the client sent since.
        if (stream.feeding())
            wait_ms = 0;
        const bool owing = stream.owing();
        const bool reading = stream.reading();
        const short events = static_cast<short>((owing ? POLLOUT : 0) | (reading ? POLLIN : 0));
        const bool watch_listener = idle_timeout.count() > 0 && !someone_waits;
        pollfd fds[3] = {{stop_fd, POLLIN, 0}, {client, events, 0}, {socket_, POLLIN, 0}};
        if (::poll(fds, watch_listener ? 3 : 2, wait_ms) < 0) {
            if (errno == EINTR)
                continue;
            report(peer + ": poll: " + std::strerror(errno));
            return ClientEnd::gone;
        }
        if (readable(fds[0]))
            return ClientEnd::stop;
        if (watch_listener && (fds[2].revents & POLLIN) != 0)
            someone_waits = true;
        if (owing && (fds[1].revents & (POLLOUT | POLLHUP | POLLERR)) != 0 && !stream.send())
            return ClientEnd::gone;
        if (reading && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            stream.receive();
    }
}

}  // namespace qxb::rbbserver
