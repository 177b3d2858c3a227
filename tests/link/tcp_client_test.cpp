// SPDX-License-Identifier: Apache-2.0
// The line client against the scripted loopback server: what comes back for each
// way a server can answer, the host rules, and the error numbers and texts.
#include "link/cancel_signal.h"
#include "link/exception.h"
#include "link/tcp_client.h"
#include "link/winsock_errors.h"
#include "tests/support/full_backlog.h"
#include "tests/support/line_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using LS = LineServer;

// What one exchange gave: the line, or the kind and message of the error.
struct Outcome {
    std::string error; // "" for a line; otherwise the class of the error
    std::string line;
    std::string message;
    // Both numbers keep their zero unless the exchange ended in an EIdSocketError, so the tests
    // that expect another error, or a line, can compare them with 0.
    int number = 0;      // EIdSocketError::LastError()
    int systemError = 0; // EIdSocketError::SystemError()
    // Starts as true, the answer that the failure tests do not want; Exchange overwrites it before
    // it disconnects the client itself.
    bool connectedAfter = true;
    TReceivedLine received; // the line as ReadLine gave it
};

// The settings Exchange copies into a new client. readTimeout bounds one silence and lineTimeout
// the whole line, so a server that keeps dripping bytes passes the first and still meets the
// second. The connect bound is not among them and keeps the client's own default.
struct Options {
    std::chrono::milliseconds readTimeout{2000};
    std::chrono::milliseconds lineTimeout{20000};
    std::size_t maxLine = std::size_t{64} << 20;
    // The edge cases of the first test count on this size: 1023 bytes and an LF fill one receive
    // exactly.
    std::size_t recvSize = 1024;
};

// Connect, read one line, keep the state of the socket, disconnect.
Outcome Exchange(TIdTCPClient& client) {
    Outcome out;
    // Connect and ReadLine share one try block, so a failed connect and a failed read are recorded
    // in the same way. When either throws, line and received keep their empty defaults.
    try {
        client.Connect();
        out.received = client.ReadLine();
        out.line = std::string(out.received.Line());
    } catch (const EIdConnClosedGracefully& e) {
        out.error = "EIdConnClosedGracefully";
        out.message = e.Message();
    } catch (const EIdSocketError& e) {
        out.error = "EIdSocketError";
        out.message = e.Message();
        out.number = e.LastError();
        out.systemError = e.SystemError();
    } catch (const EIdReadTimeout& e) {
        out.error = "EIdReadTimeout";
        out.message = e.Message();
    } catch (const EIdLineTooLong& e) {
        out.error = "EIdLineTooLong";
        out.message = e.Message();
    } catch (const EIdCancelled& e) {
        out.error = "EIdCancelled";
        out.message = e.Message();
    } catch (const Exception& e) {
        // Handlers are tried in order, so the general class has to stay last; placed higher it
        // would take the errors derived from it, and their own names would be lost.
        out.error = "Exception";
        out.message = e.Message();
    }
    // The state is read before Disconnect, so it tells whether the client had already closed the
    // socket on its own. The Disconnect that follows leaves the client ready for another Connect,
    // which the tests that run several exchanges on one client rely on.
    out.connectedAfter = client.Connected();
    client.Disconnect();
    return out;
}

Outcome Exchange(const LineServer& server, const Options& options = {},
                 const std::string& host = "127.0.0.1") {
    // Each call builds its own client, so nothing can carry over from one table case to the next.
    // Tests that look at a client's defaults or at its reuse set one up themselves and call the
    // other overload.
    TIdTCPClient client;
    client.Host = host;
    client.Port = server.port();
    client.ReadTimeout = options.readTimeout;
    client.LineTimeout = options.lineTimeout;
    client.MaxLineLength = options.maxLine;
    client.RecvBufferSize = options.recvSize;
    return Exchange(client);
}

std::string Printable(const std::string& s) {
    std::string out;
    // The loop variable is unsigned because a byte from 0x80 up would be negative in a signed
    // char, and its shifted value would index before the start of the digit string.
    for (unsigned char c : s) {
        // Bytes outside 32 to 126 become \x and two hex digits: a CR, 0x0d, has the high half 0
        // and the low half 13, which gives \x0d. This makes the line break inside an error message
        // visible when a comparison fails.
        if (c >= 32 && c < 127)
            out += char(c);
        else
            out += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
    }
    // The cut counts characters after escaping, so a byte written as \x0d uses four of the 200. A
    // comparison of two Printable texts looks no further than that, which is enough for the short
    // messages compared here.
    return out.size() > 200 ? out.substr(0, 200) + "..." : out;
}

// Open descriptors of this process, to see that a failed Connect leaves none behind.
int OpenDescriptors() {
    // The count includes the entries . and .. and the descriptor that opendir itself holds during
    // the scan. That surplus is the same on each call, so the number has a meaning only when
    // compared with another count.
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d))
            ++n;
        ::closedir(d);
    }
    return n;
}

