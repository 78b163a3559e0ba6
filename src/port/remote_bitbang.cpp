// SPDX-License-Identifier: Apache-2.0
#include "port/remote_bitbang.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/decimal.h"

namespace qxb::port {

namespace {

// Turns JTAG pin changes and TDO reads into single characters on a stream socket. Commands gather
// in queue_ and go out through flush() and send_all(). Each 'R' raises replies_due_ until
// take_replies() moves its reply into replies_, where answer() takes from the front and
// round_trip() from the back. Replies carry no tag, so order alone pairs them with their reads.
// Once a failure is latched in the shared PortFault, the send and receive loops stop.
const std::string kUnix = "unix:";

// Sends and receives give up after `timeout` (connect too, on Linux) rather than wait
// for a server that has stalled.
void set_timeouts(int s, std::chrono::milliseconds timeout)
{
    // The two fields split the timeout, as tv_usec must stay below one million: 1500 ms becomes 1
    // s and 500000 us.
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

bool timed_out(int error)
{
    // A blocking connect() that runs out of its send timeout gives EINPROGRESS on Linux, while
    // send() and recv() give EAGAIN.
    return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS;
}

std::string socket_fault(int error)
{
    if (error == EPIPE || error == ECONNRESET)
        return "the server closed the connection";
    return timed_out(error) ? std::string("no answer") : std::strerror(error);
}

// A remote_bitbang server on a Unix-domain socket: no TCP stack under each round trip.
int connect_unix(const std::string &path, std::chrono::milliseconds timeout, std::string &fault)
{
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    // copy() writes no terminating zero; the one left by the zeroed structure serves. This holds
    // only for a path shorter than sun_path, which check_address() has made sure of.
    path.copy(where.sun_path, path.size());
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        fault = std::strerror(errno);
        return -1;
    }
    set_timeouts(s, timeout);
    if (::connect(s, reinterpret_cast<const sockaddr *>(&where), sizeof where) != 0) {
        // The text is taken before ::close(), which may change errno.
        fault = socket_fault(errno);
        ::close(s);
        return -1;
    }
    return s;
}

}  // namespace

bool RemoteBitbang::check_address(const std::string &address, std::string &error)
{
    if (address.compare(0, kUnix.size(), kUnix) == 0) {
        // One byte of sun_path is kept for the terminating zero.
        const size_t longest = sizeof sockaddr_un{}.sun_path - 1;
        const size_t length = address.size() - kUnix.size();
        if (length == 0 || length > longest) {
            error = "port rbb:" + address + ": the socket path must have 1 to " + std::to_string(longest) + " bytes";
            return false;
        }
        return true;
    }
    // The last colon splits host from port, since an IPv6 host has colons of its own: "[::1]:9000"
    // gives "[::1]" and "9000".
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == address.size()) {
        error = "port rbb:" + address + ": give the server as rbb:HOST:PORT or rbb:unix:PATH";
        return false;
    }
    // Digits only: getaddrinfo would also take a service name, and a number above 65535
    // that it wraps.
    uint64_t port = 0;
    if (!parse_decimal(address.substr(colon + 1), 1, 65535, port)) {
        error = "port rbb:" + address + ": the TCP port must be a number from 1 to 65535";
        return false;
    }
    return true;
}

