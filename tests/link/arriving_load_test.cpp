// SPDX-License-Identifier: Apache-2.0
// The load of a line while it arrives: whatever pieces the server sends, the
// document or the error is the one a load of the whole line gives, and the
// receipt's own error wins.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "link/arriving_load.h"
#include "link/cancel_signal.h"
#include "link/exception.h"
#include "link/line_tap.h"
#include "link/tcp_client.h"
#include "link/xml_document.h"
#include "tests/support/line_server.h"
#include "tests/support/sample.h"
#include "tests/support/xml_describe.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using LS = LineServer;
using Clock = std::chrono::steady_clock;

// What a load gave: the tree and encoding, or the error's message.
struct Loaded {
    std::string tree;
    std::string encoding;
    std::string error;
    bool operator==(const Loaded&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Loaded& l) {
    return os << (l.error.empty() ? "tree " + l.tree.substr(0, 200) + " in " + l.encoding
                                  : "error " + l.error);
}

Loaded Outcome(const TXMLDocument& doc, std::exception_ptr error) {
    if (!error)
        return {Describe(doc.ChildNodes()), doc.Encoding(), ""};
    EXPECT_FALSE(doc.Active()) << "a failed load left a document";
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        return {"", "", e.Message()};
    }
}

Loaded LoadWhole(std::string_view text) {
    TXMLDocument doc;
    std::exception_ptr error;
    try {
        doc.LoadFromXML(text);
    } catch (...) {
        error = std::current_exception();
    }
    return Outcome(doc, error);
}

// `line` in pieces of `size` bytes; a pause between them makes each arrive on
// its own (without one, the pieces run together as the kernel likes).
LS::Script InPieces(const std::string& line, std::size_t size, bool pause) {
    LS::Script script;
    for (std::size_t at = 0; at < line.size(); at += size) {
        if (at > 0 && pause)
            script.push_back(LS::Wait(1));
        script.push_back(LS::Send(line.substr(at, size)));
    }
    script.push_back(LS::Close());
    return script;
}

// Lines of every length are loaded as they arrive here, unless told otherwise.
TArrivingLoad Exchange(const LS::Script& script, TXMLDocument& doc,
                       const TCancelSignal* cancel = nullptr, void (*tune)(TIdTCPClient&) = nullptr,
                       std::size_t loadAsItArrivesFrom = 0) {
    LineServer server(0, script);
    EXPECT_TRUE(server.ok()) << server.error();
    TIdTCPClient client;
    client.Port = server.port();
    if (tune)
        tune(client);
    return ReceiveAndLoad(client, "127.0.0.1", doc, cancel, loadAsItArrivesFrom);
}

std::string ManySmall(std::size_t bytes) {
    std::string s = "<HL7XML><REF_I12>";
    for (int i = 0; s.size() < bytes; ++i)
        s += "<MSH><MSH.1>" + std::to_string(i) + "</MSH.1><MSH.2 a=\"&amp;\"/></MSH>";
    return s + "</REF_I12></HL7XML>";
}

std::string Nested(int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i)
        s += "<a>";
    for (int i = 0; i < levels; ++i)
        s += "</a>";
    return s;
}

std::string ManyAttributes(int count) {
    std::string s = "<a";
    for (int i = 0; i < count; ++i)
        s += " a" + std::to_string(i) + "=\"v\"";
    return s + "/>";
}

struct Row {
    const char* name;
    std::string line; // up to its line feed, which is added
};

