// SPDX-License-Identifier: Apache-2.0
#include "rbbserver/server.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>
#include <string>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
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
// Asked only where no qxbsim holds the lock beside it, so no live qxbsim takes the probe
// for a client; a server of another program that answers keeps its socket.
bool stale_socket(const sockaddr_un &where)
{
    Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return probe.get() >= 0 && ::connect(probe.get(), reinterpret_cast<const sockaddr *>(&where), sizeof where) != 0 &&
           errno == ECONNREFUSED;
}

// The lock file beside a Unix socket, held by the server that owns the socket. A lock file
// is empty and regular: anything else at that name is a user's file and is left alone.
// Returns the locked descriptor, or -1 with `error` set ("" where another server holds it).
int take_socket_lock(const std::string &path, struct stat &held, std::string &error)
{
    // The holder removes the file as it ends: a lock on a name that has gone is taken again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        Fd lock(::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0644));
        if (lock.get() < 0) {
            error = path + ": " + std::strerror(errno);
            return -1;
        }
        if (::fstat(lock.get(), &held) != 0 || !S_ISREG(held.st_mode) || held.st_size != 0) {
            error = path + ": exists and is not the empty lock file of a server";
            return -1;
        }
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
            error = errno == EWOULDBLOCK ? "" : path + ": " + std::strerror(errno);
            return -1;
        }
        struct stat named {};
        if (::stat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
            return lock.release();
    }
    error = path + ": the lock file keeps changing";
    return -1;
}

using Clock = std::chrono::steady_clock;