// A port on 127.0.0.1 where nothing listens, held so that nothing else takes it.
class RefusingPort {
public:
    RefusingPort() {
        // The socket is bound but listen is not called, so the kernel answers a connect to this
        // port with a reset, which the client sees as ECONNREFUSED.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed structure leaves sin_port at 0, which asks the kernel to choose a free port.
        // The getsockname call below then writes the chosen port into the same structure.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~RefusingPort() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    // Stays 0 when the socket, the bind or the name lookup fails; the test checks for that before
    // it connects.
    int port_ = 0;
};

// --- Lines the server sends -------------------------------------------------

struct LineCase {
    const char* name;
    LS::Script script;
    std::string expected;
    std::size_t recvSize = 1024;
};

TEST(TcpClientLine, ReturnsTheFirstLineWithoutItsEnding) {
    // With its CR LF this makes 5002 bytes, so a 1024-byte buffer needs at least five receives
    // (four hold 4096), and the 7-byte buffer needs more than seven hundred.
    const std::string big(5000, 'x');
    const std::string edge(1023, 'e'); // the LF is the last byte of the first receive
    // Just one CR before the LF belongs to the ending, so two CRs leave one in the line. The NUL
    // case passes explicit lengths, 11 bytes sent and 10 expected, because a string built from the
    // bare literal would stop at the NUL. With edge and one more e, 1024 bytes fill the buffer and
    // the LF has to come in a later receive.
    const LineCase cases[] = {
        {"good line", LS::Reply("<HL7XML><REF_I12/></HL7XML>\n"), "<HL7XML><REF_I12/></HL7XML>"},
        {"CR LF", LS::Reply("<a/>\r\n"), "<a/>"},
        {"two CRs keep one", LS::Reply("<a/>\r\r\n"), "<a/>\r"},
        {"CR inside stays", LS::Reply("a\rb\n"), "a\rb"},
        {"further lines ignored", LS::Reply("first\nsecond\nthird\n"), "first"},
        {"begins with LF", LS::Reply("\n<a/>\n"), ""},
        {"only CR LF", LS::Reply("\r\n"), ""},
        {"NUL kept", LS::Reply(std::string("<a>x\0y</a>\n", 11)), std::string("<a>x\0y</a>", 10)},
        {"bytes after the LF then close", LS::Reply("<a/>\nrest without end"), "<a/>"},
        {"line then silence", {LS::Send("<a/>\n"), LS::Silent(5000)}, "<a/>"},
        {"line in pieces, CR and LF apart",
         {LS::Send("<HL7"), LS::Wait(20), LS::Send("XML/>\r"), LS::Wait(20), LS::Send("\nnext\n")},
         "<HL7XML/>"},
        {"many receives", LS::Reply(big + "\r\n"), big},
        {"LF ends a receive", LS::Reply(edge + "\nmore\n"), edge},
        {"LF starts a receive", LS::Reply(edge + "e\nmore\n"), edge + "e"},
        {"one byte per receive", LS::Reply("ab\r\r\ncd\n"), "ab\r", 1},
        {"odd receive size", LS::Reply(big + "\n" + big), big, 7},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        LineServer server(0, c.script);
        ASSERT_TRUE(server.ok()) << server.error();
        Options options;
        options.recvSize = c.recvSize;
        const Outcome out = Exchange(server, options);
        EXPECT_EQ(out.error, "") << out.message;
        // The comparison sits inside EXPECT_TRUE so that a mismatch in a 5000-byte line prints two
        // sizes and shortened texts instead of both strings in full.
        EXPECT_TRUE(out.line == c.expected)
            << "got " << out.line.size() << " bytes: " << Printable(out.line) << "\nwanted "
            << c.expected.size() << " bytes: " << Printable(c.expected);
        EXPECT_TRUE(server.WaitFinished(1, 2s));
        EXPECT_EQ(server.connections(), 1);
    }
}

// The line as the server sent it before its LF is the line and, when it ended
// in CR LF, that CR: what a saved message holds.
TEST(TcpClientLine, TellsWhetherTheLineEndedInCrLf) {
    // The flag describes the first line alone: in the case with LF, CR, LF the line ends at the
    // bare LF, and the CR after it belongs to the next line, so the answer is false.
    const std::pair<std::string, bool> cases[] = {
        {"<a/>\n", false}, {"<a/>\r\n", true},    {"<a/>\r\r\n", true},
        {"a\rb\n", false}, {"<a/>\n\r\n", false}, {"\r\n", true},
    };
    TIdTCPClient client;
    // With one byte per receive the CR and its LF arrive in separate receives, so the client has
    // to recognise the ending across two of them.
    client.RecvBufferSize = 1;
    for (const auto& [bytes, endedInCr] : cases) {
        SCOPED_TRACE(Printable(bytes));
        LineServer server(0, LS::Reply(bytes));
        ASSERT_TRUE(server.ok()) << server.error();
        client.Port = server.port();
        const Outcome out = Exchange(client);
        EXPECT_EQ(out.error, "") << out.message;
        EXPECT_EQ(out.received.EndedInCr(), endedInCr);
        EXPECT_FALSE(out.received.closedInLine);
        // sent keeps the CR that Line() drops: for an <a/> followed by CR CR LF it holds both CRs,
        // while the line itself keeps one.
        EXPECT_EQ(out.received.sent, bytes.substr(0, bytes.find('\n')));
    }
    // A server that closes inside its line sent no line, whatever its last
    // byte: its bytes come marked, and no CR is taken for a line's end.
    LineServer closes(0, LS::Reply("<a/>\r"));
    ASSERT_TRUE(closes.ok()) << closes.error();
    client.Port = closes.port();
    const Outcome out = Exchange(client);
    EXPECT_EQ(out.error, "") << out.message;
    EXPECT_TRUE(out.received.closedInLine);
    EXPECT_EQ(out.received.sent, "<a/>\r");
    EXPECT_FALSE(out.received.EndedInCr());
    // The five bytes received stay available in sent, but they are not passed off as a line:
    // Line() is empty and the read reports no error.
    EXPECT_EQ(out.line, "");
}

// --- Ways a read can end without a line ------------------------------------

struct EndCase {
    const char* name;
    LS::Script script;
    Options options;
    std::string error;
    std::string message;
    // The Winsock number and the errno behind it; cases that end in another kind of error leave
    // both at 0.
    int number = 0;
    int systemError = 0;
};

TEST(TcpClientEnd, ClosesResetsSilenceAndBounds) {
    Options shortWait;
    // Far shorter than the 5 seconds for which the silent scripts hold the connection open, so the
    // client's bound ends the read and not the server's close.
    shortWait.readTimeout = 150ms;
    Options small;
    small.maxLine = 100;
    Options oneMiB;
    oneMiB.maxLine = std::size_t{1} << 20;
    Options oddBound;
    // One byte over 1 MiB, 1048577, so the message cannot state the bound in whole MiB and has to
    // give it in bytes.
    oddBound.maxLine = (std::size_t{1} << 20) + 1;
    Options oneByte;
    oneByte.maxLine = 1;
    Options shortLine;
    // The trickle leaves gaps of 50 ms, well under these 150 ms, so the silence bound does not
    // fire and the 400 ms for the whole line end the read after about eight bytes.
    shortLine.readTimeout = 150ms;
    shortLine.lineTimeout = 400ms;
    const std::string reset = "Socket Error # 10054\r\nConnection reset by peer.";
    // A byte every 50 ms for 5 s, never a line feed: never silent for 150 ms, so
    // only the bound on the whole line ends the read.
    LS::Script trickle;
    for (int i = 0; i < 100; ++i) {
        trickle.push_back(LS::Send(i == 0 ? "<" : "x"));
        trickle.push_back(LS::Wait(50));
    }

    // The bound cases send one byte more than is allowed. Most of them then stay silent without an
    // LF, so the error has to come from the length alone; with the LF in the same piece, 101 bytes
    // against a bound of 100 still fail. The message gives whole MiB where the bound is a multiple
    // of it, otherwise bytes, with the singular for 1.
    const EndCase cases[] = {
        {"accept and close",
         {LS::Close()},
         {},
         "EIdConnClosedGracefully",
         "Connection Closed Gracefully."},
        {"reset before any byte", {LS::Reset()}, {}, "EIdSocketError", reset, 10054, ECONNRESET},
        {"reset after part of a line",
         {LS::Send("<HL7XML>"), LS::Wait(50), LS::Reset()},
         {},
         "EIdSocketError",
         reset,
         10054,
         ECONNRESET},
        {"silence", {LS::Silent(5000)}, shortWait, "EIdReadTimeout", "Read timed out."},
        {"silence after part of a line",
         {LS::Send("<HL7XML>"), LS::Silent(5000)},
         shortWait,
         "EIdReadTimeout",
         "Read timed out."},
        {"a trickle that outlasts the line bound", trickle, shortLine, "EIdReadTimeout",
         "Read timed out."},
        {"past a small bound",
         {LS::Send(std::string(101, 'x')), LS::Silent(5000)},
         small,
         "EIdLineTooLong",
         "The server's line is longer than 100 bytes."},
        {"past the bound with its LF in the same piece", LS::Reply(std::string(101, 'x') + "\n"),
         small, "EIdLineTooLong", "The server's line is longer than 100 bytes."},
        {"past a bound of one byte", LS::Reply("ab\n"), oneByte, "EIdLineTooLong",
         "The server's line is longer than 1 byte."},
        {"past a bound of 1 MiB",
         {LS::Send(std::string((1 << 20) + 1, 'x')), LS::Silent(5000)},
         oneMiB,
         "EIdLineTooLong",
         "The server's line is longer than 1 MiB."},
        {"past a bound that is not whole MiB",
         {LS::Send(std::string((1 << 20) + 2, 'x')), LS::Silent(5000)},
         oddBound,
         "EIdLineTooLong",
         "The server's line is longer than 1048577 bytes."},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        LineServer server(0, c.script);
        ASSERT_TRUE(server.ok()) << server.error();
        const Outcome out = Exchange(server, c.options);
        EXPECT_EQ(out.error, c.error) << Printable(out.line);
        // Both sides go through Printable so that a wrong or absent CR LF between the number and
        // the text shows up in the failure output.
        EXPECT_EQ(Printable(out.message), Printable(c.message));
        EXPECT_EQ(out.number, c.number);
        EXPECT_EQ(out.systemError, c.systemError);
        EXPECT_FALSE(out.connectedAfter) << "the read should have closed the socket";
        // A silent server sees the client go away, so its script ends at once.
        EXPECT_TRUE(server.WaitFinished(1, 1s));
    }
}

TEST(TcpClientEnd, DefaultBoundIs64MiB) {
    // One byte over 64 MiB with no LF, then silence, so that neither a line end nor a close can
    // finish the read before the bound does.
    LineServer server(0,
                      {LS::Send(std::string((std::size_t{64} << 20) + 1, 'x')), LS::Silent(20000)});
    ASSERT_TRUE(server.ok()) << server.error();
    // The client is set up here and not through Options, whose maxLine would overwrite the default
    // bound under test.
    TIdTCPClient client;
    client.Port = server.port();
    client.ReadTimeout = 5s;
    const Outcome out = Exchange(client);
    EXPECT_EQ(out.error, "EIdLineTooLong");
    EXPECT_EQ(out.message, "The server's line is longer than 64 MiB.");
}

TEST(TcpClientEnd, LineAtTheBoundIsReturned) {
    // Exactly 100 bytes stand before the LF, so the bound of 100 covers the line without its LF;
    // one byte more is an error, as the table above shows.
    LineServer server(0, LS::Reply(std::string(100, 'x') + "\n"));
    ASSERT_TRUE(server.ok()) << server.error();
    Options small;
    small.maxLine = 100;
    const Outcome out = Exchange(server, small);
    EXPECT_EQ(out.error, "") << out.message;
    EXPECT_EQ(out.line, std::string(100, 'x'));
}

// A line in pieces whose gaps stay under the silence bound arrives, as long as
// the whole line comes within the line bound.
TEST(TcpClientEnd, SlowServerThatKeepsSendingIsNotTimedOut) {
    // The three gaps of 60 ms add up to 180 ms, more than the silence bound of 150 ms. The line
    // arrives only if that bound starts again with each piece received.
    LineServer server(0, LS::Script{LS::Send("<a"), LS::Wait(60), LS::Send(">"), LS::Wait(60),
                                    LS::Send("x"), LS::Wait(60), LS::Send("</a>\n")});
    ASSERT_TRUE(server.ok()) << server.error();
    Options wait;
    wait.readTimeout = 150ms;
    wait.lineTimeout = 2s;
    const Outcome out = Exchange(server, wait);
    EXPECT_EQ(out.error, "") << out.message;
    EXPECT_EQ(out.line, "<a>x</a>");
}

TEST(TcpClientEnd, PartOfALineThenCloseGivesTheEmptyLine) {
    LineServer server(0, LS::Reply("<HL7XML>"));
    ASSERT_TRUE(server.ok()) << server.error();
    TIdTCPClient client;
    client.Port = server.port();
    client.ReadTimeout = 2s;
    client.Connect();
    // The starting text differs from the expected empty line, so the comparison below proves that
    // ReadLn returned and assigned something.
    std::string line = "not read";
    EXPECT_NO_THROW(line = client.ReadLn());
    EXPECT_EQ(line, "");
    // An empty string is also what a server's empty line gives; ClosedGracefully is what tells the
    // two apart for a caller of ReadLn.
    EXPECT_TRUE(client.ClosedGracefully());
    EXPECT_FALSE(client.Connected());
    // The begun line is never completed by a later read.
    EXPECT_THROW(client.ReadLn(), EIdConnClosedGracefully);
    client.Disconnect();
}

// Signals arriving while the client waits must neither end the read early nor
// stretch the wait bound.
TEST(TcpClientEnd, SignalsDuringTheReadAreSurvived) {
    struct sigaction handler {};
    // The handler has nothing to do but must exist: the default action of SIGUSR1 ends the
    // process, and an ignored signal would not interrupt a blocking call.
    handler.sa_handler = [](int) {};
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = 0; // no SA_RESTART: every blocking call sees EINTR
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &handler, &previous), 0);

    Options shortWait;
    shortWait.readTimeout = 150ms;
    const struct {
        const char* name;
        LS::Script script;
        std::string error;
        std::string line;
    } cases[] = {
        {"line in pieces", {LS::Send("<a"), LS::Wait(80), LS::Send("/>\n")}, "", "<a/>"},
        {"silence", {LS::Silent(3000)}, "EIdReadTimeout", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LineServer server(0, c.script);
        ASSERT_TRUE(server.ok()) << server.error();
        std::atomic<bool> done{false};
        // Taken on the test's own thread, which runs the exchange. Signals aimed at this thread
        // are sure to interrupt the client, while one sent to the process could be delivered to
        // another thread.
        const pthread_t reader = ::pthread_self();
        std::thread signaller([&] {
            while (!done) {
                ::pthread_kill(reader, SIGUSR1);
                // A signal about every 2 ms reaches the client some dozens of times within its 150
                // ms bound, so a wait that began again after each signal would not come to its
                // end.
                std::this_thread::sleep_for(2ms);
            }
        });
        const auto start = std::chrono::steady_clock::now();
        const Outcome out = Exchange(server, shortWait);
        const auto took = std::chrono::steady_clock::now() - start;
        // The flag goes up only after the exchange has returned, and the join comes before the old
        // handler is put back; a signal sent after that would meet the previous action.
        done = true;
        signaller.join();
        EXPECT_EQ(out.error, c.error) << Printable(out.message);
        EXPECT_EQ(out.line, c.line);
        // The limit lies between the 150 ms bound and the 3 seconds of the silent script, so a
        // read that lasted until the server closed would fail here.
        EXPECT_LT(took, 2s) << "the wait bound was restarted by the signals";
    }
    ::sigaction(SIGUSR1, &previous, nullptr);
}

