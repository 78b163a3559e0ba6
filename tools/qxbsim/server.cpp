/*
 * Serves a chain to TCP clients, one after another, on a single thread. listen() turns HOST:PORT
 * into a bound socket that the returned server owns and closes. serve() waits for a connection,
 * brackets it with begin_client() and end_client() on the chain, and leaves the traffic to
 * serve_client(), where a BitbangSession turns received bytes into replies. Both loops poll
 * stop_fd beside their own socket, so a stop ends the wait for a client as well as a running
 * connection.
 */
#include "qxbsim/server.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qxb::sim {

namespace {

// A socket or pipe descriptor, closed once.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time, perhaps after the system had given its
  // number to something else.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Hands the descriptor to the caller; the -1 left behind makes the destructor do nothing.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

std::string host_port(const sockaddr* address) {
  char host[INET6_ADDRSTRLEN] = "?";
  unsigned port = 0;
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    port = ntohs(in->sin_port);
    return std::string(host) + ":" + std::to_string(port);
  }
  if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    port = ntohs(in6->sin6_port);
  }
  return "[" + std::string(host) + "]:" + std::to_string(port);
}

// Hangups and errors count as readable, so that the accept or recv that follows meets the
// condition and reports its cause. On stop_fd they count as a stop.
bool readable(const pollfd& p) { return (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0; }

}  // namespace

std::unique_ptr<BitbangServer> BitbangServer::listen(const std::string& address, std::string& error) {
  // The last colon divides host from port, so "[::1]:5000" splits into "[::1]" and "5000".
  const std::size_t colon = address.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == address.size()) {
    error = "--listen " + address + ": give the address as HOST:PORT";
    return nullptr;
  }
  std::string host = address.substr(0, colon);
  const std::string port = address.substr(colon + 1);
  // getaddrinfo() takes an IPv6 address without its brackets.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) {
    error = "--listen " + address + ": " + gai_strerror(rc);
    return nullptr;
  }
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> list(found, freeaddrinfo);

  // Holds the reason of the latest failed address; the first address that binds and listens ends
  // the search.
  std::string fault = "no address";
  for (const addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
    Fd s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (s.get() < 0) {
      fault = std::strerror(errno);
      continue;
    }
    const int one = 1;
    setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(s.get(), a->ai_addr, a->ai_addrlen) != 0 || ::listen(s.get(), 4) != 0) {
      // errno is copied before continue destroys s, whose close could change it.
      fault = std::strerror(errno);
      continue;
    }
    // The socket is asked for its address because port 0 lets the system choose one, and the
    // address kept must show the real port.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(s.get(), reinterpret_cast<sockaddr*>(&bound), &length);
    return std::unique_ptr<BitbangServer>(
        new BitbangServer(s.release(), host_port(reinterpret_cast<const sockaddr*>(&bound))));
  }
  error = "--listen " + address + ": " + fault;
  return nullptr;
}

BitbangServer::~BitbangServer() { ::close(socket_); }

bool BitbangServer::serve(ServedChain& chain, int stop_fd, bool once,
                          const std::function<void(const std::string&)>& report, std::string& error) {
  for (;;) {
    pollfd fds[2] = {{stop_fd, POLLIN, 0}, {socket_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      error = std::string("poll: ") + std::strerror(errno);
      return false;
    }
    // The stop is looked at first, so a connection that is ready at the same moment is not taken
    // any more.
    if (readable(fds[0])) return true;
    if (!readable(fds[1])) continue;

    sockaddr_storage from{};
    socklen_t length = sizeof from;
    Fd client(::accept4(socket_, reinterpret_cast<sockaddr*>(&from), &length, SOCK_NONBLOCK | SOCK_CLOEXEC));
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
    setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    chain.begin_client();
    const ClientEnd end =
        serve_client(client.get(), host_port(reinterpret_cast<const sockaddr*>(&from)), chain, stop_fd, report);
    // Reached however the client ended, a stop included, so each begin_client() has its
    // end_client() before serve() returns.
    chain.end_client();
    if (end == ClientEnd::stop || once) return true;
  }
}

BitbangServer::ClientEnd BitbangServer::serve_client(int client, const std::string& peer, ServedChain& chain,
                                                     int stop_fd,
                                                     const std::function<void(const std::string&)>& report) {
  BitbangSession session(chain);
  char input[4096];
  std::string replies;  // at most one per input byte: bounded by the buffer
  std::size_t sent = 0;
  bool closing = false;  // after Q or a fault: only the replies still owed go out

  for (;;) {
    const bool owing = sent < replies.size();
    if (!owing) {
      replies.clear();
      sent = 0;
      if (closing) return ClientEnd::gone;
    }
    // Waits in one direction at a time: while replies are owed no input is read, so a client that
    // does not take its replies is held back and the string cannot grow past one buffer's worth.
    pollfd fds[2] = {{stop_fd, POLLIN, 0}, {client, static_cast<short>(owing ? POLLOUT : POLLIN), 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      report(peer + ": poll: " + std::strerror(errno));
      return ClientEnd::gone;
    }
    if (readable(fds[0])) return ClientEnd::stop;
    if (fds[1].revents == 0) continue;

    if (owing) {
      // MSG_NOSIGNAL turns a vanished peer into an error here instead of a SIGPIPE that would end
      // the process. A send may be partial: with 100 bytes owed and 60 taken, the next round sends
      // 40 from offset 60.
      const ssize_t n = ::send(client, replies.data() + sent, replies.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n <= 0) {
        report(peer + ": the client went away with replies owed (" + std::strerror(errno) + ")");
        return ClientEnd::gone;
      }
      sent += static_cast<std::size_t>(n);
      continue;
    }

    const ssize_t n = ::recv(client, input, sizeof input, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    // Zero is an orderly close and leaves errno unset, so the system's reason is added only for a
    // negative result.
    if (n <= 0) {
      report(peer + ": the client closed the connection without Q after " + std::to_string(session.offset()) +
             " bytes" + (n < 0 ? std::string(" (") + std::strerror(errno) + ")" : std::string()));
      return ClientEnd::gone;
    }
    const FeedResult fed = session.feed(input, static_cast<std::size_t>(n), replies);
    if (!fed.error.empty()) {
      report(peer + ": " + fed.error + "; connection closed");
      // The loop goes on instead of returning, so replies to the commands before the fault still
      // go out; the top of the loop returns once none are owed.
      closing = true;
    } else if (fed.quit) {
      closing = true;
    }
  }
}

}  // namespace qxb::sim
