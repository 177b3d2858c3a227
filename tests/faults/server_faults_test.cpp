// SPDX-License-Identifier: Apache-2.0
// The fault table, server side: the window against a real server on port 21 that
// misbehaves. Each row says what the server does and what the user must see; for
// every row the grid keeps what the last good receipt showed (unless the row says
// otherwise), the history file keeps its bytes, the connection is closed, and the
// next Connect against a good server works as before.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QApplication>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/application_title.h"
#include "shell/message_boxes.h"
#include "tests/faults/window_harness.h"
#include "tests/support/line_server.h"

namespace {

using namespace std::chrono_literals;

// "%s%s%s: %d%s%s": reason, CR LF, "Line", the line, CR LF, the first 40
// characters of that line; then the error display's "." rule.
std::string ParseErrorBox(const std::string& reason, int line, const std::string& first40) {
    return ErrorDisplayText(reason + "\r\nLine: " + std::to_string(line) + "\r\n" + first40);
}

// How the box shows a byte that is not UTF-8.
#define REPLACEMENT "\xEF\xBF\xBD"

// The text goes in unescaped, so a row can pass broken UTF-8 or entity references. The opening
// tags take 22 characters, which leaves 18 characters of the inside in the 40 that a parse error
// quotes.
std::string Wrapped(const std::string& inside) {
    return "<HL7XML><REF_I12><MSH>" + inside + "</MSH></REF_I12></HL7XML>";
}

// A file the external-entity row names; the parser must never open it.
const char kSecretMarker[] = "secret-marker-7d3f";

// One row of the table. The last three fields have defaults, so a row that only names a fault and
// its message gets the window's own bounds, an unchanged grid and no memory check.
struct ServerRow {
    // Also becomes the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    // The server's behaviour; empty when nothing listens (the refusal row).
    std::function<LineServer::Script(const std::string& secretPath)> script;
    // Exact text of the one stop box, or "" when the exchange completes.
    std::function<std::string()> message;
    // Bounds the row needs small (the window's own are 30 s and 64 MiB).
    std::function<void(TIdTCPClient&)> tune = [](TIdTCPClient&) {};
    // What the grid holds afterwards, given what it held before.
    std::function<void(const GridRows& before, const GridRows& after)> grid =
        [](const GridRows& before, const GridRows& after) { EXPECT_EQ(after, before); };
    // Set where the size of the line matters: the test then limits how far the process's peak
    // memory may rise during the faulty Connect.
    bool measureMemory = false;
};

// Rows print by name in test output.
void PrintTo(const ServerRow& row, std::ostream* os) {
    *os << row.name;
}

// The filler has no line feed and no markup, so it makes a line longer without ending it or
// opening an element.
std::string Big(std::size_t bytes) {
    return std::string(bytes, 'A');
}

std::string FiftyMegabyteReferral() {
    std::string line = SampleBytes();
    const std::string open = "<OBX.5>";
    // The search results are used unchecked, so the sample must contain a plain <OBX.5> start tag
    // and its end tag. Only the text between them is replaced; the sample's own line ending stays,
    // which is why the rows add none.
    const std::size_t from = line.find(open) + open.size();
    const std::size_t to = line.find("</OBX.5>");
    return line.replace(from, to - from, Big(50'000'000));
}

std::string NestedTenThousand() {
    std::string s = "<HL7XML><REF_I12>";
    // Each element is closed again below, so the document is well formed and depth is the one
    // thing the parser can object to.
    for (int i = 0; i < 10000; ++i) {
        s += "<MSH>";
    }
    for (int i = 0; i < 10000; ++i) {
        s += "</MSH>";
    }
    return s + "</REF_I12></HL7XML>";
}

std::string BillionLaughs() {
    std::string s = "<?xml version=\"1.0\"?><!DOCTYPE HL7XML [<!ENTITY l0 \"ha\">";
    // Each entity refers ten times to the one before it: l1 stands for 10 copies of "ha", l2 for
    // 100, and l10 for 10 to the power 10. A line of under 1 KB would thus expand to 20 billion
    // bytes.
    for (int i = 1; i <= 10; ++i) {
        s += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j) {
            s += "&l" + std::to_string(i - 1) + ";";
        }
        s += "\">";
    }
    return s + "]>" + Wrapped("<MSH.1>&l10;</MSH.1>");
}

