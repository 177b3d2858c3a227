// SPDX-License-Identifier: Apache-2.0
// referral-server on its default port, 21, which needs root or the bind capability.
#include "link/tcp_client.h"
#include "tests/tools/server_process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>

using namespace std::chrono_literals;

namespace {

// Starts the server without a port argument and checks both outcomes on port 21: it listens and
// sends the sample to a client, or it exits with code 3 and explains how to allow the bind. Which
// outcome a machine can show depends on its privileges, so each test skips when its own case
// cannot arise.
const std::string kSample = REFERRAL_SOURCE_DIR "/samples/referral.xml";

int UnprivilegedPortStart() {
    std::ifstream in("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    // Stays in force when the file cannot be opened, because the failed read leaves port
    // untouched.
    int port = 1024;
    in >> port;
    return port;
}

TEST(ReferralServerPort21, ListensOnLoopbackPort21ByDefault) {
    ServerProcess server({kSample});
    const int port = server.WaitListening();
    if (port == 0) {
        // Only exit code 3 leads to the skip; a server that ends for another reason fails the
        // test.
        ASSERT_EQ(server.WaitExit(), 3) << server.Log();
        GTEST_SKIP() << "port 21 cannot be bound here: " << server.Log();
    }
    EXPECT_EQ(port, 21);
    EXPECT_NE(server.Log().find("listening on 127.0.0.1:21 "), std::string::npos) << server.Log();
    TIdTCPClient client; // the client's defaults: 127.0.0.1, port 21
    client.ReadTimeout = 10s;
    client.Connect();
    const std::string line = client.ReadLn();
    client.Disconnect();
    EXPECT_TRUE(line.starts_with("<?xml")) << line;
    ASSERT_TRUE(server.Signal(SIGTERM));
    EXPECT_EQ(server.WaitExit(), 0) << server.Log();
}

TEST(ReferralServerPort21, WithoutThePrivilegeSaysHowToAllowIt) {
    if (UnprivilegedPortStart() <= 21)
        GTEST_SKIP() << "every user may bind port 21 on this system";
    // As root, run it as the unprivileged user "nobody"; otherwise as ourselves.
    std::optional<uid_t> uid;
    if (geteuid() == 0)
        uid = 65534;
    ServerProcess server({kSample}, uid);
    const int code = server.WaitExit();
    // By convention 126 means a program that cannot be executed and 127 one that was not found.
    if (code == 126 || code == 127)
        GTEST_SKIP() << "the unprivileged user cannot run " << ServerPath();
    // No exit code while port 21 is listening means the bind succeeded, so there is no refusal to
    // check.
    if (code == -1 && server.WaitListening(0ms) == 21)
        GTEST_SKIP() << "this user holds the bind capability";
    EXPECT_EQ(code, 3) << server.Log();
    const std::string log = server.Log();
    EXPECT_NE(log.find("cannot listen on 127.0.0.1:21: Permission denied"), std::string::npos)
        << log;
    EXPECT_NE(log.find("sudo"), std::string::npos) << log;
    EXPECT_NE(log.find("setcap cap_net_bind_service=+ep " + ServerPath()), std::string::npos)
        << log;
}

} // namespace