std::unique_ptr<RemoteBitbang> RemoteBitbang::connect(const std::string &address, PortFault &fault, std::string &error,
                                                      std::chrono::milliseconds timeout)
{
    if (!check_address(address, error))
        return nullptr;
    if (address.compare(0, kUnix.size(), kUnix) == 0) {
        std::string fault_text;
        const int s = connect_unix(address.substr(kUnix.size()), timeout, fault_text);
        if (s < 0) {
            error = "port rbb:" + address + ": " + fault_text;
            return nullptr;
        }
        return std::unique_ptr<RemoteBitbang>(new RemoteBitbang(s, address, fault, timeout));
    }
    const size_t colon = address.rfind(':');
    std::string host = address.substr(0, colon);
    uint64_t number = 0;
    // The result needs no check: check_address() has already accepted the same text with the same
    // range.
    parse_decimal(address.substr(colon + 1), 1, 65535, number);
    const std::string port = std::to_string(number);
    // getaddrinfo() takes an IPv6 address without its brackets, so "[::1]" becomes "::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) {
        error = "port rbb:" + address + ": " + gai_strerror(rc);
        return nullptr;
    }
    // Owns the list from here on, so the early return on success frees it too.
    std::unique_ptr<addrinfo, void (*)(addrinfo *)> list(found, freeaddrinfo);

    std::string last_fault = "no address";
    // Addresses are tried in order until one connects. The timeout applies to each in turn, so the
    // whole call can take several times as long, and only the last failure is reported.
    for (addrinfo *a = list.get(); a != nullptr; a = a->ai_next) {
        const int s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s < 0) {
            last_fault = std::strerror(errno);
            continue;
        }
        // Set before connect() so that the limit covers it as well.
        set_timeouts(s, timeout);
        if (::connect(s, a->ai_addr, a->ai_addrlen) == 0) {
            const int one = 1;
            // One character per pin change: no Nagle delay on the replies we wait for.
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return std::unique_ptr<RemoteBitbang>(new RemoteBitbang(s, address, fault, timeout));
        }
        last_fault = socket_fault(errno);
        ::close(s);
    }
    error = "port rbb:" + address + ": " + last_fault;
    return nullptr;
}

RemoteBitbang::RemoteBitbang(int socket, std::string address, PortFault &fault, std::chrono::milliseconds timeout)
    : socket_(socket), address_(std::move(address)), fault_(fault), timeout_(timeout)
{
}

RemoteBitbang::~RemoteBitbang()
{
    // Must come before the descriptor is closed, as it still sends. It may also latch a fault, so
    // the PortFault has to outlive this object.
    close();
    ::close(socket_);
}

void RemoteBitbang::fail(const std::string &what)
{
    fault_.latch("port rbb:" + address_ + ": " + what);
}

void RemoteBitbang::queue(char command)
{
    // Room is made before the store. flush() empties the queue even after a fault, so the index
    // stays in range.
    if (queued_ == sizeof queue_)
        flush();
    queue_[queued_++] = command;
    answer_due_ = true;
}

void RemoteBitbang::drive(bool tck, bool tms, bool tdi)
{
    // TCK and TDI high with TMS low give 4 + 1, the character '5'.
    queue(static_cast<char>('0' + (tck ? 4 : 0) + (tms ? 2 : 0) + (tdi ? 1 : 0)));
}

