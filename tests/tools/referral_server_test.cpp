// SPDX-License-Identifier: Apache-2.0
// referral-server as a real process, seen through the client's own link layer.
#include "link/exception.h"
#include "link/tcp_client.h"
#include "link/xml_document.h"
#include "tests/support/sample.h"
#include "tests/tools/server_process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Starts referral-server as a child process on a port the system picks, connects over loopback and
// compares what arrives, what the server logs and how it exits. ReadLine goes through the client's
// link layer, while ConnectRaw and ReadAll show the bare bytes. The ReferralServer fixture covers
// servers that run and ends them with SIGTERM; the parameterized suites start their own process
// for refusals, usage errors and signals. A test has to wait for the listening port before it
// connects.
const std::string kSampleDir = REFERRAL_SOURCE_DIR "/samples";

// A referral laid out for people: indented, one element per line, one field
// whose text itself spans two lines.
const std::string kIndented = R"(<?xml version="1.0" encoding="UTF-8"?>
<HL7XML>
  <REF_I12>
    <MSH>
      <MSH.1>|</MSH.1>
      <MSH.9>REF^I12</MSH.9>
    </MSH>
    <PID>
      <PID.5>Quellmann^Ilse</PID.5>
    </PID>
    <OBX>
      <OBX.5>first line
second line</OBX.5>
    </OBX>
  </REF_I12>
</HL7XML>
)";

// Makes one whole exchange: connect, read a line, disconnect. Errors from reading pass through
// after the disconnect, so a test can expect the link layer's exception types from this call.
std::string ReadLine(int port, const std::string& host = "127.0.0.1") {
    TIdTCPClient client;
    client.Host = host;
    client.Port = port;
    client.ReadTimeout = 10s;
    client.Connect();
    std::string line;
    try {
        line = client.ReadLn();
    } catch (...) {
        client.Disconnect();
        throw;
    }
    client.Disconnect();
    return line;
}

