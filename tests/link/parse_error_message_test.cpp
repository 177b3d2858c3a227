// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "link/parse_error_message.h"

using namespace std::string_literals;

namespace {

// Compares the composed error text byte for byte with what is expected, reason first, then the
// line number, then at most 40 characters of that line. A table of MessageCase rows feeds the
// parameterised test, which passes a row's four inputs to ParseErrorMessage and compares the
// result with its message. The last test takes such a text and has InFileLines shift its line
// number from the document to the file around it.
std::string Repeat(const std::string& piece, int times) {
    std::string s;
    for (int i = 0; i < times; ++i)
        s += piece;
    return s;
}

// One replacement character takes three bytes in UTF-8, so seven invalid bytes such as C0 AF ED A0
// 80 E6 97 come out as 21.
const std::string kFffd = "\xEF\xBF\xBD";

struct MessageCase {
    const char* what;
    std::string bytes;
    // Counted from 1. A number without a line behind it, 0 or one past the end, is still printed,
    // with nothing after it.
    int line;
    // With nullptr the bytes are read as UTF-8.
    const char* encoding;
    std::string reason;
    std::string message;
    // GoogleTest finds this by argument lookup and prints a parameter through it, so test output
    // shows the case's name and not its raw bytes.
    friend void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.what; }
};

class ParseErrorText : public testing::TestWithParam<MessageCase> {};

TEST_P(ParseErrorText, Is) {
    const MessageCase& c = GetParam();
    EXPECT_EQ(ParseErrorMessage(c.bytes, c.line, c.encoding, c.reason), c.message) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ParseErrorText,
    testing::Values(
        MessageCase{"one line feed at the reason's end is dropped", "<a>", 1, nullptr, "Boom\n\n",
                    "Boom\n\r\nLine: 1\r\n<a>"},
        MessageCase{"a reason without a line feed", "<a>", 1, nullptr, "Boom",
                    "Boom\r\nLine: 1\r\n<a>"},
        MessageCase{"line 0, as an encoding error reports it, has no text", "<a>", 0, nullptr, "R",
                    "R\r\nLine: 0\r\n"},
        MessageCase{"a line past the end has no text", "<a>\n<b>", 3, nullptr, "R",
                    "R\r\nLine: 3\r\n"},
        MessageCase{"lines are counted at LF", "x\ny\nz", 2, nullptr, "R", "R\r\nLine: 2\r\ny"},
        MessageCase{"the CR of a CR LF ends the line", "x\r\ny\r\n", 1, nullptr, "R",
                    "R\r\nLine: 1\r\nx"},
        MessageCase{"a lone CR is part of the line", "a\rb\nc", 1, nullptr, "R",
                    "R\r\nLine: 1\r\na\rb"},
        MessageCase{"a CR at the very end stays", "ab\r", 1, nullptr, "R", "R\r\nLine: 1\r\nab\r"},
        MessageCase{"a CR as the 40th character counts as one", Repeat("x", 39) + "\ry", 1, nullptr,
                    "R", "R\r\nLine: 1\r\n" + Repeat("x", 39) + "\r"},
        MessageCase{"40 characters, not bytes", Repeat("\xC3\xA9", 45), 1, nullptr, "R",
                    "R\r\nLine: 1\r\n" + Repeat("\xC3\xA9", 40)},
        MessageCase{"the byte order mark at the start is no character",
                    "\xEF\xBB\xBF" + Repeat("x", 45), 1, nullptr, "R",
                    "R\r\nLine: 1\r\n" + Repeat("x", 40)},
        MessageCase{"U+FEFF later in the text is a character", "x\n\xEF\xBB\xBFy", 2, nullptr, "R",
                    "R\r\nLine: 2\r\n\xEF\xBB\xBFy"},
        MessageCase{"each byte of invalid UTF-8 becomes U+FFFD",
                    "a\xE9\xFF"
                    "b\xC0\xAF\xED\xA0\x80\xE6\x97",
                    1, nullptr, "R",
                    "R\r\nLine: 1\r\na" + Repeat(kFffd, 2) + "b" + Repeat(kFffd, 7)},
        MessageCase{"UTF-8 named in any letter case is not converted", "a\xE9", 1, "utf-8", "R",
                    "R\r\nLine: 1\r\na" + kFffd},
        MessageCase{"an encoding without a converter leaves the bytes as UTF-8", "\xC3\xA9", 1,
                    "X-BOGUS-42", "R", "R\r\nLine: 1\r\n\xC3\xA9"},
        MessageCase{"ISO-8859-1 is decoded", "\xE9t\xE9\n", 1, "ISO-8859-1", "R",
                    "R\r\nLine: 1\r\n\xC3\xA9t\xC3\xA9"},
        MessageCase{"a byte windows-1252 does not define becomes U+FFFD",
                    "a\x81"
                    "b",
                    1, "windows-1252", "R", "R\r\nLine: 1\r\na" + kFffd + "b"},
        MessageCase{"a character cut off at the end becomes U+FFFD", "a\x82", 1, "Shift_JIS", "R",
                    "R\r\nLine: 1\r\na" + kFffd},
        MessageCase{"a line found after many decoded pieces",
                    Repeat("\xE9", 40000) + "\n\xE9"
                                            "bc",
                    2, "ISO-8859-1", "R",
                    "R\r\nLine: 2\r\n\xC3\xA9"
                    "bc"}));

} // namespace

// A document's line counted in its file: only the number after "Line: " moves.
TEST(ParseErrorText, InFileLines) {
    const std::string message = ParseErrorMessage("<a>\n<b>", 2, nullptr, "Boom: line 2 of b");
    // The new number is line + first - 1, so 2 with first 5 gives 6. A first of 1 or 0 leaves the
    // message as it was.
    const std::pair<std::size_t, std::string> rows[] = {
        {1, message},
        {0, message},
        {5, "Boom: line 2 of b\r\nLine: 6\r\n<b>"},
        {1000000, "Boom: line 2 of b\r\nLine: 1000001\r\n<b>"},
    };
    for (const auto& [first, expected] : rows)
        EXPECT_EQ(InFileLines(message, first), expected) << first;
    // Line 0 (an encoding error) names no line of the file either.
    EXPECT_EQ(InFileLines("R\r\nLine: 0\r\n", 7), "R\r\nLine: 0\r\n");
    // Without a "Line: " part, or with no number after it, the text comes back unchanged.
    EXPECT_EQ(InFileLines("no line here", 7), "no line here");
    EXPECT_EQ(InFileLines("R\r\nLine: x\r\n", 7), "R\r\nLine: x\r\n");
}
