// SPDX-License-Identifier: Apache-2.0
// The line framing on its own: bytes fed in pieces split at awkward places, the
// lines they make, and where the bound stops them.
#include "link/line_framing.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Step = TLineFraming::Step;

const char* StepName(Step step) {
    switch (step) {
    case Step::More:
        return "More";
    case Step::Line:
        return "Line";
    case Step::TooLong:
        return "TooLong";
    }
    return "?";
}

struct Framed {
    std::vector<std::string> lines; // each line's bytes as sent, in order
    Step last = Step::More;
};

// Feeds the pieces in order, taking each line as soon as it is complete (also
// the next one already held); stops feeding once a line is too long.
Framed Frame(TLineFraming& framing, const std::vector<std::string>& pieces) {
    Framed out;
    for (const std::string& piece : pieces) {
        out.last = framing.Feed(piece);
        while (out.last == Step::Line) {
            const TReceivedLine line = framing.TakeLine();
            EXPECT_FALSE(line.closedInLine);
            out.lines.push_back(line.sent);
            out.last = framing.Next();
        }
        if (out.last == Step::TooLong)
            break;
    }
    return out;
}

// Pieces of `size` bytes of `bytes`.
std::vector<std::string> Pieces(const std::string& bytes, std::size_t size) {
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < bytes.size(); at += size)
        pieces.push_back(bytes.substr(at, size));
    return pieces;
}

TEST(LineFraming, PiecesMakeLinesUpToTheBound) {
    const std::string big(300 << 10, 'x'); // outgrows the first room for a line
    // Past the part of the room a short line uses, so held in other pages;
    // a byte out of place shows in the pattern.
    std::string huge(5 << 20, '\0');
    for (std::size_t i = 0; i < huge.size(); ++i)
        huge[i] = char('a' + i % 23);
    const struct {
        const char* name;
        std::vector<std::string> pieces;
        std::size_t bound;
        std::vector<std::string> lines;
        Step last;
    } cases[] = {
        {"one piece", {"<a/>\n"}, 100, {"<a/>"}, Step::More},
        {"CR at a piece end", {"<a/>\r", "\n"}, 100, {"<a/>\r"}, Step::More},
        {"LF first in a piece", {"<a/>", "\nnext"}, 100, {"<a/>"}, Step::More},
        {"one byte a piece", {"a", "\r", "\r", "\n"}, 100, {"a\r\r"}, Step::More},
        {"empty pieces", {"", "a", "", "\n"}, 100, {"a"}, Step::More},
        {"empty line", {"\n"}, 100, {""}, Step::More},
        {"two lines in one piece", {"one\r\ntwo\n"}, 100, {"one\r", "two"}, Step::More},
        {"a line held whole after the one taken",
         {"one\ntwo", "\nthree"},
         100,
         {"one", "two"},
         Step::More},
        {"NUL ends no line",
         {std::string("a\0", 2), "b\n"},
         100,
         {std::string("a\0b", 3)},
         Step::More},
        {"LF alone in the last piece", {"ab", "c", "\n"}, 100, {"abc"}, Step::More},
        {"exactly the bound", {"ab", "cd\n"}, 4, {"abcd"}, Step::More},
        {"exactly the bound, no LF yet", {"abcd"}, 4, {}, Step::More},
        {"one past the bound, no LF", {"abc", "de"}, 4, {}, Step::TooLong},
        {"one past the bound, LF in the same piece", {"abcde\n"}, 4, {}, Step::TooLong},
        {"the CR counts against the bound", {"abcd\r\n"}, 4, {}, Step::TooLong},
        {"LF right after the bound arrives alone", {"abcd", "\n"}, 4, {"abcd"}, Step::More},
        {"a line too long after a good one", {"ab\nabcde"}, 4, {"ab"}, Step::TooLong},
        {"bound of one byte", {"ab\n"}, 1, {}, Step::TooLong},
        {"a long line in receive-sized pieces",
         Pieces(big + "\r\nrest", 1024),
         big.size() + 1,
         {big + "\r"},
         Step::More},
        {"a line of 5 MiB in receive-sized pieces, then the next",
         Pieces(huge + "\nnext\n", 1024),
         huge.size() + 1,
         {huge, "next"},
         Step::More},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TLineFraming framing;
        framing.MaxLineLength = c.bound;
        const Framed out = Frame(framing, c.pieces);
        EXPECT_EQ(out.lines, c.lines);
        EXPECT_STREQ(StepName(out.last), StepName(c.last));
    }
}

// What a server sent before it closed inside a line comes out marked as such,
// and nothing of it stays for a later line.
TEST(LineFraming, BytesOfALineNeverEnded) {
    TLineFraming framing;
    ASSERT_EQ(Frame(framing, {"first\nsec", "ond\r"}).lines, std::vector<std::string>{"first"});
    EXPECT_FALSE(framing.Empty());
    const TReceivedLine unended = framing.TakeUnended();
    EXPECT_TRUE(unended.closedInLine);
    EXPECT_EQ(unended.sent, "second\r");
    EXPECT_TRUE(framing.Empty());
    EXPECT_EQ(framing.Next(), Step::More);
    EXPECT_THROW(framing.TakeLine(), std::logic_error);

    // Cleared, it starts again with nothing held.
    Frame(framing, {"left\nover"});
    framing.Clear();
    EXPECT_TRUE(framing.Empty());
    EXPECT_EQ(Frame(framing, {"new\n"}).lines, std::vector<std::string>{"new"});
}

// The line, its CR and the text the parser reads, from the bytes as sent.
TEST(LineFraming, ReceivedLineReadsItsBytes) {
    const struct {
        const char* name;
        std::string sent;
        bool closedInLine;
        std::string line;
        bool endedInCr;
        std::string text;
    } cases[] = {
        {"plain", "<a/>", false, "<a/>", false, "<a/>"},
        {"CR LF", "<a/>\r", false, "<a/>", true, "<a/>"},
        {"two CRs keep one", "<a/>\r\r", false, "<a/>\r", true, "<a/>\r"},
        {"only CR", "\r", false, "", true, ""},
        {"CR inside", "a\rb", false, "a\rb", false, "a\rb"},
        {"NUL cuts the text only", std::string("<a>x\0y</a>\r", 11), false,
         std::string("<a>x\0y</a>", 10), true, "<a>x"},
        {"closed inside the line", "<a/>\r", true, "", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TReceivedLine received{c.sent, c.closedInLine};
        EXPECT_EQ(received.Line(), c.line);
        EXPECT_EQ(received.EndedInCr(), c.endedInCr);
        EXPECT_EQ(received.Text(), c.text);
        EXPECT_EQ(std::move(received).TakeLine(), c.line);
    }
}

} // namespace
