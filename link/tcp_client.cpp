// SPDX-License-Identifier: Apache-2.0
#include "link/tcp_client.h"

#include "link/cancel_signal.h"
#include "link/exception.h"
#include "link/line_tap.h"
#include "link/winsock_errors.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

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

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// `from` + `limit`, or the end of time when that lies beyond it.
Clock::time_point Deadline(Clock::time_point from, std::chrono::milliseconds limit) {
    limit = std::max(limit, 0ms);
    if (std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - from) <=
        limit)
        return Clock::time_point::max();
    return from + limit;
}

int PollMs(std::chrono::milliseconds left) {
    return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
}

// Waits until `fd` reports `events`, the deadline passes or `cancel` is raised;
// Failed leaves poll()'s error in errno.
enum class Woken { Ready, Late, Cancelled, Failed };
Woken WaitFor(int fd, short events, Clock::time_point deadline, const TCancelSignal* cancel) {
    for (;;) {
        pollfd p[2] = {{fd, events, 0}, {cancel ? cancel->Fd() : -1, POLLIN, 0}};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Rounded up, so that a wait never ends a little before its deadline.
        const int r = ::poll(p, cancel ? 2 : 1, left.count() > 0 ? PollMs(left + 1ms) : 0);
        if (cancel && cancel->Raised())
            return Woken::Cancelled;
        if (r > 0)
            return Woken::Ready;
        if (r == 0 && Clock::now() >= deadline)
            return Woken::Late;
        if (r < 0 && errno != EINTR)
            return Woken::Failed;
    }
}

// One host name lookup on a helper thread, so that the wait for it can be
// cancelled. The helper shares this with the waiter and keeps it alive on its
// own when the waiter gives up.
struct Lookup {
    std::string host;
    TIdTCPClient::HostResolver resolver;
    std::uint32_t address = 0;
    int rc = 0;
    int systemError = 0;
    UniqueFd done; // readable once the answer is in, when a helper runs it

    void Run() {
        rc = resolver ? resolver(host, address) : TIdTCPClient::SystemResolve(host, address);
        systemError = rc == EAI_SYSTEM ? errno : 0;
        if (done.valid()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(done.get(), &one, sizeof one);
        }
    }
};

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

std::uint32_t TIdTCPClient::ResolveHost(const TCancelSignal* cancel) const {
    if (IsLocalhost(Host))
        return htonl(INADDR_LOOPBACK);
    if (const auto quad = DottedQuad(Host))
        return *quad;
    auto lookup = std::make_shared<Lookup>();
    lookup->host = Host;
    lookup->resolver = Resolver;
    std::thread helper;
    if (cancel)
        lookup->done.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (lookup->done.valid()) {
        try {
            helper = std::thread([lookup] { lookup->Run(); });
        } catch (const std::system_error&) {
            // No thread to be had: the lookup runs here, without a way to cancel it.
            lookup->done.reset();
        }
    }
    if (helper.joinable()) {
        switch (WaitFor(lookup->done.get(), POLLIN, Clock::time_point::max(), cancel)) {
        case Woken::Cancelled:
            helper.detach();
            throw EIdCancelled();
        case Woken::Failed: {
            const int err = errno;
            helper.detach();
            ThrowSystemSocketError(err);
        }
        case Woken::Ready:
        case Woken::Late:
            break;
        }
        helper.join();
    } else {
        lookup->Run();
    }
    if (lookup->rc != 0)
        ThrowSocketError(WinsockErrorFromGai(lookup->rc), lookup->systemError);
    return lookup->address;
}

void TIdTCPClient::FailSocket(int err) {
    fd_.reset();
    ThrowSystemSocketError(err);
}

void TIdTCPClient::FailCancelled() {
    Disconnect();
    throw EIdCancelled();
}

void TIdTCPClient::BeginConnection() {
    if (fd_.valid())
        throw EIdAlreadyConnected();
    framing_.Clear();
    closedByServer_ = false;
}

void TIdTCPClient::Attach(int connectedSocket) {
    BeginConnection();
    fd_.reset(connectedSocket);
}

