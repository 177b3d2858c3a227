// SPDX-License-Identifier: Apache-2.0
// referral-server: the server side of the referral wire contract, for trying the
// client and for testing how a client copes with misbehaving servers. Each
// connection gets one line (the next message file, round-robin) and is closed.
// One thread, one poll loop: a handful of connections at once, none ever read.
#include "tools/message_file.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifndef REFERRAL_VERSION
// Used only when the build passes no version of its own, so --version still has something to
// print.
#define REFERRAL_VERSION "unknown"
#endif

namespace {

using Clock = std::chrono::steady_clock;

// The exit status table at the end of kHelp repeats these numbers for scripts, so a change here
// needs the same change there.
enum ExitCode {
    kExitStopped = 0, // ended by SIGINT or SIGTERM, or --help / --version
    kExitUsage = 1,   // bad command line
    kExitMessage = 2, // a message file was refused
    kExitListen = 3,  // the address and port could not be listened on
    kExitSystem = 4,  // any other failure of the system
};

// More connections than this wait in the listen backlog until a slot frees.
constexpr std::size_t kMaxConnections = 8;
// Upper bound for both --delay and --send-timeout. The help text and the message in ParseSeconds
// spell out 600 themselves and have to follow it.
constexpr double kMaxDelaySeconds = 600;

enum class Mode { Normal, Close, Reset, Partial };

// Gives the word used in the log lines. The switch has no default, so a compiler that checks enum
// switches can point at a mode added later; Normal leaves through the last return.
const char* ModeName(Mode mode) {
    switch (mode) {
    case Mode::Close:
        return "close";
    case Mode::Reset:
        return "reset";
    case Mode::Partial:
        return "partial";
    case Mode::Normal:
        break;
    }
    return "normal";
}

// The defaults hold for whatever the command line leaves out. ParseOptions has checked the values
// by the time it returns, so Listen and Server use them without checking again.
struct Options {
    std::string address = "127.0.0.1";
    int port = 21;
    Mode mode = Mode::Normal;
    bool crlf = false;
    double delaySeconds = 0;
    double sendTimeoutSeconds = 10;
    std::vector<std::string> files;
};

// The raw string needs its "help" delimiter: the setcap line in the text contains a closing
// parenthesis followed by a quote, which would end a plain raw string there.
const char kHelp[] = R"help(Usage: referral-server [OPTION]... FILE|FOLDER...

Demo server for the referral client. For each TCP connection it sends one line,
the next message of the given files (round-robin), followed by a line feed, then
closes the connection. It never reads from a connection.

A folder stands for its *.xml files (not hidden ones), in name order. A file
that spans several lines is sent as one line: it is parsed and written back
without formatting (white space between elements dropped, text kept as it is,
the XML declaration and its encoding kept; a line feed or carriage return
inside text is written as &#10; or &#13;, one inside a comment or processing
instruction as a space). A one-line file is sent byte for byte. A file that is
not well-formed XML is refused at start with its name, line and the reason.

Options:
  --listen ADDRESS   IPv4 address to listen on (default 127.0.0.1)
  --port N           TCP port to listen on (default 21; 0 picks a free port,
                     which the start-up line names)
  --crlf             end the line with CR LF instead of LF
                       (the client drops the CR: it shows the same referral)
  --delay SECONDS    wait this long after accepting before doing anything
                     else, at most 600; fractions allowed
                       (the client waits; past its read bound it reports
                       "Read timed out.")
  --close            accept and close without sending anything
                       (the client reports "Connection Closed Gracefully.")
  --reset            accept and reset the connection (SO_LINGER 0, close)
                       (the client reports "Socket Error # 10054" with
                       "Connection reset by peer.")
  --partial          send the first half of the line, no line end, then close
                       (the client reads an empty line and reports the parse
                       error of an empty document)
  --send-timeout SECONDS
                     give up on a connection whose peer takes nothing for
                     this long (default 10, at most 600); it is then reset
  --help             show this help and exit
  --version          show the version and exit
--close, --reset and --partial exclude each other; --crlf and --delay combine
with any mode.

At most 8 connections are served at once; more wait in the listen backlog.
One line per exchange goes to standard error: peer address:port, bytes sent,
message file, mode. SIGINT or SIGTERM ends the server.

Port 21 is below 1024: listening on it needs root (sudo) or the capability
    sudo setcap cap_net_bind_service=+ep "$(command -v referral-server)"

Exit status:
  0  ended by SIGINT or SIGTERM (or --help, --version)
  1  bad command line
  2  a message file was refused (missing, unreadable, not well-formed XML)
  3  cannot listen on the address and port (in use, not permitted, ...)
  4  another system failure
)help";