// --- Connections -----------------------------------------------------------

TEST(TcpClientConnect, TwoConnectionsInARowShareNothing) {
    // Each first script leaves something that could spill over: bytes received behind a finished
    // line, or a line begun and not ended. The second exchange must return exactly "second",
    // without a prefix.
    const struct {
        const char* name;
        LS::Script first;
        std::string firstLine;
    } cases[] = {
        {"bytes after the first line", LS::Reply("first\nleft over"), "first"},
        {"a begun line", LS::Reply("<HL7XML>"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The list holds one script per connection, used in the order in which the connections
        // arrive.
        LineServer server(0, std::vector<LS::Script>{c.first, LS::Reply("second\n")});
        ASSERT_TRUE(server.ok()) << server.error();
        TIdTCPClient client;
        client.Port = server.port();
        client.ReadTimeout = 2s;
        const Outcome first = Exchange(client);
        const Outcome second = Exchange(client);
        EXPECT_EQ(first.error, "") << first.message;
        EXPECT_EQ(first.line, c.firstLine);
        EXPECT_EQ(second.error, "") << second.message;
        EXPECT_EQ(second.line, "second");
        EXPECT_TRUE(server.WaitFinished(2, 2s));
        EXPECT_EQ(server.connections(), 2);
    }
}

TEST(TcpClientConnect, SendsNothingAndClosesOnDisconnect) {
    LineServer server(0, {LS::Send("<a/>\n"), LS::Silent(5000)});
    ASSERT_TRUE(server.ok()) << server.error();
    TIdTCPClient client;
    client.Port = server.port();
    client.ReadTimeout = 2s;
    client.Connect();
    EXPECT_TRUE(client.Connected());
    EXPECT_EQ(client.ReadLn(), "<a/>");
    // A completed line leaves the connection open; it is the caller's Disconnect that closes it. A
    // read that ends in an error closes the socket by itself.
    EXPECT_TRUE(client.Connected());
    client.Disconnect();
    EXPECT_FALSE(client.Connected());
    client.Disconnect(); // already closed: nothing happens
    // The silent server ends its script only when it sees the client's side close.
    EXPECT_TRUE(server.WaitFinished(1, 1s));
    EXPECT_EQ(Printable(server.received()), "");
}

TEST(TcpClientConnect, SecondConnectWhileOpenFails) {
    LineServer server(0, LS::Reply("<a/>\n"));
    ASSERT_TRUE(server.ok()) << server.error();
    TIdTCPClient client;
    client.Port = server.port();
    client.ReadTimeout = 2s;
    client.Connect();
    try {
        client.Connect();
        // Reached only when the second Connect returns normally; without it the test would pass
        // although no error was raised.
        ADD_FAILURE() << "no error";
    } catch (const EIdAlreadyConnected& e) {
        EXPECT_EQ(e.Message(), "Already connected.");
    }
    // The open connection is untouched.
    EXPECT_EQ(client.ReadLn(), "<a/>");
    EXPECT_EQ(server.connections(), 1);
}

// An attached socket pair reads like a connection: what an earlier exchange left
// is gone, the socket is the client's and is closed with the read, and an
// attach while open is refused without taking the descriptor.
TEST(TcpClientConnect, AttachedSocketPairReadsLikeAConnection) {
    LineServer server(0, LS::Reply("first\nleft over\n"));
    ASSERT_TRUE(server.ok()) << server.error();
    TIdTCPClient client;
    client.Port = server.port();
    client.ReadTimeout = 2s;
    // The server's second line may already have been received behind the first, so the attached
    // socket below would return "left over" if Attach kept old bytes.
    EXPECT_EQ(Exchange(client).line, "first");

    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // The six bytes go into the socket's buffer without a reader. They stay readable after this
    // end is closed, so the client first gets the line and then the end of the stream.
    ASSERT_EQ(::send(pair[0], "<a/>\r\n", 6, 0), 6);
    ::close(pair[0]);
    client.Attach(pair[1]);
    int other[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, other), 0);
    EXPECT_THROW(client.Attach(other[1]), EIdAlreadyConnected);
    // F_GETFD gives the descriptor's flags while it is open, here the one set by SOCK_CLOEXEC, and
    // -1 once it is closed. The refused descriptor still belongs to the caller, which closes it
    // below.
    EXPECT_EQ(::fcntl(other[1], F_GETFD), FD_CLOEXEC) << "a refused descriptor stays open";
    ::close(other[0]);
    ::close(other[1]);

    EXPECT_EQ(client.ReadLn(), "<a/>");
    EXPECT_THROW(client.ReadLn(), EIdConnClosedGracefully);
    EXPECT_FALSE(client.Connected());
    // The number must be checked before anything else opens a descriptor, because the kernel gives
    // out the lowest free number and would make a closed one look open again.
    EXPECT_EQ(::fcntl(pair[1], F_GETFD), -1) << "the read should have closed the socket";
}

// The receipt reserves room for the longest line; a short line must not keep it.
TEST(TcpClientConnect, ShortLineComesInStorageOfItsOwnSize) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const std::string sent = std::string(2000, 'x') + "\n";
    ASSERT_EQ(::send(pair[0], sent.data(), sent.size(), 0), static_cast<ssize_t>(sent.size()));
    ::close(pair[0]);
    TIdTCPClient client;
    client.Attach(pair[1]);
    const std::string line = client.ReadLn();
    EXPECT_EQ(line, std::string(2000, 'x'));
    // The limit of 64 KiB is loose on purpose, as a string may hold more room than its 2000
    // characters need; it still catches a returned line that keeps storage of the size of the 64
    // MiB bound.
    EXPECT_LT(line.capacity(), std::size_t{64} << 10);
}