// A plain socket, for what the link layer hides (the exact bytes, a peer that never reads).
int ConnectRaw(int port, int receiveBuffer = 0) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The buffer size has to be set before connect, because the TCP window is negotiated during
    // the handshake.
    if (receiveBuffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The descriptor is closed on failure and -1 returned, so callers check for a value of at
    // least 0 and close that descriptor themselves.
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Everything the server sends until it closes, read within the bound.
std::string ReadAll(int fd, std::chrono::milliseconds bound = 10s) {
    std::string bytes;
    const auto end = Clock::now() + bound;
    char buffer[65536];
    // Polling in slices of 50 ms lets the loop notice the bound even when the peer stays silent.
    // The bound running out is no error: the bytes received so far are returned.
    while (Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        // Zero is an orderly close and a negative value an error such as a reset; both end the
        // reading and keep what came before.
        if (n <= 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

// The first child of that name; the tests do not depend on whether the XML
// declaration counts as a node.
IXMLNodePtr Child(const IXMLNodeList& list, const std::string& name) {
    // Only direct children are looked at, and nullptr means that none has the name, so callers
    // assert on the result before using it.
    for (int i = 0; i < list.Count(); ++i)
        if (list.Get(i)->NodeName() == name)
            return list.Get(i);
    return nullptr;
}

// A closed or broken connection also makes poll return a positive value, so false means that
// nothing at all happened on the socket. A wait of 0 ms only looks at the present state.
bool HasDataWithin(int fd, std::chrono::milliseconds wait) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(wait.count())) > 0;
}

// Holds one server and one temporary folder per test. A test that never sets server_ leaves
// TearDown with nothing to do.
class ReferralServer : public testing::Test {
protected:
    // Starts the server on a free port and waits until it listens.
    int Start(std::vector<std::string> args) {
        // Port 0 lets the system choose a free port, which WaitListening then reads from the log.
        // The options go in front of the test's own arguments.
        args.insert(args.begin(), {"--port", "0"});
        server_ = std::make_unique<ServerProcess>(std::move(args));
        const int port = server_->WaitListening();
        EXPECT_GT(port, 0) << server_->Log();
        return port;
    }
    void TearDown() override {
        // A server that still takes the signal must also exit with code 0, so an unclean end fails
        // a test whose own checks passed.
        if (server_ && server_->Signal(SIGTERM)) {
            EXPECT_EQ(server_->WaitExit(), 0) << server_->Log();
        }
    }
    // Declared before server_ and therefore destroyed after it, so the folder with the message
    // files outlives the process that serves them.
    TempDir dir_;
    std::unique_ptr<ServerProcess> server_;
};

// Five connections over two files give a, b, a, b, a, which shows that the rotation starts again
// after the last file.
TEST_F(ReferralServer, SendsOneLinePerConnectionRoundRobinOverItsFiles) {
    const std::string a = dir_.Write("a.xml", "<HL7XML><A/></HL7XML>\n");
    const std::string b = dir_.Write("b.xml", "<HL7XML><B/></HL7XML>\n");
    const int port = Start({a, b});
    std::vector<std::string> lines;
    for (int i = 0; i < 5; ++i)
        lines.push_back(ReadLine(port));
    const std::vector<std::string> expected = {"<HL7XML><A/></HL7XML>", "<HL7XML><B/></HL7XML>",
                                               "<HL7XML><A/></HL7XML>", "<HL7XML><B/></HL7XML>",
                                               "<HL7XML><A/></HL7XML>"};
    EXPECT_EQ(lines, expected);
    // One log line per exchange, naming peer, bytes and file.
    ASSERT_TRUE(server_->WaitForLog(" bytes of ", 5)) << server_->Log();
    // The 22 bytes are the 21 of <HL7XML><B/></HL7XML> plus the line feed, and b had its turn on
    // the second and fourth connections, hence two log lines.
    EXPECT_TRUE(server_->WaitForLog("sent 22 bytes of " + b + " (normal)", 2)) << server_->Log();
    EXPECT_NE(server_->Log().find("127.0.0.1:"), std::string::npos);
}

TEST_F(ReferralServer, AFolderServesItsFilesInNameOrderAndEachLineEndsInALineFeed) {
    // Written in reverse name order, and the other file lacks its line feed, so neither creation
    // order nor the stored line end can produce the expected result.
    dir_.Write("2-second.xml", "<two/>\n");
    dir_.Write("1-first.xml", "<one/>");
    const int port = Start({dir_.Path()});
    std::vector<std::string> raw;
    for (int i = 0; i < 3; ++i) {
        const int fd = ConnectRaw(port);
        ASSERT_GE(fd, 0);
        raw.push_back(ReadAll(fd));
        close(fd);
    }
    const std::vector<std::string> expected = {"<one/>\n", "<two/>\n", "<one/>\n"};
    EXPECT_EQ(raw, expected);
}

TEST_F(ReferralServer, AnIndentedFileArrivesAsOneLineTheClientLoads) {
    const int port = Start({dir_.Write("indented.xml", kIndented)});
    const std::string line = ReadLine(port);
    // A surviving line break would cut the message short for a client that reads a single line, so
    // this is checked before parsing.
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;

    TXMLDocument doc;
    ASSERT_NO_THROW(doc.LoadFromXML(line)) << line;
    const IXMLNodePtr hl7 = Child(doc.ChildNodes(), "HL7XML");
    ASSERT_NE(hl7, nullptr);
    // No stray text from the layout: the message is HL7XML's only child.
    ASSERT_EQ(hl7->ChildNodes().Count(), 1);
    const IXMLNodePtr message = hl7->ChildNodes().Get(0);
    ASSERT_EQ(message->ChildNodes().Count(), 3);
    EXPECT_EQ(message->ChildNodes().Get(1)->NodeName(), "PID");
    const IXMLNodePtr msh = message->ChildNodes().Get(0);
    ASSERT_EQ(msh->ChildNodes().Count(), 2);
    EXPECT_EQ(VarToStr(msh->ChildNodes().Get(1)->NodeValue()), "REF^I12");
    // The line break inside the text survives the trip.
    const IXMLNodePtr obx5 = message->ChildNodes().Get(2)->ChildNodes().Get(0);
    // The break can cross a one-line transport only as a character reference, which the parser
    // turns back into a line feed.
    EXPECT_EQ(VarToStr(obx5->NodeValue()), "first line\nsecond line");
}

TEST_F(ReferralServer, ALatin1FileStaysLatin1OnTheWire) {
    // The literal is split after \xE9 because a hex escape takes in every hex digit that follows,
    // and the next letter, e, is one.
    const int port = Start(
        {dir_.Write("latin1.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<HL7XML>\n"
                                  "  <PID.5>Lef\xE8vre^Ren\xE9"
                                  "e</PID.5>\n</HL7XML>\n")});
    const std::string line = ReadLine(port);
    EXPECT_EQ(line,
              "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><HL7XML><PID.5>Lef\xE8vre^Ren\xE9"
              "e</PID.5></HL7XML>");
    TXMLDocument doc;
    ASSERT_NO_THROW(doc.LoadFromXML(line));
    const IXMLNodePtr hl7 = Child(doc.ChildNodes(), "HL7XML");
    ASSERT_NE(hl7, nullptr);
    // The parser decodes by the declared encoding, so byte E8 comes out as the UTF-8 pair C3 A8
    // and E9 as C3 A9.
    EXPECT_EQ(VarToStr(hl7->ChildNodes().Get(0)->NodeValue()), "Lef\xC3\xA8vre^Ren\xC3\xA9"
                                                               "e");
}

TEST_F(ReferralServer, TheMainSampleArrivesUnchanged) {
    const int port = Start({kSampleDir + "/referral.xml"});
    EXPECT_EQ(ReadLine(port), SampleLine());
}

// One refused start. The name "<folder>" stands for the temporary folder itself; other names are
// files inside it.
struct BadStart {
    const char* what;
    std::string name;
    std::string bytes;       // written as the file; empty name means no file at all
    std::string expectedLog; // part of the refusal
};

class RefusedAtStart : public testing::TestWithParam<BadStart> {};

TEST_P(RefusedAtStart, ExitsWithCode2AndSaysWhy) {
    const BadStart& c = GetParam();
    TempDir dir;
    const std::string path = c.name == "<folder>" ? dir.Path() : dir.Path() + "/" + c.name;
    // Empty bytes leave the file unwritten, which is how the missing file case gets a path with
    // nothing behind it.
    if (c.name != "<folder>" && !c.bytes.empty())
        dir.Write(c.name, c.bytes);
    ServerProcess server({"--port", "0", path});
    // Code 2 is for message files that cannot be served; a bad command line ends with 1 instead.
    EXPECT_EQ(server.WaitExit(), 2) << c.what << "\n" << server.Log();
    const std::string log = server.Log();
    EXPECT_NE(log.find(c.expectedLog), std::string::npos) << c.what << "\n" << log;
    EXPECT_NE(log.find(c.name == "<folder>" ? dir.Path() : path), std::string::npos) << log;
    // The refusal must come before the server listens, so no client can ever reach it.
    EXPECT_EQ(log.find("listening"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedAtStart,
    testing::Values(BadStart{"not well-formed", "bad.xml", "<HL7XML>\n  <REF_I12>\n</HL7XML>\n",
                             "bad.xml:3: not well-formed XML: Opening and ending tag mismatch"},
                    BadStart{"missing file", "missing.xml", "", "missing.xml: cannot open"},
                    BadStart{"folder without messages", "<folder>", "", "holds no *.xml file"}));

TEST_F(ReferralServer, OneBadFileAmongGoodOnesStopsTheStart) {
    // Started directly rather than through Start, which would count the missing port as a failure.
    ServerProcess server({"--port", "0", kSampleDir + "/referral.xml", dir_.Write("x.xml", "<a>")});
    EXPECT_EQ(server.WaitExit(), 2) << server.Log();
}

// What the client sees of each fault mode.
TEST_F(ReferralServer, CloseModeIsAGracefulCloseForTheClient) {
    const int port = Start({"--close", kSampleDir + "/referral.xml"});
    EXPECT_THROW(ReadLine(port), EIdConnClosedGracefully);
    EXPECT_TRUE(server_->WaitForLog("sent 0 bytes")) << server_->Log();
}

TEST_F(ReferralServer, ResetModeIsConnectionResetByPeer) {
    const int port = Start({"--reset", kSampleDir + "/referral.xml"});
    // FAIL is reached only when ReadLine returns normally. An exception of another type escapes
    // the handler and fails the test too.
    try {
        ReadLine(port);
        FAIL() << "no error";
    } catch (const EIdSocketError& e) {
        EXPECT_EQ(e.LastError(), 10054) << e.Message();
    }
}

TEST_F(ReferralServer, PartialModeSendsTheFirstHalfWithoutLineEnd) {
    const std::string line = "<HL7XML><REF_I12/></HL7XML>"; // 27 bytes
    const int port = Start({"--partial", dir_.Write("m.xml", line + "\n")});
    // Data without a line end followed by a close reads as an empty line here, unlike close mode,
    // where no data at all raises EIdConnClosedGracefully.
    EXPECT_EQ(ReadLine(port), "");
    const int fd = ConnectRaw(port);
    ASSERT_GE(fd, 0);
    // Half of 27 bytes, rounded down, is 13: the text stops after "<HL7XML><REF_".
    EXPECT_EQ(ReadAll(fd), line.substr(0, 13));
    close(fd);
}

TEST_F(ReferralServer, CrlfModeEndsTheLineInCrLfWhichTheClientDrops) {
    const std::string line = "<HL7XML><REF_I12/></HL7XML>";
    const int port = Start({"--crlf", dir_.Write("m.xml", line + "\n")});
    const int fd = ConnectRaw(port);
    ASSERT_GE(fd, 0);
    // The raw socket shows the carriage return on the wire; ReadLine below shows that the link
    // layer strips it together with the line feed.
    EXPECT_EQ(ReadAll(fd), line + "\r\n");
    close(fd);
    EXPECT_EQ(ReadLine(port), line);
}

TEST_F(ReferralServer, DelayModeHoldsTheLineBackWithoutHoldingOtherConnections) {
    const int port = Start({"--delay", "1.5", kSampleDir + "/referral.xml"});
    // Four at once: each waits its own delay, side by side, not one after another.
    const auto start = Clock::now();
    std::vector<int> fds;
    for (int i = 0; i < 4; ++i)
        fds.push_back(ConnectRaw(port));
    for (int fd : fds) {
        ASSERT_GE(fd, 0);
        // All four connections are open by now and none may have data yet, nor may any have been
        // closed.
        EXPECT_FALSE(HasDataWithin(fd, 0ms));
    }
    for (int fd : fds) {
        EXPECT_TRUE(ReadAll(fd).ends_with("</HL7XML>\n"));
        close(fd);
    }
    const auto elapsed = Clock::now() - start;
    // The lower bound leaves 100 ms of tolerance under the 1.5 s delay. The upper one tells the
    // two behaviours apart: four delays in a row would take 6 s.
    EXPECT_GE(elapsed, 1400ms);
    EXPECT_LT(elapsed, 5s) << "the delays ran one after another";
    // Through the link layer the line arrives whole, just later.
    const auto before = Clock::now();
    EXPECT_TRUE(ReadLine(port).starts_with("<?xml"));
    EXPECT_GE(Clock::now() - before, 1400ms);
}

TEST_F(ReferralServer, ServesAtMostEightAtOnceAndGivesUpOnPeersThatNeverRead) {
    // A line far larger than what the socket buffers of a small-window peer hold.
    const std::string big = "<HL7XML><OBX.5>" + std::string(8 << 20, 'x') + "</OBX.5></HL7XML>";
    const int port = Start({"--send-timeout", "1.5", dir_.Write("big.xml", big + "\n")});
    std::vector<int> stalled;
    for (int i = 0; i < 8; ++i) {
        // The small receive buffer and the absence of any read make the server's send block, so
        // each of these connections keeps its slot until the send timeout.
        stalled.push_back(ConnectRaw(port, 4096));
        ASSERT_GE(stalled.back(), 0);
    }
    // Let the server accept the eight; the ninth then waits in the backlog.
    ASSERT_TRUE(HasDataWithin(stalled.back(), 5s));
    const int ninth = ConnectRaw(port);
    ASSERT_GE(ninth, 0);
    EXPECT_FALSE(HasDataWithin(ninth, 500ms)) << "a ninth connection was served at once";
    // Once the send timeout frees the slots, the ninth gets the whole line.
    const std::string received = ReadAll(ninth, 20s);
    // The extra byte is the line feed.
    EXPECT_EQ(received.size(), big.size() + 1);
    EXPECT_TRUE(received.ends_with("</HL7XML>\n"));
    close(ninth);
    EXPECT_TRUE(server_->WaitForLog("send timed out", 8)) << server_->Log();
    for (int fd : stalled)
        close(fd);
}

TEST_F(ReferralServer, OutOfDescriptorsItPausesAcceptingAndServesEveryoneLater) {
    // 0-2, the signal pipe and the listening socket leave room for three connections.
    server_ = std::make_unique<ServerProcess>(
        std::vector<std::string>{"--port", "0", kSampleDir + "/referral.xml"}, std::nullopt, 9);
    const int port = server_->WaitListening();
    ASSERT_GT(port, 0) << server_->Log();
    // Stopped while the eight connect, so that they all wait in the backlog
    // together: a server left running may serve each before the next arrives.
    ASSERT_TRUE(server_->Signal(SIGSTOP));
    std::vector<int> fds;
    for (int i = 0; i < 8; ++i) {
        fds.push_back(ConnectRaw(port));
        // Leaving the loop instead of asserting here makes sure that SIGCONT is still sent; a
        // process left stopped would not act on the SIGTERM from TearDown.
        if (fds.back() < 0)
            break;
    }
    ASSERT_TRUE(server_->Signal(SIGCONT));
    for (int fd : fds)
        ASSERT_GE(fd, 0);
    for (int fd : fds) {
        EXPECT_TRUE(ReadAll(fd, 20s).ends_with("</HL7XML>\n"));
        close(fd);
    }
    EXPECT_TRUE(server_->WaitForLog(" bytes of ", 8)) << server_->Log();
    // A pause per shortage, not a spin on the readable backlog.
    const std::string& log = server_->Log();
    int pauses = 0;
    // Searching on from at + 1 counts each occurrence once. The upper limit of 10 allows roughly
    // one pause per connection, whereas a busy loop would log far more.
    for (auto at = log.find("pausing"); at != std::string::npos; at = log.find("pausing", at + 1))
        ++pauses;
    EXPECT_GE(pauses, 1) << log;
    EXPECT_LE(pauses, 10) << log;
}

// The name serves twice: as the text expected in the log and as the suffix of the test's name.
struct SignalCase {
    const char* name;
    int signal;
};

class EndsCleanly : public testing::TestWithParam<SignalCase> {};

TEST_P(EndsCleanly, OnTheSignalWithExitCode0EvenWithAnExchangePending) {
    // With a delay of 600 seconds the exchange cannot finish by itself, so an exit within 5 s
    // shows that the signal cut it short.
    ServerProcess server({"--port", "0", "--delay", "600", kSampleDir + "/referral.xml"});
    const int port = server.WaitListening();
    ASSERT_GT(port, 0) << server.Log();
    const int fd = ConnectRaw(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(server.Signal(GetParam().signal));
    EXPECT_EQ(server.WaitExit(5s), 0) << server.Log();
    EXPECT_NE(server.Log().find(std::string("stopped by ") + GetParam().name), std::string::npos)
        << server.Log();
    // The pending connection is closed, not left hanging.
    EXPECT_EQ(ReadAll(fd, 5s), "");
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndsCleanly,
                         testing::Values(SignalCase{"SIGTERM", SIGTERM},
                                         SignalCase{"SIGINT", SIGINT}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReferralServer, ListensOnTheAddressGiven) {
    const int port = Start({"--listen", "127.0.0.2", kSampleDir + "/referral.xml"});
    EXPECT_TRUE(ReadLine(port, "127.0.0.2").starts_with("<?xml"));
    EXPECT_THROW(ReadLine(port, "127.0.0.1"), EIdSocketError);
}

struct UsageCase {
    std::vector<std::string> args;
    std::string message;
};

class BadCommandLine : public testing::TestWithParam<UsageCase> {};

TEST_P(BadCommandLine, ExitsWithCode1AndNamesTheProblem) {
    // The arguments go in unchanged, without the port option that Start adds, since some cases
    // test that very option or a missing value.
    ServerProcess server(GetParam().args);
    EXPECT_EQ(server.WaitExit(), 1) << server.Log();
    EXPECT_NE(server.Log().find(GetParam().message), std::string::npos) << server.Log();
}

// Several values sit just past a limit: 65536 follows the highest port, 65535, and 601 follows the
// 600 seconds that another test uses successfully. "nan" is text that common number parsers
// accept, so it needs its own refusal.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadCommandLine,
    testing::Values(UsageCase{{"--port", "65536", "m.xml"}, "--port needs a number"},
                    UsageCase{{"--port", "21x", "m.xml"}, "--port needs a number"},
                    UsageCase{{"--listen", "::1", "m.xml"}, "--listen needs an IPv4 address"},
                    UsageCase{{"--listen", "localhost", "m.xml"}, "--listen needs an IPv4"},
                    UsageCase{{"--delay", "-1", "m.xml"}, "--delay needs a number of seconds"},
                    UsageCase{{"--delay", "601", "m.xml"}, "--delay needs a number of seconds"},
                    UsageCase{{"--delay", "nan", "m.xml"}, "--delay needs a number of seconds"},
                    UsageCase{{"--send-timeout", "0", "m.xml"}, "--send-timeout needs"},
                    UsageCase{{"--close", "--reset", "m.xml"}, "exclude each other"},
                    UsageCase{{"--crlf=yes", "m.xml"}, "--crlf takes no value"},
                    UsageCase{{"--delay"}, "--delay needs a value"},
                    UsageCase{{"--bogus", "m.xml"}, "unknown option '--bogus'"},
                    UsageCase{{"--crlf"}, "no message file given"}));

TEST(ReferralServerHelp, ExplainsEveryOptionAndTheExitCodes) {
    // popen captures standard output only, so the help text has to be written there and not to
    // stderr.
    FILE* help = popen((ServerPath() + " --help").c_str(), "r");
    ASSERT_NE(help, nullptr);
    std::string text;
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, help))
        text.append(buffer, n);
    // pclose returns the wait status, which is 0 only for a normal exit with code 0.
    EXPECT_EQ(pclose(help), 0);
    for (const char* option :
         {"--listen ADDRESS", "--port N", "--crlf", "--delay SECONDS", "--close", "--reset",
          "--partial", "--send-timeout SECONDS", "--help", "--version", "Exit status:", "setcap"})
        EXPECT_NE(text.find(option), std::string::npos) << option;
}

} // namespace
