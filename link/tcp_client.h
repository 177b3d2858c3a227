// SPDX-License-Identifier: Apache-2.0
// Blocking TCP client that connects, reads one line and disconnects.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "link/line_framing.h"
#include "link/received_line.h"
#include "link/unique_fd.h"

class TCancelSignal;
class TLineTap;

class TIdTCPClient {
public:
    TIdTCPClient() = default;
    TIdTCPClient(const TIdTCPClient&) = delete;
    TIdTCPClient& operator=(const TIdTCPClient&) = delete;
    ~TIdTCPClient();

    // "localhost" in any case and dotted quads a.b.c.d (each 0..255) are used as
    // they are; anything else goes to Resolver whole.
    std::string Host = "127.0.0.1";
    int Port = 21;
    std::size_t RecvBufferSize = 1024;
    // Longest wait for the server to accept the connection; past it the attempt
    // ends as the system's own time-out does (10060). The same as the silence
    // bound: an unanswered connect otherwise lasts the kernel's retries (some
    // two minutes).
    std::chrono::milliseconds ConnectTimeout{30000};
    // Longest silence while waiting for data before the read gives up (0: data
    // already received only).
    std::chrono::milliseconds ReadTimeout{30000};
    // Longest wait for the whole line, however the server paces its bytes: a
    // server that trickles a byte now and then never trips ReadTimeout. 120 s lets
    // a line of the largest size (64 MiB, 537 Mbit) arrive down to about
    // 4.5 Mbit/s, half of a slow 10 Mbit/s local network (about 56 s there); past
    // that a Connect would go on for minutes.
    std::chrono::milliseconds LineTimeout{120000};
    // Most bytes a line may hold before its line feed.
    std::size_t MaxLineLength = kMaxLineBytes;

    // Turns a host name into an IPv4 address (network byte order). Returns 0, or a
    // getaddrinfo() error code. Empty means SystemResolve.
    using HostResolver = std::function<int(const std::string& host, std::uint32_t& address)>;
    HostResolver Resolver;
    // getaddrinfo() for IPv4 stream sockets; the first address it returns.
    static int SystemResolve(const std::string& host, std::uint32_t& address);

    // One exchange: `host` becomes Host, then Connect and ReadLine; the
    // connection is closed on every way out, the line returned or the error
    // passed on. Safe to run on a thread of its own while `cancel` is raised
    // from another; nothing else may touch the client meanwhile. With a `tap`,
    // the line is offered to its reader as it arrives (see ReadLine).
    TReceivedLine ReceiveLine(const std::string& host, const TCancelSignal* cancel = nullptr,
                              TLineTap* tap = nullptr);

    // Throws EIdAlreadyConnected, EIdSocketError (10060 past ConnectTimeout),
    // EIdException, EIdCancelled; on an error the socket is closed again. A
    // host name is resolved on a helper thread when `cancel` is given, so that
    // raising it ends even that wait; the helper finishes on its own and its
    // answer is dropped, so a Resolver must not refer to anything that may go
    // before it returns.
    void Connect(const TCancelSignal* cancel = nullptr);
    // Takes a connected stream socket as Connect leaves one (receive buffer and
    // closed-by-server flag cleared); the client owns it from then on and closes
    // it as it closes its own. For a peer that is not reached by address (a
    // socket pair). Throws EIdAlreadyConnected while open, and then leaves the
    // descriptor to the caller.
    void Attach(int connectedSocket);
    // The next line as the server sent it, framed by TLineFraming: when the
    // server closes after part of a line, its bytes marked closedInLine. Throws
    // EIdConnClosedGracefully, EIdSocketError, EIdReadTimeout (ReadTimeout of
    // silence, or LineTimeout since the call), EIdLineTooLong, EIdCancelled;
    // after any of these the socket is closed. With a `tap`, every piece goes
    // through it, and it is held before the line is handed over; ending it
    // (TLineTap::End or Fail) is the caller's part.
    TReceivedLine ReadLine(const TCancelSignal* cancel = nullptr, TLineTap* tap = nullptr);
    // ReadLine's line alone: without its LF and one CR before it, and empty when
    // the server closed inside it.
    std::string ReadLn(const TCancelSignal* cancel = nullptr);
    // Closes the socket if open; never throws.
    void Disconnect() noexcept;
    bool Connected() const noexcept { return fd_.valid(); }
    // Set when a receive saw the server close its side; cleared by Connect.
    bool ClosedGracefully() const noexcept { return closedByServer_; }

private:
    // Throws EIdAlreadyConnected while open; else clears what a connection left.
    void BeginConnection();
    [[noreturn]] void FailSocket(int err);
    [[noreturn]] void FailCancelled();
    std::uint32_t ResolveHost(const TCancelSignal* cancel) const;

    UniqueFd fd_;
    TLineFraming framing_;
    std::unique_ptr<char[]> piece_; // one receive lands here, then goes to framing_
    std::size_t pieceSize_ = 0;
    bool closedByServer_ = false;
};