std::string ExternalEntity(const std::string& secretPath) {
    return "<?xml version=\"1.0\"?><!DOCTYPE HL7XML [<!ENTITY x SYSTEM \"file://" + secretPath +
           "\">]>" + Wrapped("<MSH.1>&x;</MSH.1>");
}

// The bytes 80, FE, FF, 9B and C0 are not valid UTF-8 here, so the box shows three replacement
// characters before " garbage" and two at the end; the control characters pass through unchanged.
// There is no NUL inside, so converting the array to std::string keeps it whole.
const char kGarbage[] = "\x01\x02\x7f\x80\xfe\xff garbage \x1b[2J\x9b\xc0";
// C3 opens a two-byte character but 28, the "(", cannot continue it. Only C3 is replaced in the
// box, and the "(" stays.
const char kInvalidUtf8[] = "<MSH.1>caf\xc3\x28</MSH.1>";

// The line in pieces of `size` bytes, each sent after a pause so that the client
// receives it on its own, then `after`.
LineServer::Script InPieces(const std::string& line, std::size_t size,
                            LineServer::Script after = {LineServer::Close()}) {
    LineServer::Script script;
    // A 5-byte line with size 2 becomes Send 2, Wait, Send 2, Wait, Send 1, then the closing
    // steps. The size must be above zero or the loop would not advance.
    for (std::size_t at = 0; at < line.size(); at += size) {
        if (at > 0) {
            script.push_back(LineServer::Wait(1));
        }
        script.push_back(LineServer::Send(line.substr(at, size)));
    }
    // No pause separates the last piece from these steps, so a row that needs one has to put it
    // into `after`.
    script.insert(script.end(), after.begin(), after.end());
    return script;
}

// The sample with an OBX-5 of 5,000 characters: several pieces of 1,023 or
// 1,025 bytes, the note cut across them.
std::string LongNote() {
    // The counter makes the note differ from place to place, so a piece lost, repeated or swapped
    // changes the text. A run of one letter would hide a swap.
    std::string note;
    for (int i = 0; note.size() < 5000; ++i) {
        note += "note " + std::to_string(i) + ", ";
    }
    // The loop may overshoot by part of an entry; the cut makes the length exactly 5,000.
    return note.substr(0, 5000);
}

std::string LongNoteReferral() {
    std::string line = SampleBytes();
    const std::string open = "<OBX.5>";
    const std::size_t from = line.find(open) + open.size();
    const std::size_t to = line.find("</OBX.5>");
    return line.replace(from, to - from, LongNote());
}

void ExpectLongNote(const GridRows& before, const GridRows& after) {
    GridRows expected = before;
    // Rows come first, then columns: row 3, column 1 is the OBX-5 cell, and the rest must equal
    // the sample's grid.
    expected.at(3).at(1) = LongNote();
    EXPECT_EQ(after, expected);
}

void ExpectNulRow(const GridRows&, const GridRows& after) {
    // The grid holds the new document only: nothing of the sample stays.
    GridRows expected = EmptyGrid();
    // Row 0 holds the message element's name; each segment row holds its name in column 0 and its
    // field texts from column 1 on.
    expected.at(0).at(0) = "REF_I12";
    expected.at(1).at(0) = "MSH";
    expected.at(1).at(1) = "nul-row";
    EXPECT_EQ(after, expected);
}

// Holds neither a NUL nor a line feed, so rows can append their own. They append the NUL with an
// explicit length, because a plain C string would end at it.
const char kNulLine[] = "<HL7XML><REF_I12><MSH><MSH.1>nul-row</MSH.1></MSH></REF_I12></HL7XML>";