namespace {

uint64_t ns_since(std::chrono::steady_clock::time_point start)
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

bool RemoteBitbang::tdo()
{
    const auto start = std::chrono::steady_clock::now();
    const bool level = round_trip();
    read_ns_ += ns_since(start);
    return level;
}

void RemoteBitbang::sample_read()
{
    // The first trip of a connection may wake a server that has just accepted it: the
    // middle one of three.
    uint64_t times[3];
    for (uint64_t &time : times) {
        const auto start = std::chrono::steady_clock::now();
        round_trip();
        time = ns_since(start);
    }
    // Trips after a fault return at once, so their times mean nothing and sample_ns_ stays as it
    // was.
    if (fault_.latched())
        return;
    std::sort(std::begin(times), std::end(times));
    // Times of 900, 200 and 250 sort to 200, 250, 900, and 250 is kept.
    sample_ns_ = times[1];
}

bool RemoteBitbang::round_trip()
{
    if (fault_.latched())
        return true;
    sample();
    flush();
    // The replies of reads asked for earlier come first; this one is the last.
    take_replies(true);
    // Without this check, back() could be an older read's reply or be called on an empty vector.
    if (fault_.latched())
        return true;
    // Taking from the back leaves the earlier replies in place for answer().
    const bool level = replies_.back() != 0;
    replies_.pop_back();
    answer_due_ = false;
    return level;
}

void RemoteBitbang::sample()
{
    queue('R');
    // Counted after queue(), which may first flush older bytes: while those go out, this 'R' is
    // not yet sent and no reply to it is due.
    ++replies_due_;
}

void RemoteBitbang::answer(uint8_t *levels, size_t count)
{
    const auto start = std::chrono::steady_clock::now();
    flush();
    take_replies(true);
    // After a fault no sample is trusted, also those answered before it.
    const size_t ready = fault_.latched() ? 0 : replies_.size() - replies_taken_;
    // Levels with no reply read 1. With five replies held, two of them taken, a count of 3 gets
    // entries 2 to 4, and the store is then emptied.
    for (size_t k = 0; k < count; ++k)
        levels[k] = k < ready ? replies_[replies_taken_ + k] : 1;
    replies_taken_ += count < ready ? count : ready;
    if (fault_.latched() || replies_taken_ == replies_.size()) {
        replies_.clear();
        replies_taken_ = 0;
    }
    read_ns_ += ns_since(start);
}

void RemoteBitbang::take_replies(bool wait)
{
    // A waiting receive can still return short, so the loop asks for the rest. Without `wait`, one
    // receive is made and whatever is missing stays due.
    while (replies_due_ > 0 && !fault_.latched()) {
        if (!take_reply_bytes(replies_due_, wait ? MSG_WAITALL : MSG_DONTWAIT) || !wait)
            return;
    }
}

bool RemoteBitbang::take_reply_bytes(size_t wanted, int flags)
{
    // Bytes are received straight into the grown tail, which is then trimmed to what came.
    const size_t at = replies_.size();
    replies_.resize(at + wanted);
    const ssize_t got = ::recv(socket_, replies_.data() + at, wanted, flags);
    if (got <= 0) {
        // Saved before resize() and the calls after it can change errno.
        const int error = errno;
        replies_.resize(at);
        // True here means no fault, not that bytes came: a waiting caller tries again. When
        // waiting, a timeout falls through and is latched.
        if (got < 0 && (error == EINTR || ((flags & MSG_DONTWAIT) != 0 && timed_out(error))))
            return true;
        fail(got == 0 ? std::string("the server closed the connection") : socket_fault(error));
        return false;
    }
    const auto received = static_cast<size_t>(got);
    for (size_t k = 0; k < received; ++k) {
        const uint8_t reply = replies_[at + k];
        if (reply != '0' && reply != '1') {
            replies_.resize(at);
            fail("the server answered a read with byte " + std::to_string(reply));
            return false;
        }
        replies_[at + k] = reply == '1' ? 1 : 0;
    }
    replies_.resize(at + received);
    // Only what arrived is deducted, so a short receive keeps the count right.
    replies_due_ -= received;
    return true;
}

void RemoteBitbang::sync()
{
    if (answer_due_ && !fault_.latched())
        round_trip();
}

void RemoteBitbang::flush()
{
    send_all(queue_, queued_);
    queued_ = 0;
}

void RemoteBitbang::close()
{
    if (quit_sent_ || fault_.latched())
        return;
    // Set before sending, so the destructor sends no second quit after an explicit close().
    quit_sent_ = true;
    flush();
    if (fault_.latched())
        return;
    // The quit asks for nothing: a server that has already gone after its last answer
    // has lost nothing, so a failed send of it is no fault.
    const char quit = 'Q';
    ssize_t sent;
    do
        sent = ::send(socket_, &quit, 1, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
}

void RemoteBitbang::send_all(const char *data, size_t size)
{
    while (size > 0 && !fault_.latched()) {
        // MSG_DONTWAIT makes a full link show at once instead of blocking, and MSG_NOSIGNAL turns
        // a closed connection into EPIPE rather than a signal.
        const ssize_t sent = ::send(socket_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && timed_out(errno)) {
            // The link is full. A server may stop reading until its replies are taken: if
            // it takes no more for a while, the replies that have come are taken, so that
            // neither end waits for the other; one that reads on costs no receive.
            pollfd link{socket_, POLLOUT, 0};
            int ready = ::poll(&link, 1, static_cast<int>(kRbbFullLinkPatience.count()));
            // POLLIN is watched only while replies are due; otherwise readable input would wake
            // poll() again and again with nothing to take.
            if (ready == 0) {
                if (replies_due_ > 0)
                    link.events = POLLOUT | POLLIN;
                ready = ::poll(&link, 1, static_cast<int>(timeout_.count()));
            }
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0) {
                fail(ready == 0 ? std::string("no answer") : std::string(std::strerror(errno)));
                return;
            }
            // Takes what is there without blocking, then the send is tried again. A fault latched
            // here ends the loop.
            if ((link.revents & POLLIN) != 0)
                take_replies(false);
            continue;
        }
        if (sent <= 0) {
            fail(socket_fault(errno));
            return;
        }
        // A send may take only part: 1000 of 4096 bytes leave 3096 for the next turn.
        data += sent;
        size -= static_cast<size_t>(sent);
    }
}

}  // namespace qxb::port
