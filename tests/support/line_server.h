// SPDX-License-Identifier: Apache-2.0
// A scripted TCP server on a loopback address, run on its own thread, for tests
// of everything that receives a line (plain C++ and POSIX, usable from GoogleTest
// and Qt Test alike).
//
//   LineServer server(0, LineServer::Reply("<HL7XML>...</HL7XML>\n"));
//   if (!server.ok()) GTEST_SKIP() << server.error();
//   client.Port = server.port();            // the port actually bound
//   ...
//   EXPECT_EQ(server.connections(), 1);
//
// Every accepted connection runs a script, one step after another:
//   Send(bytes)     send the bytes (all of them, unless the client goes away)
//   Wait(ms)        pause
//   Close()         close the connection normally (FIN); ends the script
//   Reset()         close with SO_LINGER 0, so the client sees a reset; ends the script
//   Silent(ms)      send nothing until the client closes its side or ms pass
// A script that ends without Close() or Reset() closes normally. With several
// scripts, connection i runs scripts[i], and the last one again for any later
// connection. Connections are served one at a time, in order of arrival.
//
// Port 0 takes any free port; port 21 needs root (or cap_net_bind_service):
// CanBind(21, &why) or ok()/error() tell a test to skip with the reason. The
// listening socket uses SO_REUSEADDR. The destructor stops the thread promptly,
// also in the middle of a Wait, Silent or a large Send.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LineServer {
public:
    struct Step {
        enum class Kind { Send, Wait, Close, Reset, Silent };
        Kind kind;
        std::string bytes;            // Send
        std::chrono::milliseconds ms; // Wait, Silent
    };
    using Script = std::vector<Step>;

    static Step Send(std::string bytes) { return {Step::Kind::Send, std::move(bytes), {}}; }
    static Step Wait(int ms) { return {Step::Kind::Wait, {}, std::chrono::milliseconds(ms)}; }
    static Step Close() { return {Step::Kind::Close, {}, {}}; }
    static Step Reset() { return {Step::Kind::Reset, {}, {}}; }
    static Step Silent(int ms) { return {Step::Kind::Silent, {}, std::chrono::milliseconds(ms)}; }
    // Send the bytes, then close normally.
    static Script Reply(std::string bytes) { return {Send(std::move(bytes)), Close()}; }

    // Listens on address:port (address must be a loopback IPv4 address).
    LineServer(int port, Script script, const std::string& address = "127.0.0.1");
    LineServer(int port, std::vector<Script> scripts, const std::string& address = "127.0.0.1");
    ~LineServer();
    LineServer(const LineServer&) = delete;
    LineServer& operator=(const LineServer&) = delete;

    // False when the server could not listen; error() then says why.
    bool ok() const noexcept { return listener_ >= 0; }
    const std::string& error() const noexcept { return error_; }
    // The port bound (the chosen one when constructed with port 0).
    int port() const noexcept { return port_; }
    // Connections accepted so far.
    int connections() const noexcept { return connections_.load(); }
    // Connections whose script has run to its end (the socket is closed).
    int finished() const noexcept { return finished_.load(); }
    // Waits until finished() reaches n or the bound passes; true when it did.
    bool WaitFinished(int n, std::chrono::milliseconds bound) const;
    // Bytes the clients sent, as far as a Silent step read them.
    std::string received() const;

    // Whether 127.0.0.1:port can be listened on now; why says why not.
    static bool CanBind(int port, std::string* why = nullptr);

private:
    void Run();
    void RunScript(int fd, const Script& script);
    bool Stopping(int timeoutMs) const;

    std::vector<Script> scripts_;
    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    int port_ = 0;
    std::string error_;
    std::atomic<int> connections_{0};
    std::atomic<int> finished_{0};
    mutable std::mutex mutex_; // guards received_
    std::string received_;
    std::thread thread_;
};
