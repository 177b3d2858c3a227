// SPDX-License-Identifier: Apache-2.0
#include "tests/support/line_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace {

// Plays scripted connections on one background thread. The constructor makes the stop pipe, then
// the listener, and starts Run only when both exist; Run accepts one client at a time and hands
// the descriptor to RunScript, which closes it on every path. The destructor writes one byte to
// the pipe; each poll on the thread includes that pipe, so the thread wakes, leaves and can be
// joined. Tests follow progress through two atomic counters and read the received bytes under a
// mutex.
std::string Describe(const char* what, const std::string& address, int port, int err) {
    return std::string(what) + " " + address + ":" + std::to_string(port) + ": " +
           std::strerror(err);
}

// A listening socket on address:port, or -1 with the reason in error.
int Listen(const std::string& address, int port, int& boundPort, std::string& error) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (port < 0 || port > 65535 || ::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
        (ntohl(a.sin_addr.s_addr) >> 24) != 127) {
        error = "not a loopback IPv4 address and port: " + address + ":" + std::to_string(port);
        return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = Describe("cannot create a socket for", address, port, errno);
        return -1;
    }
    // Without this, old connections in TIME_WAIT could make the bind to a fixed port fail.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        error = Describe("cannot bind", address, port, errno);
    } else if (::listen(fd, 16) != 0) {
        error = Describe("cannot listen on", address, port, errno);
    } else if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        error = Describe("cannot read the port of", address, port, errno);
    } else {
        // getsockname has overwritten a, so for port 0 this is the port the kernel chose. On
        // failure boundPort keeps its old value.
        boundPort = ntohs(a.sin_port);
        return fd;
    }
    ::close(fd);
    return -1;
}

// Time left as a poll timeout. A passed deadline gives 0, since a negative timeout would make poll
// wait without end; the upper limit, about 12 days, keeps the value within an int.
int RemainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30));
}

} // namespace

LineServer::LineServer(int port, Script script, const std::string& address)
    : LineServer(port, std::vector<Script>{std::move(script)}, address) {}

LineServer::LineServer(int port, std::vector<Script> scripts, const std::string& address)
    : scripts_(std::move(scripts)), port_(port) {
    // Run computes scripts_.size() - 1, which would wrap round for an empty vector. An empty
    // script closes each connection right after the accept.
    if (scripts_.empty())
        scripts_.push_back({});
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        error_ = std::string("cannot create a pipe: ") + std::strerror(errno);
        return;
    }
    // port_ is both the request and the result: it changes only when listening succeeds.
    listener_ = Listen(address, port, port_, error_);
    if (listener_ >= 0)
        thread_ = std::thread(&LineServer::Run, this);
}

LineServer::~LineServer() {
    if (stopPipe_[1] >= 0) {
        const char byte = 1;
        while (::write(stopPipe_[1], &byte, 1) < 0 && errno == EINTR) {
        }
    }
    // Joined before the descriptors are closed, because the thread still polls them until it
    // returns.
    if (thread_.joinable())
        thread_.join();
    for (int fd : {listener_, stopPipe_[0], stopPipe_[1]})
        if (fd >= 0)
            ::close(fd);
}

// Listens for a moment and closes again, so the answer holds only for now. On success why receives
// an empty string.
bool LineServer::CanBind(int port, std::string* why) {
    int bound = 0;
    std::string error;
    const int fd = Listen("127.0.0.1", port, bound, error);
    if (fd >= 0)
        ::close(fd);
    if (why)
        *why = error;
    return fd >= 0;
}

bool LineServer::WaitFinished(int n, std::chrono::milliseconds bound) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // The count is tested before the clock, so a zero bound still succeeds when n is already
    // reached.
    while (finished_.load() < n) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string LineServer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

// The stop byte is never read, so once written every later check sees it.
bool LineServer::Stopping(int timeoutMs) const {
    pollfd p{stopPipe_[0], POLLIN, 0};
    int r;
    // After a signal the wait starts again with the full timeout, so it can last longer than asked
    // but not shorter.
    while ((r = ::poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    // Zero is the timeout; a poll error counts as a stop, like the byte itself.
    return r != 0;
}

void LineServer::Run() {
    for (std::size_t index = 0;;) {
        pollfd p[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked before the accept, so a stop wins over a client that is already waiting.
        if (p[1].revents)
            return;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue; // the peer gave up before the accept
        ++connections_;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // With two scripts, connections 0, 1 and 2 get min(0,1)=0, min(1,1)=1 and min(2,1)=1.
        RunScript(fd, scripts_[std::min(index++, scripts_.size() - 1)]);
        ++finished_;
    }
}

void LineServer::RunScript(int fd, const Script& script) {
    for (const Step& step : script) {
        switch (step.kind) {
        case Step::Kind::Send: {
            std::size_t sent = 0;
            while (sent < step.bytes.size()) {
                // MSG_NOSIGNAL turns a vanished client into an error instead of a SIGPIPE that
                // would end the test program. MSG_DONTWAIT makes a full socket buffer return
                // EAGAIN, so the waiting happens in the poll below, where the stop pipe can end
                // it.
                const ssize_t n = ::send(fd, step.bytes.data() + sent, step.bytes.size() - sent,
                                         MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) {
                    sent += static_cast<std::size_t>(n);
                    continue;
                }
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    pollfd p[2] = {{fd, POLLOUT, 0}, {stopPipe_[0], POLLIN, 0}};
                    if ((::poll(p, 2, -1) < 0 && errno != EINTR) || p[1].revents)
                        break;
                    continue;
                }
                break; // the client has gone away
            }
            // A short count covers both a stop and a lost client; the remaining steps are dropped.
            if (sent < step.bytes.size()) {
                ::close(fd);
                return;
            }
            break;
        }
        case Step::Kind::Wait:
            if (Stopping(static_cast<int>(step.ms.count()))) {
                ::close(fd);
                return;
            }
            break;
        case Step::Kind::Silent: {
            // Fixed once, so arriving data does not extend the step: with Silent(100), bytes after
            // 60 ms leave 40 ms.
            const auto deadline = std::chrono::steady_clock::now() + step.ms;
            for (;;) {
                pollfd p[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
                const int r = ::poll(p, 2, RemainingMs(deadline));
                if (r < 0 && errno == EINTR)
                    continue;
                if (r <= 0)
                    break; // bound reached
                if (p[1].revents) {
                    ::close(fd);
                    return;
                }
                char buf[4096];
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break; // the client closed its side or the connection failed
                // Held only to the end of this pass, so received() is not blocked while the loop
                // polls.
                std::lock_guard lock(mutex_);
                received_.append(buf, static_cast<std::size_t>(n));
            }
            break;
        }
        case Step::Kind::Reset: {
            // Lingering on with a time of zero makes close discard unsent data and send RST
            // instead of FIN.
            const linger l{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            ::close(fd);
            return;
        }
        case Step::Kind::Close:
            ::close(fd);
            return;
        }
    }
    ::close(fd);
}
