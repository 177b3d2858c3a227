// SPDX-License-Identifier: Apache-2.0
#include "tests/support/full_backlog.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return a;
}

} // namespace

FullBacklog::FullBacklog(int port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in address = Loopback(port);
    socklen_t length = sizeof address;
    // The chain stops at the first failing call, so errno still belongs to that call when the
    // message is built. getsockname() writes the bound port back into address.
    if (listener_ < 0 || ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        error_ = std::string("cannot listen on 127.0.0.1:") + std::to_string(port) + ": " +
                 std::strerror(errno);
        return;
    }
    port_ = ntohs(address.sin_port);
    // Connect until one is not answered: the queue is full from then on.
    for (int i = 0; i < 16; ++i) {
        // Non-blocking, so connect() returns with EINPROGRESS instead of hanging on the unanswered
        // attempt.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            break;
        }
        // Stored before connecting, so the destructor closes it however the attempt ends.
        fillers_.push_back(fd);
        const sockaddr_in peer = Loopback(port_);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) {
            continue;
        }
        if (errno != EINPROGRESS) {
            break;
        }
        // An answered connection becomes writable and the loop goes on; no event within 200 ms
        // means the queue is full.
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 200) == 0) {
            return; // this SYN went unanswered
        }
    }
    // Reached after 16 answered attempts or an unexpected error.
    error_ = "the accept queue of 127.0.0.1:" + std::to_string(port_) + " did not fill";
}

FullBacklog::~FullBacklog() {
    for (const int fd : fillers_) {
        ::close(fd);
    }
    if (listener_ >= 0) {
        ::close(listener_);
    }
}