TEST(TcpClientConnect, RefusedPortAndNoLeakOnFailure) {
    RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    TIdTCPClient client;
    client.Port = refusing.port();
    // Counted after the refusing socket was opened, so that descriptor is in both counts and a
    // difference can come only from the exchange.
    const int before = OpenDescriptors();
    const Outcome out = Exchange(client);
    EXPECT_EQ(out.error, "EIdSocketError");
    EXPECT_EQ(out.number, 10061);
    EXPECT_EQ(out.systemError, ECONNREFUSED) << "the errno behind the number is kept";
    EXPECT_EQ(Printable(out.message), Printable("Socket Error # 10061\r\nConnection refused."));
    EXPECT_FALSE(out.connectedAfter);
    EXPECT_EQ(OpenDescriptors(), before);
}

// A host that never answers (its accept queue full, so its SYNs are dropped)
// ends at the connect bound with the system's own time-out, not after the
// kernel's two minutes of retries; the bound is the silence bound by default.
TEST(TcpClientConnect, UnansweredConnectEndsAtItsBound) {
    // A fresh temporary client is asked in each check, so these are the untouched defaults.
    EXPECT_EQ(TIdTCPClient().ConnectTimeout, 30s);
    EXPECT_EQ(TIdTCPClient().ConnectTimeout, TIdTCPClient().ReadTimeout);
    FullBacklog host;
    // The test needs a host that drops connection requests; where that state cannot be set up it
    // is skipped, since its result would say nothing about the client.
    if (!host.ok())
        GTEST_SKIP() << host.error();
    TIdTCPClient client;
    client.Port = host.port();
    client.ConnectTimeout = 300ms;
    const int before = OpenDescriptors();
    const auto start = std::chrono::steady_clock::now();
    const Outcome out = Exchange(client);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(out.error, "EIdSocketError");
    EXPECT_EQ(out.number, 10060);
    EXPECT_EQ(out.systemError, ETIMEDOUT);
    EXPECT_EQ(Printable(out.message), Printable("Socket Error # 10060\r\nConnection timed out."));
    EXPECT_FALSE(out.connectedAfter);
    EXPECT_EQ(OpenDescriptors(), before);
    // The lower limit shows that the bound itself ended the connect and not some quick failure.
    // The upper one is generous for a slow machine, yet far below the kernel's own retry time.
    EXPECT_GE(took, 300ms) << "ended before its bound";
    EXPECT_LT(took, 10s) << "the bound did not end the connect";
}