// The status after --help or --version: a failure when the answer did not
// reach standard output (full, closed), said on standard error.
int AnswerWritten() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return kExitStopped;
    std::fprintf(stderr, "referral-server: cannot write standard output: %s\n",
                 std::strerror(errno));
    return kExitSystem;
}

// Ends the process instead of returning, so the parsing code can go on after a failed check as if
// the value were good.
[[noreturn]] void UsageError(const std::string& text) {
    std::fprintf(stderr, "referral-server: %s\nTry 'referral-server --help'.\n", text.c_str());
    std::exit(kExitUsage);
}

// The whole text has to be consumed: "2.5" gives 2.5, while "2.5s" stops at the "s" and is
// refused. A value such as "1e999" sets errno, and NaN needs the isfinite test because it would
// pass the range comparisons.
double ParseSeconds(const std::string& option, const std::string& value, bool allowZero) {
    char* end = nullptr;
    errno = 0;
    const double seconds = std::strtod(value.c_str(), &end);
    if (value.empty() || end != value.c_str() + value.size() || errno != 0 ||
        !std::isfinite(seconds) || seconds < 0 || (!allowZero && seconds == 0) ||
        seconds > kMaxDelaySeconds)
        UsageError(option + " needs a number of seconds " + (allowZero ? "from 0" : "above 0") +
                   " to 600, not '" + value + "'");
    return seconds;
}

// Walks the arguments once, left to right. A later --port, --listen or time option replaces an
// earlier one, options and files may be mixed, and --help or --version exits at once, before any
// later argument is looked at.
Options ParseOptions(int argc, char** argv) {
    Options options;
    bool modeSet = false;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone "-" is too short to be an option and counts as a file name, as does anything
        // after "--".
        if (optionsEnded || arg.size() < 2 || !arg.starts_with("-")) {
            options.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::optional<std::string> inlineValue;
        // Splits "--port=2121" into the name "--port" and the value "2121". Cutting arg down to
        // the name lets the comparisons below and the error texts work the same for both
        // spellings.
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
            inlineValue = arg.substr(eq + 1);
            arg.resize(eq);
        }
        // Takes the value after "=" if there was one, even an empty one, else the next argument.
        // The lambda advances the loop's own i, so that argument is not parsed again as an option
        // or file.
        auto value = [&]() -> std::string {
            if (inlineValue)
                return *inlineValue;
            if (i + 1 >= argc)
                UsageError(arg + " needs a value");
            return argv[++i];
        };
        auto noValue = [&] {
            if (inlineValue)
                UsageError(arg + " takes no value");
        };
        // Repeating the same mode is accepted; only two different ones conflict. modeSet tells a
        // mode that was asked for from the default.
        auto setMode = [&](Mode mode) {
            noValue();
            if (modeSet && options.mode != mode)
                UsageError("--close, --reset and --partial exclude each other");
            options.mode = mode;
            modeSet = true;
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            std::exit(AnswerWritten());
        } else if (arg == "--version") {
            std::printf("referral-server %s\n", REFERRAL_VERSION);
            std::exit(AnswerWritten());
        } else if (arg == "--listen") {
            options.address = value();
            in_addr probe{};
            // The converted address is thrown away: this only makes a bad address a usage error
            // (status 1) here, and Listen converts the same text again.
            if (inet_pton(AF_INET, options.address.c_str(), &probe) != 1)
                UsageError("--listen needs an IPv4 address such as 127.0.0.1, not '" +
                           options.address + "'");
        } else if (arg == "--port") {
            const std::string text = value();
            char* end = nullptr;
            errno = 0;
            const long port = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || end != text.c_str() + text.size() || errno != 0 || port < 0 ||
                port > 65535)
                UsageError("--port needs a number from 0 to 65535, not '" + text + "'");
            options.port = static_cast<int>(port);
        } else if (arg == "--delay") {
            options.delaySeconds = ParseSeconds(arg, value(), true);
        } else if (arg == "--send-timeout") {
            options.sendTimeoutSeconds = ParseSeconds(arg, value(), false);
        } else if (arg == "--crlf") {
            noValue();
            options.crlf = true;
        } else if (arg == "--close") {
            setMode(Mode::Close);
        } else if (arg == "--reset") {
            setMode(Mode::Reset);
        } else if (arg == "--partial") {
            setMode(Mode::Partial);
        } else {
            UsageError("unknown option '" + arg + "'");
        }
    }
    if (options.files.empty())
        UsageError("no message file given");
    return options;
}

