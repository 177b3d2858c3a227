// SPDX-License-Identifier: Apache-2.0
#include "link/tcp_client.h"

#include "link/exception.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

bool IsLocalhost(const std::string& host) {
    static constexpr char kName[] = "localhost";
    return host.size() == sizeof kName - 1 &&
           std::equal(host.begin(), host.end(), kName, [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
           });
}

// Four decimal parts, each 0..255, separated by "."; nothing else.
std::optional<std::uint32_t> DottedQuad(const std::string& host) {
    std::uint32_t address = 0;
    std::size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= host.size() || host[i] != '.')
                return std::nullopt;
            ++i;
        }
        const std::size_t start = i;
        unsigned value = 0;
        while (i < host.size() && host[i] >= '0' && host[i] <= '9') {
            value = value * 10 + unsigned(host[i] - '0');
            if (value > 255)
                return std::nullopt;
            ++i;
        }
        if (i == start)
            return std::nullopt;
        address = address << 8 | value;
    }
    if (i != host.size())
        return std::nullopt;
    return htonl(address);
}

// systemError: the errno behind the number, 0 when the number has no errno.
[[noreturn]] void ThrowSocketError(int winsockError, int systemError = 0) {
    throw EIdSocketError(winsockError, SocketErrorMessage(winsockError), systemError);
}

[[noreturn]] void ThrowSystemSocketError(int err) {
    ThrowSocketError(WinsockErrorFromErrno(err), err);
}

constexpr std::size_t kReservedLine = std::size_t{64} << 20;
// Below the allocator's mapping threshold: a small line costs no mmap.
constexpr std::size_t kFirstRoom = std::size_t{64} << 10;
// Lines up to this size are handed out in storage of their own size.
constexpr std::size_t kRightSizeBelow = std::size_t{256} << 10;

std::string BoundText(std::size_t bytes) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    if (bytes >= kMiB && bytes % kMiB == 0)
        return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

} // namespace

TIdTCPClient::~TIdTCPClient() {
    Disconnect();
}

int TIdTCPClient::SystemResolve(const std::string& host, std::uint32_t& address) {
    // A name with a NUL in it cannot be looked up as written.
    if (host.find('\0') != std::string::npos)
        return EAI_NONAME;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &result);
    if (rc != 0)
        return rc;
    int found = EAI_NONAME;
    if (result && result->ai_family == AF_INET && result->ai_addr) {
        address = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
        found = 0;
    }
    ::freeaddrinfo(result);
    return found;
}

std::uint32_t TIdTCPClient::ResolveHost() const {
    if (IsLocalhost(Host))
        return htonl(INADDR_LOOPBACK);
    if (const auto quad = DottedQuad(Host))
        return *quad;
    std::uint32_t address = 0;
    const int rc = Resolver ? Resolver(Host, address) : SystemResolve(Host, address);
    if (rc != 0)
        ThrowSocketError(WinsockErrorFromGai(rc), rc == EAI_SYSTEM ? errno : 0);
    return address;
}

void TIdTCPClient::FailSocket(int err) {
    fd_.reset();
    ThrowSystemSocketError(err);
}

void TIdTCPClient::BeginConnection() {
    if (fd_.valid())
        throw EIdAlreadyConnected();
    buffer_.clear();
    buffer_.shrink_to_fit(); // a huge line of the last exchange is not kept
    searched_ = 0;
    closedByServer_ = false;
}

void TIdTCPClient::Attach(int connectedSocket) {
    BeginConnection();
    fd_.reset(connectedSocket);
}

void TIdTCPClient::Connect() {
    BeginConnection();

    // The socket closes by itself on every error; only a connected one is kept.
    UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock.valid())
        throw EIdException("Cannot allocate socket.");
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = 0;
    if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        if (errno == EADDRINUSE)
            throw EIdException("Could not bind socket. Address and port are already in use.");
        ThrowSystemSocketError(errno);
    }

    if (Port < 0 || Port > 65535)
        ThrowSocketError(10022);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(Port));
    peer.sin_addr.s_addr = ResolveHost();
    // Linux would quietly take the unspecified address for the local host.
    if (peer.sin_addr.s_addr == htonl(INADDR_ANY))
        ThrowSocketError(10049);

    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        if (errno != EINTR)
            ThrowSystemSocketError(errno);
        // An interrupted connect goes on in the background; wait for its outcome.
        for (;;) {
            pollfd p{sock.get(), POLLOUT, 0};
            if (::poll(&p, 1, -1) >= 0)
                break;
            if (errno != EINTR)
                ThrowSystemSocketError(errno);
        }
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0)
            ThrowSystemSocketError(errno);
        if (err != 0)
            ThrowSystemSocketError(err);
    }
    fd_ = std::move(sock);
}