// ReceiveLine is the whole exchange: the host it is given, the line, and the
// connection closed whether the line came or not.
TEST(TcpClientConnect, ReceiveLineClosesTheConnectionInEveryCase) {
    const struct {
        const char* name;
        LS::Script script;
        std::string line;  // when it completes
        std::string error; // the message otherwise
    } cases[] = {
        {"line", {LS::Send("<a/>\nmore\n"), LS::Silent(5000)}, "<a/>", ""},
        {"closed", {LS::Close()}, "", "Connection Closed Gracefully."},
        {"silent", {LS::Silent(5000)}, "", "Read timed out."},
        {"too long",
         {LS::Send(std::string(100, 'x')), LS::Silent(5000)},
         "",
         "The server's line is longer than 64 bytes."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LineServer server(0, c.script);
        ASSERT_TRUE(server.ok()) << server.error();
        TIdTCPClient client;
        client.Port = server.port();
        client.ReadTimeout = 200ms;
        // Lower than the 100 bytes of the last case and well above the four of the first, so one
        // client setup serves the whole table.
        client.MaxLineLength = 64;
        std::string line, error;
        try {
            // ReceiveLine returns a temporary, so its text is taken into a string within the same
            // statement. On an error the assignment does not happen and line stays empty, as the
            // table expects.
            line = client.ReceiveLine("localhost").Line();
        } catch (const Exception& e) {
            error = e.Message();
        }
        // ReceiveLine stores its argument in the client's Host, and it does so in the failing
        // cases as well.
        EXPECT_EQ(client.Host, "localhost");
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(client.Connected());
        // The silent steps end only when they see the client's side close.
        EXPECT_TRUE(server.WaitFinished(1, 2s));
        EXPECT_EQ(server.connections(), 1);
    }
}

// A cancel signal raised from another thread ends the exchange at whatever it
// waits on: the host lookup, the connect, the server's data. The connection is
// closed and the wait ends at once, far inside every bound.
TEST(TcpClientCancel, RaisingTheSignalEndsEveryWait) {
    enum class Stage { Lookup, Connect, Read };
    for (const Stage stage : {Stage::Lookup, Stage::Connect, Stage::Read}) {
        SCOPED_TRACE(static_cast<int>(stage));
        LineServer silent(0, {LS::Silent(20000)});
        ASSERT_TRUE(silent.ok()) << silent.error();
        // Declared outside the branch so that the full backlog lives until the worker has been
        // joined; it is created only for the connect stage.
        std::unique_ptr<FullBacklog> unanswered;
        TIdTCPClient client;
        client.Port = silent.port();
        client.ConnectTimeout = 20s;
        client.ReadTimeout = 20s;
        std::string host = "127.0.0.1";
        // The lookup hangs until released; it may outlive the exchange, so it
        // holds its own gate.
        auto release = std::make_shared<std::atomic<bool>>(false);
        if (stage == Stage::Lookup) {
            host = "slow.example";
            client.Resolver = [release](const std::string&, std::uint32_t& address) {
                // The gate is polled every 10 ms, at most 2000 times, so a lookup that is not
                // released still ends after about 20 seconds.
                for (int i = 0; i < 2000 && !release->load(); ++i)
                    std::this_thread::sleep_for(10ms);
                address = htonl(INADDR_LOOPBACK);
                return 0;
            };
        } else if (stage == Stage::Connect) {
            unanswered = std::make_unique<FullBacklog>();
            if (!unanswered->ok())
                GTEST_SKIP() << unanswered->error();
            // Replaces the silent server's port, so in this stage that server must count no
            // connection at all.
            client.Port = unanswered->port();
        }
        TCancelSignal cancel;
        std::string error;
        std::chrono::steady_clock::time_point ended;
        // The worker writes error and ended, and the test reads them after the join, so they need
        // no lock. The time is taken inside the worker as soon as the exchange ends, which keeps
        // the join out of the measurement.
        std::thread worker([&] {
            try {
                client.ReceiveLine(host, &cancel);
            } catch (const EIdCancelled& e) {
                error = "cancelled: " + e.Message();
            } catch (const Exception& e) {
                error = e.Message();
            }
            ended = std::chrono::steady_clock::now();
        });
        // Gives the worker time to reach the wait under test. The bounds are 20 seconds, so the
        // exchange is still waiting when the signal is raised.
        std::this_thread::sleep_for(300ms);
        const auto raised = std::chrono::steady_clock::now();
        cancel.Raise();
        worker.join();
        // Released only after the join: an earlier release would let the lookup answer, and the
        // exchange could end its wait without the signal.
        release->store(true);
        EXPECT_EQ(error, "cancelled: The exchange was cancelled.");
        EXPECT_LT(ended - raised, 1s);
        EXPECT_FALSE(client.Connected());
        // Only in the read stage does the client get as far as the silent server; a lookup that is
        // cancelled must not go on to connect.
        EXPECT_EQ(silent.connections(), stage == Stage::Read ? 1 : 0);
        if (stage == Stage::Read) {
            EXPECT_TRUE(silent.WaitFinished(1, 2s)) << "the server did not see the close";
        }
    }
}

// A signal raised before the exchange starts ends it before it connects; the
// client takes the next exchange without a signal as usual.
TEST(TcpClientCancel, RaisedBeforehandNothingConnects) {
    LineServer server(0, LS::Reply("<a/>\n"));
    ASSERT_TRUE(server.ok()) << server.error();
    TIdTCPClient client;
    client.Port = server.port();
    TCancelSignal cancel;
    cancel.Raise();
    cancel.Raise(); // twice is once
    EXPECT_TRUE(cancel.Raised());
    EXPECT_THROW(client.ReceiveLine("127.0.0.1", &cancel), EIdCancelled);
    EXPECT_EQ(server.connections(), 0);
    // The server's single reply is still unused because the cancelled exchange made no connection,
    // so this one receives it.
    EXPECT_EQ(client.ReceiveLine("127.0.0.1").Line(), "<a/>");
}

// A server whose data never runs dry never lets the read wait (here: one byte
// per receive of a long line); the signal still ends the read between pieces.
TEST(TcpClientCancel, EndsAReadThatNeverWaits) {
    // 8 MiB at one byte per receive takes over eight million calls, so the read is still busy when
    // the signal comes. The text has no LF and stays under the 64 MiB bound; if it ran out first,
    // the close would give an empty line without an error, and the message check below would fail.
    LineServer server(0, {LS::Send(std::string(std::size_t{8} << 20, 'x'))});
    ASSERT_TRUE(server.ok()) << server.error();
    TIdTCPClient client;
    client.Port = server.port();
    client.RecvBufferSize = 1;
    TCancelSignal cancel;
    std::string error;
    std::chrono::steady_clock::time_point ended;
    std::thread worker([&] {
        try {
            client.ReceiveLine("127.0.0.1", &cancel);
        } catch (const Exception& e) {
            error = e.Message();
        }
        ended = std::chrono::steady_clock::now();
    });
    std::this_thread::sleep_for(200ms);
    const auto raised = std::chrono::steady_clock::now();
    cancel.Raise();
    worker.join();
    EXPECT_EQ(error, "The exchange was cancelled.");
    EXPECT_LT(ended - raised, 1s);
    EXPECT_FALSE(client.Connected());
}

// --- Host rules ------------------------------------------------------------

// A resolver that records what it was asked and answers as told.
struct FakeResolver {
    std::vector<std::string> asked;
    // The code returned to the client: 0 for success, otherwise one of the EAI_ values. The
    // address, in network byte order, is written in both cases.
    int result = 0;
    std::uint32_t address = htonl(INADDR_LOOPBACK);
    TIdTCPClient::HostResolver Hook() {
        // The hook keeps a pointer to this object, so the resolver must outlive the client's use
        // of it; the tests declare it before the client, which is therefore destroyed first.
        return [this](const std::string& host, std::uint32_t& out) {
            asked.push_back(host);
            out = address;
            return result;
        };
    }
};

TEST(TcpClientHost, WhichTextsGoToTheResolver) {
    const struct {
        std::string host;
        const char* serverAddress;
        bool resolved; // handed to the resolver, whole
    } cases[] = {
        {"localhost", "127.0.0.1", false}, {"LocalHost", "127.0.0.1", false},
        {"LOCALHOST", "127.0.0.1", false}, {"127.0.0.1", "127.0.0.1", false},
        {"127.0.0.2", "127.0.0.2", false}, {"127.000.0.001", "127.0.0.1", false},
        {"256.1.1.1", "127.0.0.1", true},  {"1.2.3", "127.0.0.1", true},
        {"1.2.3.4.5", "127.0.0.1", true},  {"127.0.0.1:80", "127.0.0.1", true},
        {"127.0.0.1.", "127.0.0.1", true}, {" 127.0.0.1", "127.0.0.1", true},
        {"127.0.0.-1", "127.0.0.1", true}, {"0x7f.0.0.1", "127.0.0.1", true},
        {"", "127.0.0.1", true},           {"localhost.", "127.0.0.1", true},
        {"localhostx", "127.0.0.1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("host \"" + c.host + "\"");
        LineServer server(0, LS::Reply("<a/>\n"), c.serverAddress);
        ASSERT_TRUE(server.ok()) << server.error();
        FakeResolver resolver;
        TIdTCPClient client;
        client.Host = c.host;
        client.Port = server.port();
        client.ReadTimeout = 2s;
        client.Resolver = resolver.Hook();
        const Outcome out = Exchange(client);
        EXPECT_EQ(out.error, "") << Printable(out.message);
        EXPECT_EQ(out.line, "<a/>");
        if (c.resolved) {
            // Comparing the whole list checks two things at once: the resolver was asked a single
            // time, and it got the text as it was written, even when that is empty.
            EXPECT_EQ(resolver.asked, std::vector<std::string>{c.host});
        } else {
            EXPECT_TRUE(resolver.asked.empty());
        }
        EXPECT_EQ(server.connections(), 1);
    }
}

TEST(TcpClientHost, UnspecifiedAddressIsRefusedBeforeConnecting) {
    LineServer server(0, LS::Reply("<a/>\n"));
    ASSERT_TRUE(server.ok()) << server.error();
    for (const char* host : {"0.0.0.0", "0.00.000.0"}) {
        SCOPED_TRACE(host);
        TIdTCPClient client;
        client.Host = host;
        client.Port = server.port();
        const int before = OpenDescriptors();
        const Outcome out = Exchange(client);
        EXPECT_EQ(out.error, "EIdSocketError");
        EXPECT_EQ(out.number, 10049);
        EXPECT_EQ(Printable(out.message),
                  Printable("Socket Error # 10049\r\nCannot assign requested address."));
        EXPECT_EQ(OpenDescriptors(), before);
    }
    EXPECT_EQ(server.connections(), 0);
}

TEST(TcpClientHost, ResolverFailuresCarryTheResolverNumber) {
    const struct {
        // The resolver's own code and the number the client must report for it. EAI_MEMORY shares
        // 11003 with EAI_FAIL.
        int gai;
        int number;
    } cases[] = {
        {EAI_NONAME, 11001}, {EAI_AGAIN, 11002},  {EAI_FAIL, 11003},
        {EAI_NODATA, 11004}, {EAI_MEMORY, 11003},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        FakeResolver resolver;
        resolver.result = c.gai;
        TIdTCPClient client;
        client.Host = "no.such.host";
        // No port is set because the lookup fails before one is needed.
        client.Resolver = resolver.Hook();
        const int before = OpenDescriptors();
        const Outcome out = Exchange(client);
        EXPECT_EQ(out.error, "EIdSocketError");
        EXPECT_EQ(out.number, c.number);
        EXPECT_EQ(out.systemError, 0) << "a resolver code is not an errno";
        // No text for a resolver number: the message ends with the line break.
        EXPECT_EQ(Printable(out.message),
                  Printable("Socket Error # " + std::to_string(c.number) + "\r\n"));
        EXPECT_EQ(OpenDescriptors(), before);
    }
}

// The system resolver, for texts the host rules hand to it. Where it answers
// with an address that is not loopback, the case is skipped: tests never
// connect anywhere but loopback.
class TcpClientSystemResolver : public ::testing::TestWithParam<const char*> {};

TEST_P(TcpClientSystemResolver, AnswersOrFailsWithAResolverNumber) {
    const std::string host = GetParam();
    std::uint32_t address = 0;
    // The system is asked first, outside the client, because its answer for such texts depends on
    // the machine; the result decides which of the outcomes below to expect.
    const int rc = TIdTCPClient::SystemResolve(host, address);
    if (rc == 0 && (ntohl(address) >> 24) != 127) {
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &address, text, sizeof text);
        GTEST_SKIP() << "\"" << host << "\" resolves to " << text << ", not loopback";
    }
    LineServer server(0, {LS::Reply("<a/>\n")});
    ASSERT_TRUE(server.ok()) << server.error();
    TIdTCPClient client;
    client.Host = host;
    client.Port = server.port();
    client.ReadTimeout = 2s;
    const Outcome out = Exchange(client);
    if (rc != 0) {
        EXPECT_EQ(out.error, "EIdSocketError");
        // Which of the four resolver numbers comes depends on the system's configuration, so only
        // the range is checked, and the message is built from the number that was reported.
        EXPECT_GE(out.number, 11001);
        EXPECT_LE(out.number, 11004);
        EXPECT_EQ(Printable(out.message),
                  Printable("Socket Error # " + std::to_string(out.number) + "\r\n"));
        EXPECT_EQ(server.connections(), 0);
    } else if (address == htonl(INADDR_LOOPBACK)) {
        EXPECT_EQ(out.error, "") << Printable(out.message);
        EXPECT_EQ(out.line, "<a/>");
        EXPECT_EQ(server.connections(), 1);
    } else {
        EXPECT_EQ(out.number, 10061) << "nothing listens on that loopback address";
        EXPECT_EQ(server.connections(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(TcpClientHost, TcpClientSystemResolver,
                         ::testing::Values("256.1.1.1", "1.2.3", "127.0.0.1:80", "", "127.1"));

// --- Error numbers and texts -----------------------------------------------

TEST(WinsockErrors, TextsOfTheNumbersUsersMeet) {
    const struct {
        int number;
        const char* text;
    } rows[] = {
        {10048, "Address already in use."},
        {10049, "Cannot assign requested address."},
        {10050, "Network is down."},
        {10051, "Network is unreachable."},
        {10053, "Software caused connection abort."},
        {10054, "Connection reset by peer."},
        {10055, "No buffer space available."},
        {10057, "Socket is not connected."},
        {10060, "Connection timed out."},
        {10061, "Connection refused."},
        {10064, "Host is down."},
        {10065, "No route to host."},
        // Numbers without a row.
        {0, ""},
        {10000, ""},
        {10003, ""},
        {10005, ""},
        {10067, ""},
        {11001, ""},
        {11004, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.number);
        // Compares the characters, not the pointers. For a number without a row the result must be
        // an empty string and not null, which the scan in the next test also needs when it builds
        // a std::string from it.
        EXPECT_STREQ(WinsockErrorText(row.number), row.text);
        // The message is the number, a CR LF and then the text, so for a number without a text it
        // ends at the line break.
        EXPECT_EQ(Printable(SocketErrorMessage(row.number)),
                  Printable("Socket Error # " + std::to_string(row.number) + "\r\n" + row.text));
    }
}

TEST(WinsockErrors, TheStandardTableHas38NumbersFrom10004To10066) {
    std::vector<int> numbers;
    // The scan reaches well past both ends of the table, so a stray row would change the count or
    // the first or last number. It also passes over 11001 to 11004, which must have no text.
    for (int n = 9000; n < 12000; ++n) {
        const std::string text = WinsockErrorText(n);
        if (text.empty())
            continue;
        numbers.push_back(n);
        EXPECT_EQ(text.back(), '.') << n;
    }
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.size(), 38u);
    EXPECT_EQ(numbers.front(), 10004);
    EXPECT_EQ(numbers.back(), 10066);
}

TEST(WinsockErrors, LinuxErrnoMapsToTheSameCondition) {
    const struct {
        int err;
        int number;
    } rows[] = {
        {ECONNREFUSED, 10061}, {ETIMEDOUT, 10060},     {ENETUNREACH, 10051}, {EHOSTUNREACH, 10065},
        {EHOSTDOWN, 10064},    {ENETDOWN, 10050},      {ECONNRESET, 10054},  {ECONNABORTED, 10053},
        {ENOBUFS, 10055},      {EADDRNOTAVAIL, 10049}, {EADDRINUSE, 10048},  {ENOTCONN, 10057},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::strerror(row.err));
        // A mapped number has to agree with the texts above: ECONNREFUSED gives 10061, whose text
        // is "Connection refused."
        EXPECT_EQ(WinsockErrorFromErrno(row.err), row.number);
    }
}

// --- The real port ---------------------------------------------------------

TEST(TcpClientPort21, ReceivesFromPort21) {
    std::string why;
    // Ports below 1024 usually need a privilege on Linux, and another service may hold this one,
    // so a port that cannot be had skips the test with the reason.
    if (!LineServer::CanBind(21, &why))
        GTEST_SKIP() << "port 21 cannot be bound here: " << why;
    LineServer server(21, LS::Reply("<HL7XML><REF_I12/></HL7XML>\r\n"));
    if (!server.ok())
        GTEST_SKIP() << "port 21 cannot be bound here: " << server.error();
    TIdTCPClient client; // the window's settings: port 21, 30 s and 64 MiB bounds
    client.Host = "localhost";
    // The port is checked but not set, so the exchange below runs on the client's default port and
    // shows that a new client needs only a host.
    EXPECT_EQ(client.Port, 21);
    const Outcome out = Exchange(client);
    EXPECT_EQ(out.error, "") << Printable(out.message);
    EXPECT_EQ(out.line, "<HL7XML><REF_I12/></HL7XML>");
    EXPECT_EQ(server.connections(), 1);
}

} // namespace