std::string Now() {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

// The line is put together first and written with one call, then flushed, so it shows up at once
// even when standard error has been redirected.
void Log(const std::string& line) {
    const std::string text = "referral-server: " + line + "\n";
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

// Resolves the running program's file through Linux's /proc for the setcap hint, since the
// capability is attached to a file and needs its real path. If the link can't be read, the bare
// program name stands in.
std::string ExecutablePath() {
    std::error_code ec;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("referral-server") : path.string();
}

// The signal handler only writes the signal's number into this pipe; the loop
// polls its other end.
int g_signalPipe[2] = {-1, -1};

// Does only what is allowed in a signal handler: write() is async-signal-safe, whereas logging or
// closing connections here would not be. errno is put back because the interrupted code may be
// about to read it.
extern "C" void OnSignal(int signal) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

// A call whose failure the server lives with: said in the log, then carried on.
void LogFailure(const std::string& what, const char* call) {
    Log(what + ": " + call + " failed: " + std::strerror(errno));
}

// Reads the present flags first and adds to them, since F_SETFL replaces the whole set.
bool SetNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

void CloseOnExec(int fd, const std::string& what) {
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
        LogFailure(what, "fcntl(FD_CLOEXEC)");
}

// For failures the server can't go on after. errno must still be that of the failed call, so
// nothing that might change it may come between.
[[noreturn]] void SystemFailure(const std::string& what) {
    Log(what + ": " + std::strerror(errno));
    std::exit(kExitSystem);
}

// Returns a non-blocking listening socket, or ends the process: status 3 when bind or listen
// fails, 4 when the socket can't be created or made non-blocking. boundPort receives the real
// port, which differs from the requested one when that was 0.
int Listen(const Options& options, int& boundPort) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        SystemFailure("cannot create a socket");
    const std::string where = options.address + ":" + std::to_string(options.port);
    CloseOnExec(fd, "listening socket " + where);
    const int on = 1;
    // This server closes its connections first, so they can linger in TIME_WAIT on its port.
    // Without this option a quick restart could fail with "address already in use".
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        LogFailure("listening socket " + where, "setsockopt(SO_REUSEADDR)");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(options.port));
    inet_pton(AF_INET, options.address.c_str(), &addr.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // Saved at once, because building the message below may change errno before the
        // comparisons read it.
        const int err = errno;
        std::string text = "cannot listen on " + where + ": " + std::strerror(err);
        if ((err == EACCES || err == EPERM) && options.port < 1024)
            text += ".\n  Ports below 1024 need root or the bind capability. Either run it with "
                    "sudo, or allow this program once (again after every rebuild) with:\n"
                    "    sudo setcap cap_net_bind_service=+ep " +
                    ExecutablePath() + "\n  or pick a port from 1024 up with --port.";
        else if (err == EADDRINUSE)
            text += ": another program already listens there (ss -ltnp shows which).";
        else if (err == EADDRNOTAVAIL)
            text += ": that address is not one of this machine's.";
        Log(text);
        std::exit(kExitListen);
    }
    if (listen(fd, 64) != 0) {
        Log("cannot listen on " + where + ": " + std::strerror(errno));
        std::exit(kExitListen);
    }
    socklen_t len = sizeof addr;
    // Overwrites addr with the address really bound. If the call fails, addr still holds the
    // requested port, which is then what gets reported.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        LogFailure("listening socket " + where, "getsockname");
    boundPort = ntohs(addr.sin_port);
    // Accept calls accept() until nothing is waiting; on a blocking socket the last of those calls
    // would hang the whole loop.
    if (!SetNonBlocking(fd))
        SystemFailure("cannot make the listening socket non-blocking");
    return fd;
}