TReceivedLine TIdTCPClient::ReceiveLine(const std::string& host, const TCancelSignal* cancel,
                                        TLineTap* tap) {
    Host = host;
    Connect(cancel);
    try {
        TReceivedLine line = ReadLine(cancel, tap);
        Disconnect();
        return line;
    } catch (...) {
        Disconnect();
        throw;
    }
}

void TIdTCPClient::Connect(const TCancelSignal* cancel) {
    BeginConnection();
    if (cancel && cancel->Raised())
        throw EIdCancelled();

    // The socket closes by itself on every error; only a connected one is kept.
    // Non-blocking, so that the connect can be bounded and cancelled; reads
    // never block either way.
    UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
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
        ThrowSocketError(WSAEINVAL);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(Port));
    peer.sin_addr.s_addr = ResolveHost(cancel);
    // Linux would quietly take the unspecified address for the local host.
    if (peer.sin_addr.s_addr == htonl(INADDR_ANY))
        ThrowSocketError(WSAEADDRNOTAVAIL);

    // The bound runs from here: the lookup has had its own wait.
    const auto deadline = Deadline(Clock::now(), ConnectTimeout);
    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        if (errno != EINPROGRESS && errno != EINTR)
            ThrowSystemSocketError(errno);
        switch (WaitFor(sock.get(), POLLOUT, deadline, cancel)) {
        case Woken::Cancelled:
            throw EIdCancelled();
        case Woken::Late:
            ThrowSocketError(WSAETIMEDOUT, ETIMEDOUT);
        case Woken::Failed:
            ThrowSystemSocketError(errno);
        case Woken::Ready:
            break;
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

std::string TIdTCPClient::ReadLn(const TCancelSignal* cancel) {
    return ReadLine(cancel).TakeLine();
}

TReceivedLine TIdTCPClient::ReadLine(const TCancelSignal* cancel, TLineTap* tap) {
    const std::size_t chunk = std::max<std::size_t>(RecvBufferSize, 1);
    framing_.MaxLineLength = MaxLineLength;
    framing_.PieceSize = chunk;
    const auto called = Clock::now();
    for (auto step = framing_.Next();;) {
        if (step == TLineFraming::Step::Line) {
            if (tap)
                tap->Hold();
            return framing_.TakeLine();
        }
        if (step == TLineFraming::Step::TooLong) {
            Disconnect();
            throw EIdLineTooLong("The server's line is longer than " + BoundText(MaxLineLength) +
                                 ".");
        }

        if (!fd_.valid()) {
            if (closedByServer_)
                throw EIdConnClosedGracefully();
            ThrowSocketError(WSAENOTCONN);
        }
        // Also between pieces: a server that sends without pause never lets the
        // wait below see the signal.
        if (cancel && cancel->Raised())
            FailCancelled();

        if (pieceSize_ != chunk) {
            piece_ = std::make_unique_for_overwrite<char[]>(chunk);
            pieceSize_ = chunk;
        }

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
            if (!quiet)
                quiet = Clock::now();
            const auto deadline =
                std::min(Deadline(*quiet, ReadTimeout), Deadline(called, LineTimeout));
            switch (WaitFor(fd_.get(), POLLIN, deadline, cancel)) {
            case Woken::Cancelled:
                FailCancelled();
            case Woken::Late:
                Disconnect();
                throw EIdReadTimeout();
            case Woken::Failed:
                FailSocket(errno);
            case Woken::Ready:
                break;
            }
        }
        if (n == 0) {
            closedByServer_ = true;
            Disconnect();
            if (framing_.Empty())
                throw EIdConnClosedGracefully();
            if (tap)
                tap->Hold();
            return framing_.TakeUnended(); // a line begun and never ended
        }
        const std::string_view got(piece_.get(), static_cast<std::size_t>(n));
        step = tap ? tap->Feed(framing_, got) : framing_.Feed(got);
    }
}

void TIdTCPClient::Disconnect() noexcept {
    if (!fd_.valid())
        return;
    ::shutdown(fd_.get(), SHUT_WR);
    fd_.reset();
}