// Fields are positional, so a row that sets a grid check must spell out an empty tune before it.
// Messages and scripts are functions, run inside the test, so the large documents are not built
// when the table is. Several rows repeat one fault with other piece sizes, and the expected result
// must not depend on them.
const ServerRow kRows[] = {
    {"Refuses", nullptr, [] { return std::string("Socket Error # 10061\r\nConnection refused."); }},
    {"AcceptsAndCloses", [](const std::string&) { return LineServer::Script{LineServer::Close()}; },
     [] { return std::string("Connection Closed Gracefully."); }},
    {"ResetsMidLine",
     [](const std::string&) {
         // The pause lets the client take in the begun line before the reset, so the error arrives
         // in the middle of a line.
         return LineServer::Script{LineServer::Send("<HL7XML><REF_I12><MS"), LineServer::Wait(50),
                                   LineServer::Reset()};
     },
     [] { return std::string("Socket Error # 10054\r\nConnection reset by peer."); }},
    // The begun line is dropped and the empty text fails to parse.
    {"PartOfALineThenCloses",
     [](const std::string&) { return LineServer::Reply("<HL7XML><REF_I12><MSH>"); },
     [] { return ParseErrorBox("Document is empty", 1, ""); }},
    {"SilentPastTheWaitBound",
     [](const std::string&) { return LineServer::Script{LineServer::Silent(20000)}; },
     [] { return std::string("Read timed out."); }, [](TIdTCPClient& c) { c.ReadTimeout = 300ms; }},
    {"LinePastTheSizeBound",
     [](const std::string&) {
         // 64 KiB without a line feed is 16 times the bound set below. The server then stays
         // connected and silent, so the error has to come from the bound and not from a close.
         return LineServer::Script{LineServer::Send(Big(64 * 1024)), LineServer::Silent(20000)};
     },
     [] { return std::string("The server's line is longer than 4096 bytes."); },
     [](TIdTCPClient& c) { c.MaxLineLength = 4096; }},
    {"BinaryGarbage",
     [](const std::string&) { return LineServer::Reply(std::string(kGarbage) + "\n"); },
     [] {
         return ParseErrorBox("Start tag expected, '<' not found", 1,
                              "\x01\x02\x7f" REPLACEMENT REPLACEMENT REPLACEMENT
                              " garbage \x1b[2J" REPLACEMENT REPLACEMENT);
     }},
    {"InvalidUtf8",
     [](const std::string&) { return LineServer::Reply(Wrapped(kInvalidUtf8) + "\n"); },
     [] {
         return ParseErrorBox(
             "Input is not proper UTF-8, indicate encoding !\nBytes: 0xC3 0x28 0x3C 0x2F", 1,
             "<HL7XML><REF_I12><MSH><MSH.1>caf" REPLACEMENT "(</MSH.");
     }},
    // The parser sees the line up to the NUL: a complete document.
    {"NulAfterTheDocument",
     [](const std::string&) {
         // The length 6 counts the NUL and the five characters of "<junk"; without it the string
         // would be empty.
         return LineServer::Reply(Wrapped("<MSH.1>nul-row</MSH.1>") + std::string("\0<junk", 6) +
                                  "\n");
     },
     [] { return std::string(); }, [](TIdTCPClient&) {}, ExpectNulRow},
    {"BillionLaughs", [](const std::string&) { return LineServer::Reply(BillionLaughs() + "\n"); },
     [] {
         return ParseErrorBox("Detected an entity reference loop", 1,
                              BillionLaughs().substr(0, 40));
     }},
    // The entity stays unexpanded, so the field holds no single text.
    {"ExternalEntityNamingALocalFile",
     [](const std::string& secret) { return LineServer::Reply(ExternalEntity(secret) + "\n"); },
     [] { return std::string("Element does not contain a single text node."); },
     [](TIdTCPClient&) {},
     // A failed walk leaves what it wrote of the new document, and only that.
     [](const GridRows&, const GridRows& after) {
         // The walk writes the message and segment names on its way down and fails at the field,
         // so no field text appears.
         GridRows expected = EmptyGrid();
         expected.at(0).at(0) = "REF_I12";
         expected.at(1).at(0) = "MSH";
         EXPECT_EQ(after, expected);
     }},
    {"TenThousandNestedElements",
     [](const std::string&) { return LineServer::Reply(NestedTenThousand() + "\n"); },
     [] {
         return ParseErrorBox("Excessive depth in document: 256 use XML_PARSE_HUGE option", 1,
                              NestedTenThousand().substr(0, 40));
     }},
    {"FiftyMegabyteReferral",
     [](const std::string&) { return LineServer::Reply(FiftyMegabyteReferral()); },
     [] { return std::string(); }, [](TIdTCPClient&) {},
     [](const GridRows& before, const GridRows& after) {
         // The sizes are asserted first because the loops index both grids with operator[], which
         // does not check bounds.
         ASSERT_EQ(after.size(), before.size());
         for (std::size_t row = 0; row < after.size(); ++row) {
             ASSERT_EQ(after[row].size(), before[row].size());
             for (std::size_t col = 0; col < after[row].size(); ++col) {
                 if (row == 3 && col == 1) {
                     EXPECT_EQ(after[row][col], Big(50'000'000)) << "OBX-5 lost or cut";
                 } else {
                     EXPECT_EQ(after[row][col], before[row][col]) << "cell " << col << "," << row;
                 }
             }
         }
     },
     true},
    // The same results whatever pieces the line arrives in.
    {"SampleInOneBytePieces", [](const std::string&) { return InPieces(SampleBytes(), 1); },
     [] { return std::string(); }},
    {"LongNoteIn1023BytePieces",
     [](const std::string&) { return InPieces(LongNoteReferral(), 1023); },
     [] { return std::string(); }, [](TIdTCPClient&) {}, ExpectLongNote},
    {"LongNoteIn1025BytePieces",
     [](const std::string&) { return InPieces(LongNoteReferral(), 1025); },
     [] { return std::string(); }, [](TIdTCPClient&) {}, ExpectLongNote},
    {"NulInTheFirstPieceJunkLater",
     [](const std::string&) {
         // The document is complete before the NUL, but the line ends only at the line feed in the
         // second piece. What lies between must neither change the grid nor raise an error.
         return LineServer::Script{LineServer::Send(kNulLine + std::string("\0<ju", 4)),
                                   LineServer::Wait(50), LineServer::Send("nk></broken\n"),
                                   LineServer::Close()};
     },
     [] { return std::string(); }, [](TIdTCPClient&) {}, ExpectNulRow},
    // A receipt error wins over a parse error whenever both happen.
    {"ParseFaultInTheFirstPieceThenReset",
     [](const std::string&) {
         // The garbage alone is a parse fault, but no line feed ever arrives. The reset therefore
         // decides the message.
         return LineServer::Script{LineServer::Send(kGarbage), LineServer::Wait(50),
                                   LineServer::Send("<more>"), LineServer::Wait(50),
                                   LineServer::Reset()};
     },
     [] { return std::string("Socket Error # 10054\r\nConnection reset by peer."); }},
    {"ParseFaultInTheFirstPieceThenSilence",
     [](const std::string&) {
         // The end tag does not match, so the fault is already in the first piece. How the line
         // goes on decides what the user sees: silence, the size bound, a reset or a close each
         // gives its own message, and only a line feed brings out the mismatch itself.
         return LineServer::Script{LineServer::Send("<HL7XML></REF_I12>"),
                                   LineServer::Silent(20000)};
     },
     [] { return std::string("Read timed out."); }, [](TIdTCPClient& c) { c.ReadTimeout = 300ms; }},
    {"ParseFaultInTheFirstPieceThenPastTheSizeBound",
     [](const std::string&) {
         return LineServer::Script{LineServer::Send("<HL7XML></REF_I12>"), LineServer::Wait(50),
                                   LineServer::Send(Big(64 * 1024)), LineServer::Silent(20000)};
     },
     [] { return std::string("The server's line is longer than 4096 bytes."); },
     [](TIdTCPClient& c) { c.MaxLineLength = 4096; }},
    {"ParseFaultInTheFirstPieceThenCloses",
     [](const std::string&) {
         return LineServer::Script{LineServer::Send("<HL7XML></REF_I12>"), LineServer::Wait(50),
                                   LineServer::Send("<MSH>"), LineServer::Close()};
     },
     // As a close mid-line: the begun line is dropped, whatever it held.
     [] { return ParseErrorBox("Document is empty", 1, ""); }},
    {"InvalidUtf8SplitAcrossPieces",
     [](const std::string&) {
         const std::string line = Wrapped(kInvalidUtf8) + "\n";
         // The cut falls just after C3, so the first piece ends inside a character and the second
         // starts with "(". The message must equal that of the unsplit InvalidUtf8 row, including
         // the four bytes it lists.
         const std::size_t cut = line.find('\xc3') + 1;
         return LineServer::Script{LineServer::Send(line.substr(0, cut)), LineServer::Wait(50),
                                   LineServer::Send(line.substr(cut)), LineServer::Close()};
     },
     [] {
         return ParseErrorBox(
             "Input is not proper UTF-8, indicate encoding !\nBytes: 0xC3 0x28 0x3C 0x2F", 1,
             "<HL7XML><REF_I12><MSH><MSH.1>caf" REPLACEMENT "(</MSH.");
     }},
    // Lines of megabytes load while they arrive: the same results again.
    {"LongLineNulInTheFirstPieceJunkLater",
     [](const std::string&) {
         return LineServer::Script{LineServer::Send(kNulLine + std::string("\0<ju", 4)),
                                   LineServer::Wait(50), LineServer::Send(Big(3'000'000)),
                                   LineServer::Send("nk></broken\n"), LineServer::Close()};
     },
     [] { return std::string(); }, [](TIdTCPClient&) {}, ExpectNulRow},
    {"LongLineParseFaultInTheFirstPieceThenReset",
     [](const std::string&) {
         return LineServer::Script{LineServer::Send("<HL7XML></REF_I12>"), LineServer::Wait(50),
                                   LineServer::Send(Big(3'000'000)), LineServer::Wait(50),
                                   LineServer::Reset()};
     },
     [] { return std::string("Socket Error # 10054\r\nConnection reset by peer."); }},
    {"LongLineParseFaultInTheFirstPieceThenTheLineFeed",
     [](const std::string&) {
         return LineServer::Script{LineServer::Send("<HL7XML></REF_I12>"), LineServer::Wait(50),
                                   LineServer::Send(Big(3'000'000) + "\n"), LineServer::Close()};
     },
     [] {
         // The two tags take 8 and 10 characters, so 22 of the filler complete the 40 quoted.
         return ParseErrorBox("Opening and ending tag mismatch: HL7XML line 1 and REF_I12", 1,
                              "<HL7XML></REF_I12>" + Big(22));
     }},
    {"LongLineClosedInside",
     [](const std::string&) {
         return LineServer::Script{LineServer::Send("<HL7XML><REF_I12>"), LineServer::Wait(50),
                                   LineServer::Send(Big(3'000'000)), LineServer::Close()};
     },
     [] { return ParseErrorBox("Document is empty", 1, ""); }},
    {"LongLinePastTheBoundOnAStartTag",
     [](const std::string&) {
         // 1,100 attributes exceed the parser's bound of 1,024. The three million spaces make the
         // line about 3.01 million bytes, sent as three pieces of at most 1 MiB; the whole start
         // tag is in the first, long before the line ends.
         std::string line = "<HL7XML><REF_I12><MSH";
         for (int i = 0; i < 1'100; ++i)
             line += " a" + std::to_string(i) + "=\"v\"";
         line += "/>" + std::string(3'000'000, ' ') + "</REF_I12></HL7XML>\n";
         return InPieces(line, 1 << 20);
     },
     [] {
         return ParseErrorBox("Excessive attributes on one element: more than 1024 attributes "
                              "and namespace declarations",
                              1, "<HL7XML><REF_I12><MSH a0=\"v\" a1=\"v\" a2=\"");
     }},
    {"TenThousandNestedElementsIn1025BytePieces",
     [](const std::string&) { return InPieces(NestedTenThousand() + "\n", 1025); },
     [] {
         return ParseErrorBox("Excessive depth in document: 256 use XML_PARSE_HUGE option", 1,
                              NestedTenThousand().substr(0, 40));
     }},
};

class ServerFaults : public ::testing::TestWithParam<ServerRow> {};

// Three Connects on one window: a good server sets the baseline, the row's server misbehaves, and
// a good server shows that the window still works. The servers share port 21, so each must be gone
// before the next is made.
TEST_P(ServerFaults, RightMessageNothingLostWindowUsable) {
    const ServerRow& row = GetParam();
    QTemporaryDir state;
    ASSERT_TRUE(state.isValid());
    const std::string folder = state.path().toStdString();
    const std::string history = folder + "/vomla_temp_IP.txt";
    const std::string secret = folder + "/secret.txt";
    // Written before the watch below is set, so the test's own access raises no event.
    WriteBytes(secret, kSecretMarker);

    Window window(folder);
    ASSERT_TRUE(window.StartupBoxes().empty()) << window.StartupBoxes().front().text;

    GridRows before;
    {
        // The inner scope destroys this server and so frees port 21 for the row's own.
        LineServer good(21, LineServer::Reply(SampleBytes()));
        if (!good.ok()) {
            GTEST_SKIP() << "port 21: " << good.error();
        }
        const std::vector<SeenBox> boxes = window.Connect();
        ASSERT_TRUE(boxes.empty()) << boxes.front().text;
        before = window.Grid();
        ASSERT_EQ(before.at(0).at(0), "REF_I12");
        ASSERT_EQ(before.at(2).at(1), "Quellmann^Ilse^Marta");
    }
    const std::optional<std::string> historyBefore = ReadBytes(history);
    // The first Connect records the default address. Later ones use the same address, so the file
    // must keep these bytes even after a success.
    ASSERT_EQ(historyBefore, "127.0.0.1\r\n");

    // Non-blocking, because the test expects no event and the read near the end would otherwise
    // wait forever.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, secret.c_str(), IN_OPEN | IN_ACCESS), 0);

    std::vector<SeenBox> boxes;
    long growth = 0;
    {
        std::unique_ptr<LineServer> server;
        // Without a script nothing may listen, so the row only checks that the port is free. If
        // another program held it, Connect would reach that program instead of being refused.
        if (row.script) {
            server = std::make_unique<LineServer>(21, row.script(secret));
            ASSERT_TRUE(server->ok()) << server->error();
        } else {
            std::string why;
            if (!LineServer::CanBind(21, &why)) {
                GTEST_SKIP() << "something else holds port 21: " << why;
            }
        }
        // Applied after the baseline Connect, so that one runs under the window's own bounds.
        // Nothing here puts them back, so the last Connect starts with the row's values too.
        row.tune(*window.form().TCPClient);
        // A peak does not fall again, so the difference is what this Connect added above the
        // highest point so far. Memory used below an earlier peak does not show.
        const long peakBefore = PeakRssBytes();
        boxes = window.Connect();
        growth = PeakRssBytes() - peakBefore;
        EXPECT_FALSE(window.form().TCPClient->Connected());
        if (server) {
            EXPECT_EQ(server->connections(), 1);
        }
    }

    const std::string expected = row.message();
    if (expected.empty()) {
        EXPECT_TRUE(boxes.empty()) << boxes.front().text;
    } else {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, expected);
        EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
        EXPECT_EQ(boxes[0].title, ApplicationTitle());
        EXPECT_EQ(boxes[0].buttons.size(), 1u);
    }
    for (const SeenBox& box : boxes) {
        // The marker must not leak through an error text either, for instance in the quoted start
        // of a line.
        EXPECT_EQ(box.text.find(kSecretMarker), std::string::npos);
    }
    const GridRows after = window.Grid();
    // Rows without a check of their own require the grid to be exactly as the good receipt left
    // it.
    row.grid(before, after);
    for (const std::vector<std::string>& cells : after) {
        for (const std::string& cell : cells) {
            EXPECT_EQ(cell.find(kSecretMarker), std::string::npos)
                << "a local file reached the grid";
        }
    }
    char events[4096];
    // With nothing queued a non-blocking read returns -1. An open or a read of the file would have
    // queued an event, and the result would be its size.
    EXPECT_LT(::read(watch, events, sizeof events), 0) << "the named local file was opened";
    ::close(watch);
    EXPECT_EQ(ReadBytes(history), historyBefore);
    if (row.measureMemory) {
        // Loose: the line, its copies on the way to the grid and the parser's
        // working set, but nothing that grows without bound.
        std::printf("[   info   ] peak RSS growth for the row: %.0f MB\n", growth / 1e6);
        // The limit is 16 times the note's 50 million bytes, that is 800 MB.
        EXPECT_LT(growth, 16L * 50'000'000) << "peak memory grew by " << growth / 1000000 << " MB";
    }

    // The window is usable: the next Connect to a good server shows the sample.
    LineServer good(21, LineServer::Reply(SampleBytes()));
    ASSERT_TRUE(good.ok()) << good.error();
    boxes = window.Connect();
    EXPECT_TRUE(boxes.empty()) << boxes.front().text;
    // Holds also for rows that changed the grid: the new receipt must replace whatever the faulty
    // one left there.
    EXPECT_EQ(window.Grid(), before);
    EXPECT_EQ(ReadBytes(history), historyBefore);
}

// ValuesIn copies the table while tests are registered, so kRows has to be defined above this line
// in the same file.
INSTANTIATE_TEST_SUITE_P(Table, ServerFaults, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