std::string Seconds(Clock::duration d) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", std::chrono::duration<double>(d).count());
    return text;
}

// State of one exchange. It begins waiting (started false, until due), then sends, and ends with
// fd set to -1, which marks the entry for removal at the end of the loop pass. message and body
// point into the server's message list, so that list must not change while connections are open.
struct Connection {
    int fd = -1;
    std::string peer;
    const MessageFile* message = nullptr;
    std::string_view body;   // the part of the line to send
    std::string_view ending; // "\n", "\r\n" or nothing
    // Counts across body and ending as if they were one string, so a partial write can stop
    // anywhere in either.
    std::size_t sent = 0;
    bool started = false;
    Clock::time_point due;          // when to start (accept time plus --delay)
    Clock::time_point lastProgress; // for the send timeout
};

// Runs the exchanges on one thread. Accept adds a connection and sets its due time, Start picks
// what to send by mode, Send writes as much as the socket takes, and Finish logs and closes. None
// of them removes an entry from the list; Run does that once per pass, so indexes and references
// stay good while it works through the sockets.
class Server {
public:
    // The durations are computed from options_, not from the parameter, which has been moved from
    // by then. This relies on options_ being declared before delay_ and sendTimeout_, as members
    // are initialised in order of declaration.
    Server(Options options, std::vector<MessageFile> messages, int listenFd)
        : options_(std::move(options)), messages_(std::move(messages)), listenFd_(listenFd),
          delay_(std::chrono::duration_cast<Clock::duration>(
              std::chrono::duration<double>(options_.delaySeconds))),
          sendTimeout_(std::chrono::duration_cast<Clock::duration>(
              std::chrono::duration<double>(options_.sendTimeoutSeconds))) {}

    // Runs until a signal arrives; returns its number.
    int Run() {
        for (;;) {
            // Rebuilt on each pass with a fixed layout: slot 0 is the signal pipe, slot 1 the
            // listening socket, and connection i has slot i + 2.
            std::vector<pollfd> fds;
            fds.push_back({g_signalPipe[0], POLLIN, 0});
            const bool accepting =
                open_.size() < kMaxConnections && Clock::now() >= acceptPausedUntil_;
            // With all slots taken or accepting paused, the listener stays in the array with no
            // events asked for. This keeps the slot numbers fixed, and waiting clients don't wake
            // the loop.
            fds.push_back({listenFd_, static_cast<short>(accepting ? POLLIN : 0), 0});
            // A connection still waiting out its delay asks for nothing, as a writable socket
            // would make poll return at once over and over. Errors and hang-ups are reported even
            // so.
            for (const Connection& c : open_)
                fds.push_back({c.fd, static_cast<short>(c.started ? POLLOUT : 0), 0});
            if (poll(fds.data(), fds.size(), Timeout()) < 0) {
                // A signal interrupted the wait. Its byte is in the pipe by now, so the next poll
                // returns at once and the branch below handles it.
                if (errno == EINTR)
                    continue;
                SystemFailure("poll failed");
            }
            if (fds[0].revents != 0) {
                unsigned char signal = 0;
                if (read(g_signalPipe[0], &signal, 1) == 1) {
                    Stop();
                    return signal;
                }
            }
            // Sockets first, by their poll slots, before the list changes.
            for (std::size_t i = 0; i < open_.size(); ++i) {
                const short revents = fds[i + 2].revents;
                // Any event leads to Send, errors included: the send() call then fails with the
                // actual reason, and that goes into the log line.
                if (open_[i].started && revents != 0)
                    Send(open_[i]);
                else if (!open_[i].started && (revents & (POLLERR | POLLHUP)))
                    Finish(open_[i], false, "peer went away before its turn");
            }
            // Comes after the loop over the poll slots because new connections have no slot in
            // this pass's array.
            if (fds[1].revents & POLLIN)
                Accept();
            // Taken after Accept, so that without a delay a connection just accepted is already
            // due and starts in this same pass.
            const Clock::time_point now = Clock::now();
            for (Connection& c : open_) {
                if (c.fd < 0)
                    continue;
                if (!c.started && now >= c.due)
                    Start(c);
                else if (c.started && now - c.lastProgress >= sendTimeout_)
                    Finish(c, true, "send timed out after " + Seconds(sendTimeout_) + ", reset");
            }
            std::erase_if(open_, [](const Connection& c) { return c.fd < 0; });
        }
    }

private:
    // Milliseconds until the nearest deadline: the end of an accept pause, a connection's due time
    // or its send timeout. With none of these, -1 lets poll sleep until a socket or the signal
    // pipe wakes it.
    int Timeout() const {
        Clock::time_point next = Clock::time_point::max();
        if (acceptPausedUntil_ > Clock::now())
            next = acceptPausedUntil_;
        else if (open_.empty())
            return -1;
        for (const Connection& c : open_)
            next = std::min(next, c.started ? c.lastProgress + sendTimeout_ : c.due);
        // Rounded up, so 0.4 ms left becomes 1 ms; rounding down would give 0 and spin until the
        // deadline. A deadline already past gives a negative count, which poll would take as no
        // limit, hence the clamp to 0.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(wait, 0, INT_MAX));
    }

