// SPDX-License-Identifier: Apache-2.0
// The line reader against a scripted peer on the other end of a local socket
// pair: the first input byte picks how the peer ends (close, reset, stay silent)
// and the receive size; the rest is what it sends. The peer has queued all its
// bytes and its ending before the read begins (at most -max_len bytes, which fit
// the socket's buffer), so an input always runs the same way and nothing waits:
// the wait bound of a silent peer is zero. The result is checked against the
// rules of a one-line receipt, not only for crashes.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "link/exception.h"
#include "link/tcp_client.h"

namespace {

constexpr std::size_t kMaxLine = 2048;
// Only a silent peer is ever waited for; a peer that ends its stream gets a
// bound no run reaches.
constexpr std::chrono::milliseconds kSilentTimeout{0};
constexpr std::chrono::milliseconds kReadTimeout{5000};

enum class Ending { Close, Reset, Silent };

[[noreturn]] void Fail(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "fuzz_line_reader: %s %s\n", what, detail.c_str());
    std::abort();
}

// Queues the bytes for the client and ends the peer's side as told. A reset:
// the peer closes with a byte it never read, which the client sees as
// ECONNRESET once it has read what was queued before.
void Serve(int peer, int client, std::string_view bytes, Ending ending) {
    if (!bytes.empty() && ::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
                              static_cast<ssize_t>(bytes.size()))
        Fail("the socket pair did not take the peer's bytes");
    if (ending == Ending::Reset && ::send(client, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1)
        Fail("the socket pair did not take the unread byte");
    if (ending != Ending::Silent)
        ::close(peer);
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
    const std::size_t recvSizes[] = {1024, 1024, 1, 7};

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        Fail("cannot create a socket pair");
    const int peer = pair[0];
    Serve(peer, pair[1], bytes, ending);

    TIdTCPClient client;
    client.ReadTimeout = ending == Ending::Silent ? kSilentTimeout : kReadTimeout;
    client.MaxLineLength = kMaxLine;
    client.RecvBufferSize = recvSizes[(control >> 4) & 3];
    client.Attach(pair[1]);

    enum class Outcome { Line, Closed, SocketError, Timeout, TooLong };
    Outcome outcome{};
    std::string line, error;
    TReceivedLine received;
    try {
        received = client.ReadLine();
        line = std::string(received.Line());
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
    if (ending == Ending::Silent)
        ::close(peer);

    const std::size_t lf = bytes.find('\n');
    // What was queued is read before the reset shows, so a reset ends the read
    // exactly when the bytes hold no line feed and stay within the bound.
    const bool resetShows =
        ending == Ending::Reset && lf == std::string_view::npos && bytes.size() <= kMaxLine;
    if ((outcome == Outcome::SocketError) != resetShows)
        Fail(resetShows ? "a reset after the bytes was not reported:"
                        : "socket error where the bytes decide the outcome:",
             error);
    if (outcome == Outcome::SocketError)
        return 0;
    if (lf != std::string_view::npos && lf + 1 < kMaxLine) {
        if (outcome != Outcome::Line)
            Fail("a complete line within the bound was not returned:", error);
        if (line != Expected(bytes, lf))
            Fail("returned line differs from the bytes before the first LF");
        if (received.closedInLine || received.sent != bytes.substr(0, lf))
            Fail("the bytes as sent differ from the bytes before the first LF");
        return 0;
    }
    if (lf != std::string_view::npos) {
        // Near or past the bound: whether a line whose LF came in the same piece
        // still counts depends on the receive size, but a returned line must be right.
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
        if (outcome == Outcome::Line && (!received.closedInLine || received.sent != bytes))
            Fail("a begun line that was never ended did not come back as its bytes, marked");
    }
    return 0;
}