std::string seconds_text(std::chrono::milliseconds duration)
{
    char shown[32];
    std::snprintf(shown, sizeof shown, "%g", std::chrono::duration<double>(duration).count());
    return shown;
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

// The clients taken from the listening socket that wait for their turn, oldest first. A
// waiting client is watched until it says something (it is then owed an answer, not idle)
// or goes away (it then leaves the queue).
// A client taken from the listening socket.
struct WaitingClient {
    std::unique_ptr<Fd> fd;
    std::string peer;
    Clock::time_point since;  // when it was taken
    bool spoke = false;       // it sent something while it waited
};

class WaitingClients {
public:
    using Client = WaitingClient;

    WaitingClients(int listener, const std::function<void(const std::string &)> &report)
        : listener_(listener), report_(report)
    {
    }

    bool empty() const { return clients_.empty(); }
    // Taking new clients waits for descriptors to be freed.
    bool paused() const { return paused_; }
    void resume() { paused_ = false; }
    Clock::time_point oldest() const { return clients_.front().since; }
    Client take()
    {
        Client client = std::move(clients_.front());
        clients_.pop_front();
        paused_ = false;
        return client;
    }

    // The descriptors to watch, after those already in `fds`: the listening socket (unless
    // accepting is paused), then each waiting client that has said nothing yet.
    void add_polls(std::vector<pollfd> &fds)
    {
        first_ = fds.size();
        if (!paused_)
            fds.push_back({listener_, POLLIN, 0});
        for (const Client &client : clients_)
            if (!client.spoke)
                fds.push_back({client.fd->get(), POLLIN, 0});
    }

    // What the poll found, for the descriptors add_polls() gave; false where the listening
    // socket failed (`error`).
    bool after_poll(const std::vector<pollfd> &fds, std::string &error)
    {
        std::size_t at = first_;
        const bool incoming = !paused_ && (fds[at++].revents & POLLIN) != 0;
        for (auto client = clients_.begin(); client != clients_.end();) {
            if (client->spoke) {
                ++client;
                continue;
            }
            const bool seen = readable(fds[at++]);
            char byte = 0;
            const ssize_t n = seen ? ::recv(client->fd->get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) : -1;
            if (seen && n == 0) {
                report_(client->peer + ": went away before its turn");
                client = clients_.erase(client);
                continue;
            }
            client->spoke = n > 0 || (seen && n < 0 && errno != EAGAIN && errno != EINTR);
            ++client;
        }
        return !incoming || accept_all(error);
    }

    // Takes every client the listening socket holds now, without waiting; false where the
    // socket itself failed (`error`).
    bool accept_all(std::string &error)
    {
        for (;;) {
            sockaddr_storage from{};
            socklen_t length = sizeof from;
            auto fd = std::make_unique<Fd>(::accept4(listener_, reinterpret_cast<sockaddr *>(&from), &length,
                                                     SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (fd->get() < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED ||
                    errno == EPROTO)
                    return true;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // Left in the system's queue until a client has gone.
                    report_(std::string("accept: ") + std::strerror(errno) + "; new clients wait for a client to go");
                    paused_ = true;
                    return true;
                }
                error = std::string("accept: ") + std::strerror(errno);
                return false;
            }
            const std::string peer = host_port(reinterpret_cast<const sockaddr *>(&from));
            if (clients_.size() >= BitbangServer::kMaxWaiting) {
                report_(peer + ": refused, " + std::to_string(clients_.size()) + " clients wait already");
                continue;
            }
            const int one = 1;
            // One byte per pin write: the replies a client waits for must not sit in Nagle's buffer.
            if (from.ss_family != AF_UNIX)
                setsockopt(fd->get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            clients_.push_back({std::move(fd), peer, Clock::now(), false});
        }
    }

private:
    int listener_;
    const std::function<void(const std::string &)> &report_;
    std::deque<Client> clients_;
    std::size_t first_ = 0;
    bool paused_ = false;
};

std::unique_ptr<BitbangServer> BitbangServer::listen_unix(const std::string &path, std::string &error)
{
    const std::string name = "--listen unix:" + path;
    sockaddr_un where{};
    if (!unix_address(path, where)) {
        error = name + ": the socket path must have 1 to " + std::to_string(sizeof where.sun_path - 1) + " bytes";
        return nullptr;
    }
    // Only a socket file is ever replaced, and only one that no server holds or answers on.
    struct stat st {};
    const bool exists = ::lstat(path.c_str(), &st) == 0;
    if (exists && !S_ISSOCK(st.st_mode)) {
        error = name + ": exists and is not a socket";
        return nullptr;
    }
    const std::string lock_file = path + ".lock";
    struct stat lock_st {};
    Fd lock(take_socket_lock(lock_file, lock_st, error));
    if (lock.get() < 0) {
        error = name + ": " + (error.empty() ? "another server is listening there" : error);
        return nullptr;
    }
    auto server = std::unique_ptr<BitbangServer>(new BitbangServer(-1, "unix:" + path));
    server->lock_file_ = lock_file;
    server->lock_ = lock.release();
    server->lock_device_ = lock_st.st_dev;
    server->lock_inode_ = lock_st.st_ino;
    if (exists) {
        if (!stale_socket(where)) {
            error = name + ": another server is listening there";
            return nullptr;
        }
        ::unlink(path.c_str());
    }
    // Non-blocking: the clients waiting are taken until none is left, without waiting.
    Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (s.get() < 0 || ::bind(s.get(), reinterpret_cast<const sockaddr *>(&where), sizeof where) != 0) {
        error = name + ": " + std::strerror(errno);
        return nullptr;
    }
    if (::listen(s.get(), SOMAXCONN) != 0 || ::lstat(path.c_str(), &st) != 0) {
        error = name + ": " + std::strerror(errno);
        ::unlink(path.c_str());
        return nullptr;
    }
    server->socket_ = s.release();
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
        Fd s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
        if (s.get() < 0) {
            fault = std::strerror(errno);
            continue;
        }
        const int one = 1;
        setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(s.get(), a->ai_addr, a->ai_addrlen) != 0 || ::listen(s.get(), SOMAXCONN) != 0) {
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
    if (socket_ >= 0)
        ::close(socket_);
    // The socket file goes with the server, unless another has taken its name since; the
    // lock file last, while it is still held.
    struct stat st {};
    if (!socket_file_.empty() && ::lstat(socket_file_.c_str(), &st) == 0 && st.st_dev == socket_device_ &&
        st.st_ino == socket_inode_)
        ::unlink(socket_file_.c_str());
    if (lock_ >= 0) {
        if (::lstat(lock_file_.c_str(), &st) == 0 && st.st_dev == lock_device_ && st.st_ino == lock_inode_)
            ::unlink(lock_file_.c_str());
        ::close(lock_);
    }
}

bool BitbangServer::serve(ServedChain &chain, int stop_fd, const ServeOptions &options,
                          const std::function<void(const std::string &)> &report, std::string &error)
{
    WaitingClients waiting(socket_, report);
    std::vector<pollfd> fds;
    for (;;) {
        if (waiting.empty()) {
            // Out of descriptors with no client to free one: look again in a while.
            const bool paused = waiting.paused();
            fds.assign({{stop_fd, POLLIN, 0}});
            waiting.add_polls(fds);
            if (::poll(fds.data(), fds.size(), paused ? 100 : -1) < 0) {
                if (errno == EINTR)
                    continue;
                error = std::string("poll: ") + std::strerror(errno);
                return false;
            }
            if (readable(fds[0]))
                return true;
            if (!waiting.after_poll(fds, error)) {
                error = address_ + ": " + error;
                return false;
            }
            if (paused)
                waiting.resume();
            continue;
        }
        // Closed only once the log is written out: a client that sees its end finds its lines.
        const WaitingClients::Client client = waiting.take();
        chain.begin_client();
        const ClientEnd end = serve_client(client, waiting, chain, stop_fd, options, report);
        chain.end_client();
        if (end == ClientEnd::stop || options.once)
            return true;
        if (!listener_error_.empty()) {
            error = address_ + ": " + listener_error_;
            return false;
        }
    }
}

BitbangServer::ClientEnd BitbangServer::serve_client(const WaitingClient &client, WaitingClients &waiting,
                                                     ServedChain &chain, int stop_fd, const ServeOptions &options,
                                                     const std::function<void(const std::string &)> &report)
{
    const int fd = client.fd->get();
    ClientStream stream(chain, fd, client.peer, report);
    const Clock::time_point start = Clock::now();
    // One that spoke while it waited is owed an answer; a silent one has been idle since it came.
    Clock::time_point last_moved = client.spoke ? start : client.since;
    std::vector<pollfd> fds;
    for (;;) {
        stream.feed();
        // The socket almost always takes the replies at once: a poll before the send would
        // only add a system call to every round trip a client waits on.
        if (stream.owing() && !stream.send())
            return ClientEnd::gone;
        if (stream.done())
            return ClientEnd::gone;
        const Clock::time_point now = Clock::now();
        if (stream.moved())
            last_moved = now;

        int wait_ms = -1;
        if (!waiting.empty()) {
            Clock::time_point deadline = Clock::time_point::max();
            if (options.idle_timeout.count() > 0) {
                if (now - last_moved >= options.idle_timeout) {
                    report(client.peer + ": nothing from or to the client for " + seconds_text(options.idle_timeout) +
                           " s while another client waits; connection closed");
                    return ClientEnd::gone;
                }
                deadline = last_moved + options.idle_timeout;
            }
            if (options.hold_limit.count() > 0) {
                const Clock::time_point held_from = std::max(start, waiting.oldest());
                if (now - held_from >= options.hold_limit) {
                    report(client.peer + ": held the server for " + seconds_text(options.hold_limit) +
                           " s while another client waited; connection closed");
                    return ClientEnd::gone;
                }
                deadline = std::min(deadline, held_from + options.hold_limit);
            }
            if (deadline != Clock::time_point::max())
                wait_ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1);
        }
        // While there is input to feed, only look (no wait) for what the client sent since.
        if (stream.feeding())
            wait_ms = 0;
        const bool owing = stream.owing();
        const bool reading = stream.reading();
        const short events = static_cast<short>((owing ? POLLOUT : 0) | (reading ? POLLIN : 0));
        fds.assign({{stop_fd, POLLIN, 0}, {fd, events, 0}});
        if (listener_error_.empty())
            waiting.add_polls(fds);
        if (::poll(fds.data(), fds.size(), wait_ms) < 0) {
            if (errno == EINTR)
                continue;
            report(client.peer + ": poll: " + std::strerror(errno));
            return ClientEnd::gone;
        }
        if (readable(fds[0]))
            return ClientEnd::stop;
        // A listening socket that failed is watched no more; the client goes on.
        if (listener_error_.empty())
            waiting.after_poll(fds, listener_error_);
        if (owing && (fds[1].revents & (POLLOUT | POLLHUP | POLLERR)) != 0 && !stream.send())
            return ClientEnd::gone;
        if (reading && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            stream.receive();
    }
}

}  // namespace qxb::rbbserver