    // Takes waiting connections until the slots are full or none is left. In both cases the rest
    // is picked up on a later pass.
    void Accept() {
        while (open_.size() < kMaxConnections) {
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            const int fd = accept(listenFd_, reinterpret_cast<sockaddr*>(&peer), &len);
            if (fd < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                    return;
                if (errno == ECONNABORTED || errno == EPROTO)
                    continue; // it died in the backlog; take the next one
                // Out of descriptors or memory: the backlog stays readable, so wait a
                // moment instead of spinning on it.
                Log(std::string("accept failed: ") + std::strerror(errno) +
                    "; pausing for a second");
                acceptPausedUntil_ = Clock::now() + std::chrono::seconds(1);
                return;
            }
            char address[INET_ADDRSTRLEN] = "?";
            inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
            Connection c;
            c.fd = fd;
            c.peer = std::string(address) + ":" + std::to_string(ntohs(peer.sin_port));
            CloseOnExec(fd, c.peer);
            // Only logged, because Send passes MSG_DONTWAIT on each call and so doesn't depend on
            // this flag.
            if (!SetNonBlocking(fd))
                LogFailure(c.peer, "fcntl(O_NONBLOCK)");
            // The message is chosen on accepting, not on sending, so a client that leaves during
            // the delay still uses up its turn. With three files, the fourth connection gets the
            // first file again. The list must not be empty, as its size is the divisor.
            c.message = &messages_[next_++ % messages_.size()];
            c.due = Clock::now() + delay_;
            open_.push_back(std::move(c));
        }
    }

    // Runs once per connection, when its delay is over. Close and Reset leave body and ending
    // empty, so their log line says 0 bytes sent.
    void Start(Connection& c) {
        c.started = true;
        c.lastProgress = Clock::now();
        switch (options_.mode) {
        case Mode::Close:
            Finish(c, false, "");
            return;
        case Mode::Reset:
            Finish(c, true, "");
            return;
        case Mode::Partial:
            // Half is rounded down: 7 bytes give 3, and a line of 1 byte gives nothing, which Send
            // treats as finished at once.
            c.body = std::string_view(c.message->line).substr(0, c.message->line.size() / 2);
            c.ending = {};
            break;
        case Mode::Normal:
            c.body = c.message->line;
            c.ending = options_.crlf ? "\r\n" : "\n";
            break;
        }
        Send(c);
    }

    // Called first from Start and then again whenever poll reports the socket; sent carries the
    // position from one call to the next. The connection may be finished on return.
    void Send(Connection& c) {
        while (c.fd >= 0) {
            const std::size_t total = c.body.size() + c.ending.size();
            if (c.sent == total) {
                Finish(c, false, "");
                return;
            }
            // With a body of 10 bytes, "\r\n" as the ending and 11 sent, the rest is the ending
            // from offset 1, the "\n" alone.
            const std::string_view rest = c.sent < c.body.size()
                                              ? c.body.substr(c.sent)
                                              : c.ending.substr(c.sent - c.body.size());
            // MSG_NOSIGNAL turns writing to a closed connection into an EPIPE error instead of a
            // signal that could end the process.
            const ssize_t n = send(c.fd, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                c.sent += static_cast<std::size_t>(n);
                c.lastProgress = Clock::now();
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return; // poll says when there is room again
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                Finish(c, false, std::string("peer went away: ") + std::strerror(errno));
                return;
            }
        }
    }

