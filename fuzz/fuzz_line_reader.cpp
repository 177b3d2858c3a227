// The line reader against a scripted server on 127.0.0.1: the first input byte
// picks how the server ends (close, reset, stay silent) and how it slices its
// bytes; the rest is what it sends. The result is checked against the rules of a
// one-line receipt, not only for crashes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "link/exception.h"
#include "link/tcp_client.h"

namespace {

constexpr std::size_t kMaxLine = 2048;
// A silent server is only ever silent after all its bytes are queued, so a short
// wait can tell silence from slowness; a server that ends its stream gets a wait
// no healthy run reaches.
constexpr std::chrono::milliseconds kSilentTimeout{20};
constexpr std::chrono::milliseconds kReadTimeout{5000};

enum class Ending { Close, Reset, Silent };

[[noreturn]] void Fail(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "fuzz_line_reader: %s %s\n", what, detail.c_str());
    std::abort();
}

int Listener(int& port) {
    static int fd = -1;
    static int boundPort = 0;
    if (fd < 0) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(fd, 16) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            Fail("cannot listen on 127.0.0.1");
        boundPort = ntohs(a.sin_port);
    }
    port = boundPort;
    return fd;
}

void Serve(int fd, std::string_view bytes, std::size_t slice, Ending ending) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), std::min(slice, bytes.size()), MSG_NOSIGNAL);
        if (n <= 0)
            break; // the client has gone, which it may once it has its line
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (ending == Ending::Reset) {
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    if (ending != Ending::Silent)
        ::close(fd);
}

std::string Expected(std::string_view bytes, std::size_t lf) {
    std::string line(bytes.substr(0, lf));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::uint8_t control = data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const Ending ending = (control & 3) == 2   ? Ending::Reset
                          : (control & 3) == 3 ? Ending::Silent
                                               : Ending::Close;
    const std::size_t slice = 1 + (control >> 2) * 37u;
    const std::size_t recvSizes[] = {1024, 1024, 1, 7};

    int port = 0;
    const int listener = Listener(port);

    TIdTCPClient client;
    client.Host = "127.0.0.1";
    client.Port = port;
    client.ReadTimeout = ending == Ending::Silent ? kSilentTimeout : kReadTimeout;
    client.MaxLineLength = kMaxLine;
    client.RecvBufferSize = recvSizes[(control >> 4) & 3];
    client.Connect();

    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1)
        Fail("connection not seen by the listener");
    const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0)
        Fail("accept failed");
    std::thread server;
    if (ending == Ending::Silent)
        Serve(conn, bytes, slice, ending); // at most -max_len bytes: fits the socket buffers
    else
        server = std::thread(Serve, conn, bytes, slice, ending);

    enum class Outcome { Line, Closed, SocketError, Timeout, TooLong };
    Outcome outcome{};
    std::string line, error;
    try {
        line = client.ReadLn();
        outcome = Outcome::Line;
    } catch (const EIdConnClosedGracefully& e) {
        outcome = Outcome::Closed;
        error = e.Message();
    } catch (const EIdSocketError& e) {
        outcome = Outcome::SocketError;
        error = e.Message();
        if (e.LastError() != 10054 && e.LastError() != 10053)
            Fail("unexpected socket error", e.Message());
    } catch (const EIdReadTimeout& e) {
        outcome = Outcome::Timeout;
        error = e.Message();
    } catch (const EIdLineTooLong& e) {
        outcome = Outcome::TooLong;
        error = e.Message();
    }
    client.Disconnect();
    if (client.Connected())
        Fail("still connected after Disconnect");
    if (server.joinable())
        server.join();
    if (ending == Ending::Silent)
        ::close(conn);

    const std::size_t lf = bytes.find('\n');
    if (outcome == Outcome::SocketError) {
        // Only a reset may turn into a socket error, whatever was received before it.
        if (ending != Ending::Reset)
            Fail("socket error without a reset");
        return 0;
    }
    if (lf != std::string_view::npos && lf + 1 < kMaxLine) {
        if (outcome != Outcome::Line)
            Fail("a complete line within the bound was not returned:", error);
        if (line != Expected(bytes, lf))
            Fail("returned line differs from the bytes before the first LF");
        return 0;
    }
    if (lf != std::string_view::npos) {
        // Near or past the bound: whether a line whose LF came in the same piece
        // still counts may depend on slicing, but a returned line must be right.
        if (outcome == Outcome::Line && line != Expected(bytes, lf))
            Fail("returned long line differs from the bytes before the first LF");
        if (lf > kMaxLine + 1 && outcome != Outcome::Line && outcome != Outcome::TooLong)
            Fail("a long line neither returned nor refused as too long");
        return 0;
    }
    // No LF at all.
    if (bytes.size() > kMaxLine + 1) {
        if (outcome != Outcome::TooLong)
            Fail("bytes past the bound without LF did not end the read as too long");
        return 0;
    }
    if (bytes.size() + 1 < kMaxLine) {
        const Outcome expected = ending == Ending::Silent ? Outcome::Timeout
                                 : bytes.empty()          ? Outcome::Closed
                                                          : Outcome::Line;
        if (outcome != expected)
            Fail("wrong outcome for a stream without LF");
        if (outcome == Outcome::Line && !line.empty())
            Fail("a begun line that was never ended came back non-empty");
    }
    return 0;
}
