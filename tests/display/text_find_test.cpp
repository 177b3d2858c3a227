// SPDX-License-Identifier: Apache-2.0
// Find's matcher: case-insensitive over the characters of UTF-8 text, the
// same answer whether a text is searched whole or a few bytes at a time.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "display/text_find.h"

namespace {

// The needle is decoded characters while the text is raw UTF-8 bytes, so a row can hold a
// malformed text. gtest finds the friend PrintTo by argument lookup and prints the label.
struct FindCase {
    const char* what;
    std::string text;
    std::u32string needle;
    bool found;
    friend void PrintTo(const FindCase& c, std::ostream* os) { *os << c.what; }
};

class TextFind : public testing::TestWithParam<FindCase> {};

TEST_P(TextFind, FindsWhatQtsCaseInsensitiveContainsFinds) {
    const FindCase& c = GetParam();
    const TTextFind find(c.needle);
    EXPECT_EQ(find.In(c.text), c.found);
    // Searched in pieces, resumed each time: the same answer, and a match
    // ends where the needle's last character does.
    for (std::size_t budget : {1, 2, 3, 7}) {
        // A fresh cursor for each budget: it alone carries the place reached from one call to the
        // next.
        TFindCursor at;
        TFindStep step;
        int calls = 0;
        // The limit turns a search that stops advancing into a failure. The longest text has 5,002
        // bytes, so even one byte per call stays below 10,000.
        while ((step = find.Search(c.text, at, budget)) == TFindStep::More)
            ASSERT_LT(++calls, 10000);
        EXPECT_EQ(step == TFindStep::Found, c.found) << "budget " << budget;
        // An empty needle has no last character, so at.pos could be 0 and at.pos - 1 would wrap
        // around.
        if (c.found && !c.needle.empty()) {
            const TTextFind again(c.needle);
            EXPECT_TRUE(again.In(c.text.substr(0, at.pos)));
            EXPECT_FALSE(again.In(c.text.substr(0, at.pos - 1))) << "budget " << budget;
        } else if (!c.found) {
            // A miss is known only once the text is used up: "abc" in "ab" ends at 2.
            EXPECT_EQ(at.pos, c.text.size());
        }
    }
}

// Some literals are split because a hex escape swallows following hex digits, such as the e of
// "elvin". In "abababc" the fifth character fails against the c of "ababc"; the search must keep
// the matched "ab" to succeed.
INSTANTIATE_TEST_SUITE_P(
    Texts, TextFind,
    testing::Values(
        FindCase{"ASCII in any case", "Quellmann^Ilse", U"QUELLMANN^i", true},
        FindCase{"ASCII absent", "Quellmann^Ilse", U"Ilsa", false},
        FindCase{"Latin-1 letters fold", "M\xC3\xBCLLER", U"m\u00FCller", true},
        FindCase{"Greek final and capital sigma fold alike",
                 "\xCE\x9B\xCE\x9F\xCE\x93\xCE\x9F\xCE\xA3", U"\u03BB\u03BF\u03B3\u03BF\u03C2",
                 true},
        FindCase{"the Kelvin sign folds to k",
                 "\xE2\x84\xAA"
                 "elvin",
                 U"kelvin", true},
        FindCase{"a character past the BMP folds", "x\xF0\x90\x90\x80y", U"\U00010428", true},
        FindCase{"sharp s is not ss (simple folding)", "STRASSE", U"stra\u00DFe", false},
        FindCase{"a stray byte reads as U+FFFD", "caf\xE9!", U"caf\uFFFD!", true},
        FindCase{"a stray byte is no letter", "caf\xE9", U"caf\u00E9", false},
        FindCase{"a cut-off character is one U+FFFD per byte",
                 "a\xE2\x82"
                 "b",
                 U"a\uFFFD\uFFFDb", true},
        FindCase{"a partial match restarts inside itself", "aaab", U"aab", true},
        FindCase{"a longer border", "abababc", U"ababc", true},
        FindCase{"borders without the end", "abababab", U"ababc", false},
        FindCase{"needle longer than the text", "ab", U"abc", false},
        FindCase{"at the very end", std::string(5000, 'x') + "\xC3\xA9", U"x\u00C9", true},
        FindCase{"empty text", "", U"a", false}, FindCase{"empty needle", "abc", U"", true}));

TEST(TextFind, FoldsAsciiAndKnownLetters) {
    EXPECT_EQ(FoldCase(U'A'), U'a');
    // The character right after Z, so a range one too long would change it.
    EXPECT_EQ(FoldCase(U'['), U'[');
    EXPECT_EQ(FoldCase(U'\u00C9'), U'\u00E9');
    EXPECT_EQ(FoldCase(U'\u00E9'), U'\u00E9');
    // Simple folding maps one character to one, so capital sharp s becomes sharp s, not "ss".
    EXPECT_EQ(FoldCase(U'\u1E9E'), U'\u00DF');
    EXPECT_EQ(FoldCase(U'\U0001E921'), U'\U0001E943');
    // The highest code point: a lookup past the last known letter returns its input.
    EXPECT_EQ(FoldCase(U'\U0010FFFF'), U'\U0010FFFF');
}

TEST(TextFind, Utf8NeedleDecodesAsTextsDo) {
    EXPECT_TRUE(TTextFind::FromUtf8("\xC3\x89T\xC3\x89").In("l'\xC3\xA9t\xC3\xA9"));
    // Two different stray bytes match because both read as U+FFFD.
    EXPECT_TRUE(TTextFind::FromUtf8("a\xFF").In("A\xFE"));
    // Four bytes, three characters: the two-byte letter, t, and U+FFFD for the stray byte.
    EXPECT_EQ(TTextFind::FromUtf8("\xC3\x89t\xE9").Length(), 3u);
}

} // namespace
