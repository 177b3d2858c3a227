// SPDX-License-Identifier: Apache-2.0
// The text rules every part of the program shares: line breaks, UTF-8 cuts,
// XML's white space.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "link/line_breaks.h"
#include "link/utf8.h"
#include "link/xml_blank.h"

namespace {

TEST(LineBreaks, SplitAtCrLfLoneCrAndLoneLf) {
    struct Case {
        std::string_view text;
        std::vector<std::string_view> lines;
    };
    // A break ends a line and does not start one, so what follows the last break counts only when
    // it is not empty: "a\n" gives one line, "\r\n\n" gives two empty ones and empty text gives
    // none.
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"a\rb\nc", {"a", "b", "c"}},
        {"a\n\rb", {"a", "", "b"}}, // LF CR is two breaks
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"a\n", {"a"}},
        {"a\r", {"a"}},
        {"\n", {""}},
        {"\r\n\n", {"", ""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitLines(c.text), c.lines) << testing::PrintToString(std::string(c.text));
}

TEST(LineBreaks, OneFinalBreakDropped) {
    EXPECT_EQ(WithoutFinalLineBreak("a\r\n"), "a");
    EXPECT_EQ(WithoutFinalLineBreak("a\n"), "a");
    EXPECT_EQ(WithoutFinalLineBreak("a\r"), "a");
    EXPECT_EQ(WithoutFinalLineBreak("a\n\n"), "a\n");
    EXPECT_EQ(WithoutFinalLineBreak("a\n\r"), "a\n");
    EXPECT_EQ(WithoutFinalLineBreak("a"), "a");
}

TEST(LineBreaks, LengthAtEachPlace) {
    // CR LF is one break of length 2 when read from its CR at index 1, yet its LF alone at index 2
    // still measures 1. The table runs to index 8 although the text has 7 characters, so asking at
    // or past the end must give 0.
    const std::string_view text = "x\r\ny\rz\n";
    const std::size_t expected[] = {0, 2, 1, 0, 1, 0, 1, 0, 0};
    for (std::size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(LineBreakAt(text, i), expected[i]) << i;
    const std::u16string wide = u"\r\n\u00E9\r";
    EXPECT_EQ(LineBreakAt(wide, 0), 2u);
    EXPECT_EQ(LineBreakAt(wide, 2), 0u);
    EXPECT_EQ(LineBreakAt(wide, 3), 1u);
}

TEST(Utf8, PrefixEndsOnACharacterBoundary) {
    const std::string_view text = "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80z"; // a é 日 😀 z
    // The characters take 1, 2, 3, 4 and 1 bytes, so they end at 1, 3, 6, 10 and 11. A limit of 5
    // falls inside the third one and backs up to 3; limits beyond 11 give the whole text.
    const std::size_t ends[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10, 11, 11};
    for (std::size_t bytes = 0; bytes < std::size(ends); ++bytes)
        EXPECT_EQ(Utf8Prefix(text, bytes).size(), ends[bytes]) << bytes;
    EXPECT_EQ(Utf8CharacterCount(text), 5u);
    EXPECT_EQ(Utf8CharacterCount("\xA9x"), 1u); // a stray continuation byte adds none
    const std::size_t firstChars[] = {0, 1, 3, 6, 10, 11, 11};
    for (std::size_t chars = 0; chars < std::size(firstChars); ++chars)
        EXPECT_EQ(Utf8FirstCharacters(text, chars).size(), firstChars[chars]) << chars;
    EXPECT_TRUE(IsUtf8Continuation('\xA9'));
    EXPECT_FALSE(IsUtf8Continuation('\xC3'));
    EXPECT_FALSE(IsUtf8Continuation('a'));
}

TEST(XmlBlank, OnlySpaceTabCrAndLf) {
    EXPECT_TRUE(IsXmlBlank(""));
    EXPECT_TRUE(IsXmlBlank(" \t\r\n"));
    EXPECT_FALSE(IsXmlBlank(" x "));
    EXPECT_FALSE(IsXmlBlank("\xC2\xA0")); // no-break space
    EXPECT_FALSE(IsXmlBlank("\f"));
    // The explicit length keeps the NUL in the view. Without it the view would be empty, which
    // counts as blank.
    EXPECT_FALSE(IsXmlBlank(std::string_view("\0", 1)));
}

} // namespace