std::string TIdTCPClient::ReadLn() {
    using Clock = std::chrono::steady_clock;
    const std::size_t chunk = std::max<std::size_t>(RecvBufferSize, 1);
    const auto called = Clock::now();
    const auto silenceLimit = std::max(ReadTimeout, std::chrono::milliseconds::zero());
    const auto lineLimit = std::max(LineTimeout, std::chrono::milliseconds::zero());
    for (;;) {
        // Only bytes not searched before can hold the line feed.
        const std::size_t lf = buffer_.find('\n', searched_);
        if (lf != std::string::npos || buffer_.size() > MaxLineLength) {
            if (lf == std::string::npos || lf > MaxLineLength) {
                Disconnect();
                throw EIdLineTooLong("The server's line is longer than " +
                                     BoundText(MaxLineLength) + ".");
            }
            // The line keeps the buffer's storage; only the few bytes after it move.
            std::string line = std::move(buffer_);
            buffer_.assign(line, lf + 1);
            line.resize(lf);
            searched_ = 0;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // A short line would otherwise carry the whole reservation to the
            // caller, who keeps it; copying it is cheap.
            if (line.size() <= kRightSizeBelow)
                line.shrink_to_fit();
            return line;
        }
        searched_ = buffer_.size();

        if (!fd_.valid()) {
            if (closedByServer_)
                throw EIdConnClosedGracefully();
            ThrowSocketError(10057);
        }

        if (pieceSize_ != chunk) {
            piece_ = std::make_unique_for_overwrite<char[]>(chunk);
            pieceSize_ = chunk;
        }
        // A line starts in kFirstRoom from the heap, which a typical referral
        // never leaves; one that outgrows it moves once (at most kFirstRoom
        // bytes) into room for the longest line and one more piece, and never
        // again. That room is address space only; pages are taken as bytes
        // arrive. Past kReservedLine a longer bound grows as usual.
        const std::size_t room = std::min(MaxLineLength, kReservedLine) + chunk;
        if (buffer_.capacity() < std::min(room, kFirstRoom))
            buffer_.reserve(std::min(room, kFirstRoom));
        else if (buffer_.capacity() - buffer_.size() < chunk && buffer_.capacity() < room)
            buffer_.reserve(room);

        // Take what the socket holds; wait only when it holds nothing, at most
        // ReadTimeout of silence and at most LineTimeout since the call.
        ssize_t n;
        for (std::optional<Clock::time_point> quiet;;) {
            n = ::recv(fd_.get(), piece_.get(), chunk, MSG_DONTWAIT);
            if (n >= 0)
                break;
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                FailSocket(errno);
            const auto now = Clock::now();
            if (!quiet)
                quiet = now;
            const auto left = std::min(
                silenceLimit - std::chrono::duration_cast<std::chrono::milliseconds>(now - *quiet),
                lineLimit - std::chrono::duration_cast<std::chrono::milliseconds>(now - called));
            const int wait = static_cast<int>(
                std::clamp<long long>(left.count(), 0, static_cast<long long>(INT_MAX)));
            pollfd p{fd_.get(), POLLIN, 0};
            const int r = ::poll(&p, 1, wait);
            if (r < 0 && errno != EINTR)
                FailSocket(errno);
            if (r == 0 && left.count() <= INT_MAX) {
                Disconnect();
                throw EIdReadTimeout();
            }
        }
        if (n == 0) {
            closedByServer_ = true;
            Disconnect();
            if (buffer_.empty())
                throw EIdConnClosedGracefully();
            return {}; // a line begun and never ended; its bytes stay unread
        }
        buffer_.append(piece_.get(), static_cast<std::size_t>(n));
    }
}

void TIdTCPClient::Disconnect() noexcept {
    if (!fd_.valid())
        return;
    ::shutdown(fd_.get(), SHUT_WR);
    fd_.reset();
}