std::vector<Row> Rows() {
    std::string sample = SampleBytes();
    while (!sample.empty() && (sample.back() == '\n' || sample.back() == '\r'))
        sample.pop_back();
    return {
        {"Sample", sample},
        {"SampleEndingInCrLf", sample + "\r"},
        {"CrInsideTheLine", "<HL7XML>a\rb</HL7XML>\r"},
        {"ManySmallElements", ManySmall(300'000)},
        {"OneLongText", "<HL7XML><F>" + std::string(300'000, 'x') + "</F></HL7XML>"},
        {"InvalidUtf8Late", ManySmall(9'000) + "<b>caf\xc3\x28</b>"},
        {"Latin1WithAnErrorLate", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xe9" +
                                      std::string(6'000, 'y') + "</b>"},
        {"TooDeep", Nested(300)},
        {"TooManyAttributes", ManyAttributes(1'025)},
        {"BoundPassedAfterAnError", "<a></b>" + ManyAttributes(1'025)},
        {"DoubleHyphenInAComment", ManySmall(5'000) + "<!-- a -- b -->" + ManySmall(5'000)},
        {"DoubleHyphenAtTheEnd", "<a><!--x--y"},
        {"BoundPassedAtTheSecondRead",
         ManyAttributes(1'024).substr(0, 3'990) + "<b></c>" + ManyAttributes(1'025)},
        {"DecodedEncoding", "<?xml version=\"1.0\" encoding=\"UTF-7\"?><HL7XML><F>+AOk-" +
                                std::string(3'000, 'z') + "</F>" + ManyAttributes(1'025) +
                                "</HL7XML>"},
        {"Garbage", "\x01\x02\x7f\x80\xfe\xff garbage"},
        {"ExtraContent", "<a/>text"},
        {"Unclosed", "<HL7XML><REF_I12>"},
        {"Empty", ""},
        {"OnlyCr", "\r"},
        {"NulInTheFirstPieceJunkLater", "<a>x</a>"s + '\0' + "<junk" + std::string(5'000, 'j')},
        {"NulAfterCr", "<a>x</a>\r"s + '\0' + "junk\r"},
    };
}

class ArrivingLoadPieces : public ::testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {};

TEST_P(ArrivingLoadPieces, SameDocumentOrErrorAsTheWholeLine) {
    const auto [rowIndex, size] = GetParam();
    const Row row = Rows()[rowIndex];
    SCOPED_TRACE(row.name);
    // One-byte pieces run together anyway; pauses only where they are few.
    const bool pause = size > 1 && row.line.size() / size < 400;
    // Loaded as it arrives, and as the window loads it (a short line after it).
    for (const std::size_t from : {std::size_t(0), kLoadAsItArrivesFrom}) {
        TXMLDocument doc;
        const TArrivingLoad got =
            Exchange(InPieces(row.line + "\n", size, pause), doc, nullptr, nullptr, from);
        ASSERT_FALSE(got.receiptError);
        ASSERT_TRUE(got.loaded);
        EXPECT_EQ(got.received.sent, row.line);
        EXPECT_EQ(Outcome(doc, got.loadError), LoadWhole(got.received.Text())) << "from " << from;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ArrivingLoadPieces,
                         ::testing::Combine(::testing::Range<std::size_t>(0, Rows().size()),
                                            ::testing::Values<std::size_t>(1, 1023, 1025, 4001,
                                                                           1 << 20)),
                         [](const auto& info) {
                             return std::string(Rows()[std::get<0>(info.param)].name) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

// The parse fails in the first piece; the receipt still reads to the line
// feed, and the message quotes the whole line, bytes of later pieces too.
TEST(ArrivingLoad, AnEarlyParseErrorQuotesTheWholeLine) {
    TXMLDocument doc;
    const std::string first = "<HL7XML></REF_I12>";
    const std::string later = "<more>and more text after the fault</more>";
    const TArrivingLoad got =
        Exchange({LS::Send(first), LS::Wait(100), LS::Send(later + "\n"), LS::Silent(20'000)}, doc);
    ASSERT_FALSE(got.receiptError);
    ASSERT_TRUE(got.loaded);
    EXPECT_EQ(got.received.sent, first + later);
    const Loaded loaded = Outcome(doc, got.loadError);
    EXPECT_EQ(loaded, LoadWhole(first + later));
    EXPECT_NE(loaded.error.find("<HL7XML></REF_I12><more>and more text"), std::string::npos)
        << loaded.error;
}

struct ReceiptErrorRow {
    const char* name;
    LS::Script script;
    void (*tune)(TIdTCPClient&);
    std::string message;
};

// A receipt error wins over the load's, whichever came first; no document is
// taken from a line that did not come whole.
TEST(ArrivingLoad, TheReceiptsErrorWins) {
    const ReceiptErrorRow rows[] = {
        {"ParseFaultThenReset",
         {LS::Send("\x01\x02 garbage"), LS::Wait(50), LS::Send("<more>"), LS::Wait(50),
          LS::Reset()},
         nullptr,
         "Socket Error # 10054\r\nConnection reset by peer."},
        {"GoodStartThenSilence",
         {LS::Send("<HL7XML><REF_I12>"), LS::Silent(20'000)},
         [](TIdTCPClient& c) { c.ReadTimeout = 200ms; },
         "Read timed out."},
        {"DocumentDoneThenPastTheSizeBound",
         {LS::Send("<a/>"), LS::Wait(50), LS::Send(std::string(64 * 1024, ' ')),
          LS::Silent(20'000)},
         [](TIdTCPClient& c) { c.MaxLineLength = 4096; },
         "The server's line is longer than 4096 bytes."},
        {"NulThenReset",
         {LS::Send("<a/>"s + '\0'), LS::Wait(50), LS::Reset()},
         nullptr,
         "Socket Error # 10054\r\nConnection reset by peer."},
    };
    for (const ReceiptErrorRow& row : rows) {
        SCOPED_TRACE(row.name);
        TXMLDocument doc;
        const TArrivingLoad got = Exchange(row.script, doc, nullptr, row.tune);
        ASSERT_TRUE(got.receiptError);
        EXPECT_FALSE(got.loaded);
        EXPECT_FALSE(got.loadError);
        try {
            std::rethrow_exception(got.receiptError);
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), row.message);
        }
    }
}

// A line the server closed inside is no line: the bytes the loader saw of it
// are not a document (the caller loads the empty text, as before).
TEST(ArrivingLoad, ALineClosedInsideIsNotLoaded) {
    TXMLDocument doc;
    const TArrivingLoad got =
        Exchange({LS::Send("<a/>"), LS::Wait(50), LS::Send("<b/>"), LS::Close()}, doc);
    ASSERT_FALSE(got.receiptError);
    EXPECT_TRUE(got.received.closedInLine);
    EXPECT_FALSE(got.loaded);
    EXPECT_FALSE(got.loadError);
}

// Raised while the loader waits for the next piece, the cancel ends both at once.
TEST(ArrivingLoad, ACancelEndsTheReceiptAndTheWaitingLoad) {
    TCancelSignal cancel;
    std::thread raiser([&] {
        std::this_thread::sleep_for(200ms);
        cancel.Raise();
    });
    TXMLDocument doc;
    const auto start = Clock::now();
    const TArrivingLoad got =
        Exchange({LS::Send("<HL7XML><REF_I12>"), LS::Silent(20'000)}, doc, &cancel);
    const auto took = Clock::now() - start;
    raiser.join();
    EXPECT_LT(took, 2s);
    ASSERT_TRUE(got.receiptError);
    EXPECT_THROW(std::rethrow_exception(got.receiptError), EIdCancelled);
    EXPECT_FALSE(got.loaded);
    EXPECT_FALSE(doc.Active());
}

// The tap's reads, fed by hand: a read is served whole or at the text's end,
// a CR waits for what follows it, and the end of the receipt wakes a reader.
TEST(LineTap, AReadWaitsUntilItCanBeServedWhole) {
    TLineTap tap;
    TLineFraming framing;
    std::vector<long> reads;
    std::string seen;
    std::thread reader([&] {
        char buffer[8];
        std::size_t pos = 0;
        for (long n; (n = tap.Read(pos, buffer, sizeof buffer)) > 0; pos += std::size_t(n)) {
            reads.push_back(n);
            seen.append(buffer, std::size_t(n));
        }
    });
    // Each piece after a pause, so that the reader waits for every one.
    for (const char* piece : {"<a>", "x", "yz</", "a>\r", "\n"}) {
        std::this_thread::sleep_for(20ms);
        ASSERT_EQ(tap.Feed(framing, piece) == TLineFraming::Step::Line,
                  std::string_view(piece) == "\n");
    }
    tap.Hold();
    const TReceivedLine line = framing.TakeLine();
    tap.End(line.Text());
    reader.join();
    EXPECT_EQ(seen, "<a>xyz</a>");
    EXPECT_EQ(reads, (std::vector<long>{8, 2}));
    EXPECT_EQ(tap.Whole(), std::optional<std::string_view>("<a>xyz</a>"));
}

// A CR at the end of what came may be the one before the line feed: no read
// takes it until the next byte says.
TEST(LineTap, ACrAtTheEndWaitsForTheNextByte) {
    TLineTap tap;
    TLineFraming framing;
    tap.Feed(framing, "<a/>\r");
    std::string got;
    std::thread reader([&] {
        char buffer[5];
        const long n = tap.Read(0, buffer, sizeof buffer);
        got.assign(buffer, std::size_t(std::max(n, 0L)));
    });
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(tap.Feed(framing, "\n"), TLineFraming::Step::Line);
    tap.Hold();
    const TReceivedLine line = framing.TakeLine();
    tap.End(line.Text());
    reader.join();
    EXPECT_EQ(got, "<a/>");
}

TEST(LineTap, AFailedReceiptFailsTheWaitingReaderAndTheWhole) {
    TLineTap tap;
    TLineFraming framing;
    tap.Feed(framing, "<a>");
    long result = 0;
    std::thread reader([&] {
        char buffer[16];
        result = tap.Read(0, buffer, sizeof buffer);
    });
    std::this_thread::sleep_for(50ms);
    tap.Fail();
    reader.join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(tap.Whole(), std::nullopt);
    // The end comes too late to change anything.
    tap.End("<a/>");
    EXPECT_EQ(tap.Whole(), std::nullopt);
}

} // namespace