    // Logs the exchange and closes: with a reset when asked, else shutdown and close.
    void Finish(Connection& c, bool reset, const std::string& problem) {
        if (reset) {
            // Linger switched on with a time of 0 makes close() drop unsent data and send a reset
            // instead of the normal end of connection.
            const linger hard{1, 0};
            if (setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard) != 0)
                LogFailure(c.peer, "setsockopt(SO_LINGER)");
        } else if (shutdown(c.fd, SHUT_WR) != 0 && !(errno == ENOTCONN && !problem.empty())) {
            // A peer that has gone away (the problem says so) has no side left to end.
            LogFailure(c.peer, "shutdown");
        }
        if (close(c.fd) != 0)
            LogFailure(c.peer, "close");
        c.fd = -1;
        std::string line = Now() + " " + c.peer + " sent " + std::to_string(c.sent);
        const std::size_t total = c.body.size() + c.ending.size();
        // The total is added only for an exchange cut short, as in "sent 300 of 1200 bytes". A
        // connection that never started has a total of 0 and doesn't get it.
        if (!problem.empty() && c.sent < total)
            line += " of " + std::to_string(total);
        line += " bytes of " + c.message->path + " (" + ModeName(options_.mode);
        if (options_.crlf)
            line += ", crlf";
        if (options_.delaySeconds > 0)
            line += ", delay " + Seconds(delay_);
        line += ")";
        if (!problem.empty())
            line += ": " + problem;
        Log(line);
    }

    // Ends what is still open without a reset, so bytes the system has already taken can still
    // reach the client; what Send hadn't handed over is dropped, and the log line shows how much.
    void Stop() {
        for (Connection& c : open_)
            if (c.fd >= 0)
                Finish(c, false, "stopped before the exchange ended");
        open_.clear();
        if (close(listenFd_) != 0)
            LogFailure("listening socket", "close");
    }

    Options options_;
    std::vector<MessageFile> messages_;
    int listenFd_;
    Clock::duration delay_;
    Clock::duration sendTimeout_;
    std::vector<Connection> open_;
    std::size_t next_ = 0;
    Clock::time_point acceptPausedUntil_{};
};

// The pipe has to exist before the handlers are installed, since a signal could arrive right
// after. Its ends are non-blocking so that the handler can never hang on a full pipe.
void InstallSignalHandlers() {
    if (pipe(g_signalPipe) != 0)
        SystemFailure("cannot create a pipe");
    for (int fd : g_signalPipe) {
        CloseOnExec(fd, "signal pipe");
        if (!SetNonBlocking(fd))
            LogFailure("signal pipe", "fcntl(O_NONBLOCK)");
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

} // namespace

// Options and message files are dealt with before the port is opened, so a refused file ends the
// program without a client ever having connected. The handlers go in before Listen: a signal that
// arrives early waits in the pipe, and Run stops on its first pass.
int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);

    std::vector<MessageFile> messages;
    try {
        for (const std::string& path : ExpandMessagePaths(options.files))
            messages.push_back(LoadMessageFile(path));
    } catch (const MessageFileError& e) {
        Log(std::string("refused ") + e.what());
        return kExitMessage;
    }

    InstallSignalHandlers();
    int port = 0;
    const int listenFd = Listen(options, port);
    // Has to come before the list is moved into the server below, which leaves this one without
    // its messages.
    for (const MessageFile& m : messages)
        Log("message " + m.path + ": " + std::to_string(m.line.size()) + " bytes");
    Log("listening on " + options.address + ":" + std::to_string(port) + " with " +
        std::to_string(messages.size()) + " message file(s), mode " + ModeName(options.mode) +
        (options.crlf ? ", crlf" : "") +
        (options.delaySeconds > 0
             ? ", delay " + Seconds(std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(options.delaySeconds)))
             : ""));

    Server server(options, std::move(messages), listenFd);
    const int signal = server.Run();
    Log(std::string("stopped by ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
    return kExitStopped;
}
