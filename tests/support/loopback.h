// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_TEST_LOOPBACK_H
#define QXB_TEST_LOOPBACK_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

namespace qxb::test {

// A socket listening for one client on the loopback address, at a port the system picks.
struct LoopbackListener {
    int fd = -1;
    uint16_t port = 0;
};

// `receive_buffer`, where not 0, is set before the bind: a small window fills soon.
inline LoopbackListener listen_on_loopback(int receive_buffer = 0)
{
    LoopbackListener listener;
    listener.fd = socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer != 0)
        setsockopt(listener.fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener.fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    listen(listener.fd, 1);
    socklen_t length = sizeof addr;
    getsockname(listener.fd, reinterpret_cast<sockaddr *>(&addr), &length);
    listener.port = ntohs(addr.sin_port);
    return listener;
}

}  // namespace qxb::test

#endif
