// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <string>

#include "display/cell_explanations.h"
#include "display/hl7_cell_text.h"
#include "display/hl7_definitions.h"
#include "display/hl7_value.h"
#include "display/referral_reading.h"
#include "display/referral_walk.h"
#include "link/xml_document.h"

namespace {

// Checks the HL7 reading from the bottom up: the definition lookups per version, the choice of
// version and delimiters, unescaping and splitting of values, date formatting, the text built for
// a grid cell, and the cells of whole loaded documents. Most tests run a table of inputs through
// one function and compare plain strings. The later tests join the steps: a document is set on a
// reading, the walk notes its nodes, and a cell's text is then built with the context of the
// message it came from. Malformed input is expected to come back as written or as an empty result.
THl7Version Named(std::string_view name) {
    for (int i = 0; i < Hl7VersionCount(); ++i) {
        if (Hl7Version(i).Name() == name)
            return Hl7Version(i);
    }
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded and the default version returned. The test goes on but is marked as failed.
    ADD_FAILURE() << "no version " << name;
    return THl7Version();
}

// ---- The generated definitions ----

TEST(Hl7Definitions, HoldTheTenVersionsOldestFirst) {
    // Joining the names into one string checks their number, spelling and order in a single
    // comparison.
    std::string names;
    for (int i = 0; i < Hl7VersionCount(); ++i)
        names += std::string(Hl7Version(i).Name()) + " ";
    EXPECT_EQ(names, "2.1 2.2 2.3 2.3.1 2.4 2.5 2.5.1 2.6 2.7 2.7.1 ");
    // The default version is not the newest one. It is also what a message gets when its MSH-12 is
    // absent or unreadable.
    EXPECT_EQ(THl7Version().Name(), "2.5");
}

TEST(Hl7Definitions, KnowFieldsComponentsAndTables) {
    const THl7Version v25 = Named("2.5");
    const auto pid7 = FindHl7Field(v25, "PID", 7);
    // Stops the test before an empty optional is dereferenced in the lines below.
    ASSERT_TRUE(pid7);
    EXPECT_EQ(pid7->name, "Date/Time of Birth");
    EXPECT_EQ(pid7->dataType, "TS");
    // Table 0 stands for a field without a code table. The lookup of a code in table 0 further
    // down must accordingly find nothing.
    EXPECT_EQ(pid7->table, 0);
    const auto pid8 = FindHl7Field(v25, "PID", 8);
    ASSERT_TRUE(pid8);
    EXPECT_EQ(pid8->dataType, "IS");
    EXPECT_EQ(pid8->table, 1);

    const auto xpn1 = FindHl7Component(v25, "XPN", 1);
    ASSERT_TRUE(xpn1);
    EXPECT_EQ(xpn1->name, "Family Name");
    EXPECT_EQ(xpn1->dataType, "FN");
    const auto xpn = FindHl7DataType(v25, "XPN");
    ASSERT_TRUE(xpn);
    EXPECT_EQ(xpn->description, "Extended Person Name");
    // The count is the number of components a type has. ST has none, which marks it as a plain
    // type whose value is not named by component.
    EXPECT_EQ(xpn->count, 14);
    EXPECT_EQ(FindHl7DataType(v25, "ST")->count, 0);

    EXPECT_EQ(FindHl7Table(1), "Administrative Sex");
    EXPECT_EQ(FindHl7Code(1, "F"), "Female");
    EXPECT_EQ(FindHl7Code(1, "M"), "Male");
    // Codes match exactly, case included, so a lower-case f is not Female. An empty code matches
    // nothing either.
    EXPECT_EQ(FindHl7Code(1, "f"), std::nullopt);
    EXPECT_EQ(FindHl7Code(1, ""), std::nullopt);
    EXPECT_EQ(FindHl7Code(128, "SV"), "Severe");
    EXPECT_EQ(FindHl7Code(203, "MR"), "Medical record number");
    EXPECT_EQ(FindHl7Table(10), std::nullopt); // user-defined, no values in the source
    EXPECT_EQ(FindHl7Code(0, "F"), std::nullopt);

    EXPECT_EQ(FindHl7Segment(v25, "PID")->description, "Patient Identification");
    EXPECT_EQ(FindHl7Message(v25, "REF_I12"), "Patient referral");
    // Field numbers start at 1: zero and numbers past the segment's last field give no result
    // instead of a neighbouring entry. Segment names are case-sensitive as well.
    EXPECT_EQ(FindHl7Field(v25, "PID", 0), std::nullopt);
    EXPECT_EQ(FindHl7Field(v25, "PID", 99), std::nullopt);
    EXPECT_EQ(FindHl7Field(v25, "pid", 7), std::nullopt);
    EXPECT_EQ(FindHl7Segment(v25, "ZZZ"), std::nullopt);
    // Versions differ: 2.1 spells the field in lower case.
    EXPECT_EQ(FindHl7Field(Named("2.1"), "MSH", 1)->name, "Field separator");
}

// A version that is listed is taken as it is. One between two listed versions falls back to the
// older, so 2.4.1 gives 2.4 and 2.6.9 gives 2.6, and anything above the last gives 2.7.1. Parts
// compare as numbers, which is why 2.10 counts as newer than 2.7.1. Absent, malformed, overflowing
// and too old values all give 2.5.
TEST(Hl7Definitions, VersionFromMsh12) {
    const struct {
        std::optional<std::string_view> msh12;
        const char* version;
    } cases[] = {
        {"2.5", "2.5"},
        {"2.3.1", "2.3.1"},
        {"2.7.1", "2.7.1"},
        {"2.1", "2.1"},
        {"2.8", "2.7.1"},
        {"2.4.1", "2.4"},
        {"2.5.0", "2.5"},
        {"2.6.9", "2.6"},
        {"3", "2.7.1"},
        {"2.10", "2.7.1"},
        {std::nullopt, "2.5"},
        {"", "2.5"},
        {"2.0", "2.5"},
        {"1.9", "2.5"},
        {"v2.4", "2.5"},
        {"2.4 ", "2.5"},
        {"2..4", "2.5"},
        {"2.4.", "2.5"},
        {"99999999999999999999", "2.5"},
    };
    // The fallback text only labels a failure. The function itself receives the empty optional, so
    // an absent MSH-12 is tested apart from an empty one.
    for (const auto& c : cases)
        EXPECT_EQ(ResolveHl7Version(c.msh12).Name(), c.version) << c.msh12.value_or("(none)");
}

// ---- Delimiters, escapes, pieces, dates ----

TEST(Hl7Value, DelimitersFromMsh1AndMsh2) {
    // Each rejected row ends at the standard five characters. The clash is judged across both
    // fields: ^ as field separator is refused beside ^~\& but accepted beside $*!@, where nothing
    // else uses it.
    const struct {
        std::optional<std::string_view> msh1, msh2;
        const char* expected; // field, component, repetition, escape, subcomponent
    } cases[] = {
        {"|", "^~\\&", "|^~\\&"},
        {"#", "$*!@", "#$*!@"},
        {"|", "^~\\&#", "|^~\\&"}, // 2.7's truncation character
        {std::nullopt, std::nullopt, "|^~\\&"},
        {"", "", "|^~\\&"},
        {"||", "^~\\&", "|^~\\&"},
        {"A", "^~\\&", "|^~\\&"},
        {" ", "^~\\&", "|^~\\&"},
        {"|", "^~\\", "|^~\\&"},    // too short
        {"|", "^~\\&#!", "|^~\\&"}, // too long
        {"|", "^^\\&", "|^~\\&"},   // a character twice
        {"|", "^|\\&", "|^~\\&"},   // the field separator among them
        {"|", "^~a&", "|^~\\&"},    // a letter
        {"^", "^~\\&", "|^~\\&"},   // MSH-1 clashes with the encoding characters
        {"^", "$*!@", "^$*!@"},
        {"\xc3", "^~\\&", "|^~\\&"}, // not ASCII
    };
    for (const auto& c : cases) {
        const THl7Delimiters d = Hl7DelimitersFrom(c.msh1, c.msh2);
        // Braces build the string from single characters, in the order given at the expected
        // column.
        const std::string got{d.field, d.component, d.repetition, d.escape, d.subcomponent};
        EXPECT_EQ(got, c.expected) << c.msh1.value_or("(none)") << " " << c.msh2.value_or("(none)");
    }
}

// A sequence that cannot be decoded stays in the text together with its escape characters, so
// nothing the sender wrote is lost. Highlighting marks are the exception: they are understood and
// dropped.
TEST(Hl7Value, EscapeSequences) {
    const THl7Delimiters d;
    const THl7Delimiters custom = Hl7DelimitersFrom("#", "$*!@");
    const struct {
        const char* raw;
        const char* shown;
        const THl7Delimiters* delimiters;
    } cases[] = {
        {"a\\F\\b", "a|b", &d},
        {"\\S\\\\T\\\\R\\\\E\\", "^&~\\", &d},
        {"one\\.br\\two", "one\ntwo", &d},
        {"\\H\\bold\\N\\ plain", "bold plain", &d},
        {"caf\\XC3A9\\", "caf\xc3\xa9", &d},
        {"\\Xc3a9\\", "\xc3\xa9", &d}, // lower-case hex
        {"\\X41424344\\", "ABCD", &d},
        {"\\XC3\\", "\\XC3\\", &d},               // half a character
        {"\\XC3\\\\XA9\\", "\\XC3\\\\XA9\\", &d}, // split across two sequences
        {"\\X00\\", "\\X00\\", &d},               // NUL is no text
        {"\\X07\\", "\\X07\\", &d},               // nor a bell
        {"\\X0A\\", "\n", &d},
        {"\\XED9FBF\\", "\xed\x9f\xbf", &d}, // U+D7FF
        {"\\XEDA080\\", "\\XEDA080\\", &d},  // a surrogate
        {"\\XC0AF\\", "\\XC0AF\\", &d},      // overlong
        {"\\X4\\", "\\X4\\", &d},            // odd digits
        {"\\XZZ\\", "\\XZZ\\", &d},
        {"\\X\\", "\\X\\", &d},
        {"\\Z12\\", "\\Z12\\", &d}, // other sequences as written
        {"\\C2842\\\\M2442\\", "\\C2842\\\\M2442\\", &d},
        {"\\.sp\\", "\\.sp\\", &d},
        {"\\f\\", "\\f\\", &d}, // case counts
        {"100\\", "100\\", &d}, // unterminated
        {"a\\F", "a\\F", &d},
        {"\\\\F\\", "\\|", &d}, // an empty pair names nothing
        {"\\", "\\", &d},
        {"plain text", "plain text", &d},
        {"", "", &d},
        {"a!F!b!S!c!T!d!R!e!E!", "a#b$c@d*e!", &custom},
        {"a\\F\\b", "a\\F\\b", &custom}, // \ is no escape there
        {"x!.br!y", "x\ny", &custom},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Hl7Unescape(c.raw, *c.delimiters), c.shown) << c.raw;
}

// Hex digits give bytes, and the encoding decides which characters they are. C3A9 is one character
// in UTF-8 but two in ISO-8859-1, while E9 alone is a character in ISO-8859-1 and only half of one
// in UTF-8.
TEST(Hl7Value, HexEscapesAreReadInTheDocumentsEncoding) {
    const THl7Delimiters d;
    const struct {
        const char* encoding;
        const char* raw;
        const char* shown;
    } cases[] = {
        {"ISO-8859-1", "caf\\XE9\\", "caf\xc3\xa9"},
        {"ISO-8859-1", "\\XC3A9\\", "\xc3\x83\xc2\xa9"}, // two Latin-1 characters
        {"ISO-8859-1", "\\X41\\", "A"},
        {"ISO-8859-1", "\\X85\\", "\\X85\\"}, // a C1 control
        {"ISO-8859-1", "\\X00\\", "\\X00\\"},
        {"latin1", "\\XFC\\", "\xc3\xbc"}, // as the declaration wrote it
        {"windows-1252", "\\X80\\ \\X93\\", "\xe2\x82\xac \xe2\x80\x9c"},
        {"windows-1252", "\\X81\\", "\\X81\\"}, // no character there
        {"windows-1252", "\\X07\\", "\\X07\\"},
        {"ISO-8859-2", "\\XB1\\", "\xc4\x85"},
        {"US-ASCII", "\\XE9\\", "\\XE9\\"}, // outside ASCII
        {"UTF-8", "caf\\XC3A9\\", "caf\xc3\xa9"},
        {"utf-8", "\\XE9\\", "\\XE9\\"},         // half a character
        {"UTF-8", "\\XEDA080\\", "\\XEDA080\\"}, // a surrogate
        {"", "\\XC3A9\\", "\xc3\xa9"},           // none named: UTF-8
        {"X-BOGUS-42", "\\X41\\", "\\X41\\"},    // unknown: as written
    };
    for (const auto& c : cases) {
        // The decoders take a plain pointer, so this owner has to live until both calls below are
        // done.
        const auto encoding = Hl7TextEncoding(c.encoding);
        EXPECT_EQ(Hl7Unescape(c.raw, d, encoding.get()), c.shown) << c.encoding << " " << c.raw;
        // Splitting into pieces must decode as the plain unescape does. None of these values holds
        // a delimiter, so the first piece is the whole value.
        EXPECT_EQ(DecodeHl7Pieces(c.raw, d, encoding.get()).at(0).text, c.shown) << c.encoding;
    }
}

// The return value counts raw bytes read, the bound counts bytes written. A caller can thus tell
// how far into the raw text the output reaches.
TEST(Hl7Value, UnescapeStopsAtItsBoundWithoutSplittingASequence) {
    const THl7Delimiters d;
    std::string out;
    EXPECT_EQ(AppendHl7Unescaped("abcdef", d, out, 3), 3u);
    EXPECT_EQ(out, "abc");
    out.clear();
    EXPECT_EQ(AppendHl7Unescaped("ab\\F\\cd", d, out, 3), 5u);
    EXPECT_EQ(out, "ab|");
    out = "kept";
    // Text already in the output is kept and does not count towards the bound. The two
    // highlighting marks write nothing, so reading goes on through 3 + 3 + 1 = 7 raw bytes until x
    // fills the bound of one.
    EXPECT_EQ(AppendHl7Unescaped("\\H\\\\H\\x", d, out, 1), 7u);
    EXPECT_EQ(out, "keptx");
    // A character is never split: "é" is two bytes, and the one that reaches
    // the bound is taken whole.
    out.clear();
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // escape before it. With a bound of 2 the output grows to three bytes, as a already takes one
    // and the next character needs two.
    EXPECT_EQ(AppendHl7Unescaped("a\xc3\xa9"
                                 "b",
                                 d, out, 2),
              3u);
    EXPECT_EQ(out, "a\xc3\xa9");
    out.clear();
    EXPECT_EQ(AppendHl7Unescaped("\xc3\xa9"
                                 "b",
                                 d, out, 1),
              2u);
    EXPECT_EQ(out, "\xc3\xa9");
}

// A piece is repetition, component and subcomponent, each counted from 1, and the decoded text.
// Empty pieces are left out but still counted, so ~~x gives a single piece in repetition 3.
TEST(Hl7Value, PiecesOfAValue) {
    using P = THl7Piece;
    const THl7Delimiters d;
    // Splitting comes before unescaping. In a\S\b^c\T\d only the bare ^ separates, and the decoded
    // ^ and & stay inside their pieces; decoding first would split the value in too many places.
    const struct {
        const char* raw;
        std::vector<THl7Piece> pieces;
        const THl7Delimiters delimiters;
    } cases[] = {
        {"Quellmann^Ilse^Marta",
         {P{1, 1, 1, "Quellmann"}, P{1, 2, 1, "Ilse"}, P{1, 3, 1, "Marta"}},
         d},
        {"NV-0048213^^^NORTHVALE^MR",
         {P{1, 1, 1, "NV-0048213"}, P{1, 4, 1, "NORTHVALE"}, P{1, 5, 1, "MR"}},
         d},
        {"A^B~C^^D", {P{1, 1, 1, "A"}, P{1, 2, 1, "B"}, P{2, 1, 1, "C"}, P{2, 3, 1, "D"}}, d},
        {"~~x", {P{3, 1, 1, "x"}}, d},
        {"van&der&Berg^Jan",
         {P{1, 1, 1, "van"}, P{1, 1, 2, "der"}, P{1, 1, 3, "Berg"}, P{1, 2, 1, "Jan"}},
         d},
        {"&&x^&y", {P{1, 1, 3, "x"}, P{1, 2, 2, "y"}}, d},
        {"a\\S\\b^c\\T\\d", {P{1, 1, 1, "a^b"}, P{1, 2, 1, "c&d"}}, d},
        {"a\\F^b", {P{1, 1, 1, "a\\F"}, P{1, 2, 1, "b"}}, d}, // an escape never spans a delimiter
        {"^~&", {}, d},
        {"", {}, d},
        {"a$b*c!S!x@y",
         {P{1, 1, 1, "a"}, P{1, 2, 1, "b"}, P{2, 1, 1, "c$x"}, P{2, 1, 2, "y"}},
         Hl7DelimitersFrom("#", "$*!@")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeHl7Pieces(c.raw, c.delimiters), c.pieces) << c.raw;
}

// Whether a value repeats or has components is known before the first step, as it concerns the
// whole value. Whether a piece is a subcomponent belongs to the current piece and changes from b
// to c.
TEST(Hl7Value, PieceReaderSaysWhereAValueIsSplit) {
    THl7PieceReader r("a&b^c~d", THl7Delimiters());
    EXPECT_TRUE(r.Repeats());
    EXPECT_TRUE(r.HasComponents());
    ASSERT_TRUE(r.Next());
    EXPECT_TRUE(r.InSubcomponents());
    ASSERT_TRUE(r.Next());
    EXPECT_TRUE(r.InSubcomponents());
    ASSERT_TRUE(r.Next());
    EXPECT_EQ(r.Raw(), "c");
    EXPECT_FALSE(r.InSubcomponents());
    ASSERT_TRUE(r.Next());
    EXPECT_EQ(r.Repetition(), 2u);
    // Asking again after the end must keep answering false, so a loop that calls once too often
    // reads nothing new.
    EXPECT_FALSE(r.Next());
    EXPECT_FALSE(r.Next());

    THl7PieceReader plain("x", THl7Delimiters());
    EXPECT_FALSE(plain.Repeats());
    EXPECT_FALSE(plain.HasComponents());
}

// Precision may end at any pair of digits from the year on, and the output ends there too. The
// date form refuses anything with a time or an offset, while the date-time form accepts a bare
// date.
TEST(Hl7Value, DatesAndTimes) {
    // The bounds are those of a real calendar and clock: 29 February passes in 2024 and 2000 but
    // not in 2023 or 1900, and hour 24 and second 60 are refused. A fraction has one to four
    // digits and needs seconds before it.
    const struct {
        const char* text;
        std::optional<std::string> dateTime, date;
    } cases[] = {
        {"20261221093015", "2026-12-21 09:30:15", std::nullopt},
        {"20261221093015.1234", "2026-12-21 09:30:15.1234", std::nullopt},
        {"20261221093015+0100", "2026-12-21 09:30:15 +01:00", std::nullopt},
        {"202612210930-0530", "2026-12-21 09:30 -05:30", std::nullopt},
        {"2026122109", "2026-12-21 09", std::nullopt},
        {"20261221", "2026-12-21", "2026-12-21"},
        {"202612", "2026-12", "2026-12"},
        {"2026", "2026", "2026"},
        {"20240229", "2024-02-29", "2024-02-29"},
        {"20230229", std::nullopt, std::nullopt}, // no leap year
        {"19000229", std::nullopt, std::nullopt},
        {"20000229", "2000-02-29", "2000-02-29"},
        {"20261321", std::nullopt, std::nullopt},
        {"20261200", std::nullopt, std::nullopt},
        {"20261131", std::nullopt, std::nullopt},
        {"20261221240000", std::nullopt, std::nullopt},
        {"20261221236000", std::nullopt, std::nullopt},
        {"20261221235960", std::nullopt, std::nullopt},
        {"202612210", std::nullopt, std::nullopt},
        {"2026-12-21", std::nullopt, std::nullopt},
        {"20261221093015.", std::nullopt, std::nullopt},
        {"20261221093015.12345", std::nullopt, std::nullopt},
        {"202612210930.5", std::nullopt, std::nullopt}, // fraction without seconds
        {"20261221+01", std::nullopt, std::nullopt},
        {"20261221+2400", std::nullopt, std::nullopt},
        {"20261221093015+0100x", std::nullopt, std::nullopt},
        {"202612210930151", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"yesterday", std::nullopt, std::nullopt},
        {"2026122109301５", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatHl7DateTime(c.text), c.dateTime) << c.text;
        EXPECT_EQ(FormatHl7Date(c.text), c.date) << c.text;
    }
}

// ---- A message's context, read from its document ----

THl7MessageContext ContextOf(const std::string& msh) {
    // The document is gone when the helper returns, so what the tests read from the result must
    // not depend on its nodes.
    TXMLDocument doc;
    doc.LoadFromXML("<HL7XML><REF_I12>" + msh + "</REF_I12></HL7XML>");
    const IXMLNode& message = doc.ChildNodes().Item(0).ChildNodes().Item(0);
    return ReadHl7MessageContext(message);
}

TEST(Hl7Value, MessageContextFromTheFirstMsh) {
    // The second MSH with its 2.6 must be ignored. MSH-12 is itself split with the message's own
    // component separator, so 2.3$DEU yields 2.3.
    THl7MessageContext c =
        ContextOf("<MSH><MSH.1>#</MSH.1><MSH.2>$*!@</MSH.2><MSH.12>2.3$DEU</MSH.12></MSH>"
                  "<MSH><MSH.1>|</MSH.1><MSH.12>2.6</MSH.12></MSH>");
    EXPECT_EQ(c.delimiters, Hl7DelimitersFrom("#", "$*!@"));
    EXPECT_EQ(c.version.Name(), "2.3");

    c = ContextOf("<PID><PID.5>x</PID.5></PID>");
    EXPECT_EQ(c.delimiters, THl7Delimiters());
    EXPECT_EQ(c.version.Name(), "2.5");

    // Only an element named exactly MSH, and only fields that hold one text.
    c = ContextOf(
        "<MSHX><MSH.12>2.3</MSH.12></MSHX><MSH><MSH.1><x/></MSH.1><MSH.12>2.9</MSH.12></MSH>");
    EXPECT_EQ(c.version.Name(), "2.7.1");
    EXPECT_EQ(c.delimiters, THl7Delimiters());
    // The first MSH.12 element decides even though it is empty. The 2.3 in the second is not used
    // in its place, so the default 2.5 applies.
    c = ContextOf("<MSH><MSH.12/><MSH.12>2.3</MSH.12></MSH>");
    EXPECT_EQ(c.version.Name(), "2.5");
}

// ---- The cell's text ----

std::string Text(std::string_view name, std::string_view value,
                 const THl7MessageContext& context = {}, std::string_view explanation = {},
                 std::string_view segment = {}) {
    return JoinHl7Lines(Hl7CellText(name, value, context, explanation, segment).lines);
}

// Columns and rows are places in the grid: column 0 holds the message or segment name and the
// later columns its fields. The first line names the element, with its type in parentheses, and
// the lines below explain the value.
TEST(Hl7CellText, TheSampleReferral) {
    const struct {
        int col, row;
        const char* name;
        const char* value;
        const char* text;
    } cases[] = {
        {0, 0, "REF_I12", "REF_I12", "REF_I12 Patient referral"},
        {0, 1, "MSH", "MSH", "MSH Message Header"},
        {1, 1, "MSH.1", "|", "MSH-1 Field Separator (ST)\n| field separator"},
        {2, 1, "MSH.2", "^~\\&",
         "MSH-2 Encoding Characters (ST)\n^ component separator\n~ repetition separator\n"
         "\\ escape character\n& subcomponent separator"},
        {3, 1, "MSH.4", "NORTHVALE GP PRACTICE",
         "MSH-4 Sending Facility (HD)\nNamespace ID: NORTHVALE GP PRACTICE"},
        {4, 1, "MSH.7", "20261221093015",
         "MSH-7 Date/Time Of Message (TS)\nTime: 2026-12-21 09:30:15"},
        {5, 1, "MSH.9", "REF^I12",
         "MSH-9 Message Type (MSG)\nMessage Code: REF = Patient referral\n"
         "Trigger Event: I12 = REF/RRI - Patient referral"},
        {6, 1, "MSH.10", "RFC20261221-0042", "MSH-10 Message Control ID (ST)\nRFC20261221-0042"},
        {7, 1, "MSH.11", "P", "MSH-11 Processing ID (PT)\nProcessing ID: P = Production"},
        {8, 1, "MSH.12", "2.5", "MSH-12 Version ID (VID)\nVersion ID: 2.5 = Release 2.5"},
        {0, 2, "PID", "PID", "PID Patient Identification"},
        {1, 2, "PID.5", "Quellmann^Ilse^Marta",
         "PID-5 Patient Name (XPN)\nFamily Name: Quellmann\nGiven Name: Ilse\n"
         "Second and Further Given Names or Initials Thereof: Marta"},
        {2, 2, "PID.8", "F", "PID-8 Administrative Sex (IS)\nF = Female"},
        {3, 2, "PID.3", "NV-0048213^^^NORTHVALE^MR",
         "PID-3 Patient Identifier List (CX)\nID Number: NV-0048213\nAssigning Authority: "
         "NORTHVALE\n"
         "Identifier Type Code: MR = Medical record number"},
        {4, 2, "PID.13", "(555)555-0147",
         "PID-13 Phone Number - Home (XTN)\nTelephone Number: (555)555-0147"},
        {0, 3, "OBX", "OBX", "OBX Observation/Result"},
        {1, 3, "OBX.5",
         "Referred to cardiology: exertional chest pain for 3 weeks, ECG normal at rest",
         "OBX-5 Observation Value (VARIES)\n"
         "Referred to cardiology: exertional chest pain for 3 weeks, ECG normal at rest"},
        {0, 4, "AL1", "AL1", "AL1 Patient Allergy Information"},
        {1, 4, "AL1.1", "1", "AL1-1 Set ID - AL1 (SI)\n1"},
        {2, 4, "AL1.2", "DA", "AL1-2 Allergen Type Code (CE)\nIdentifier: DA = Drug allergy"},
        {3, 4, "AL1.3", "PCN^Penicillin",
         "AL1-3 Allergen Code/Mnemonic/Description (CE)\nIdentifier: PCN\nText: Penicillin"},
        {4, 4, "AL1.4", "SV", "AL1-4 Allergy Severity Code (CE)\nIdentifier: SV = Severe"},
    };
    for (const auto& c : cases) {
        // In its own place the fixed explanation agrees: no mismatch line.
        EXPECT_EQ(Text(c.name, c.value, {}, CellExplanation(c.col, c.row)), c.text) << c.name;
    }
}

// Covers nesting, line breaks, unknown codes and other delimiters. A level is shown only where the
// value has it: a lone repetition gets no heading, and numbered labels stand in where the type has
// no name for a component.
TEST(Hl7CellText, ValuesOfEveryShape) {
    const THl7MessageContext plain;
    THl7MessageContext custom;
    custom.delimiters = Hl7DelimitersFrom("#", "$*!@");
    THl7MessageContext v21;
    // Version 2.1 spells its names differently, Field separator instead of Field Separator, so a
    // text built with the wrong version's definitions shows up here.
    v21.version = ResolveHl7Version("2.1");
    // In A1^^^^MR~~B2^^^^PI the empty middle repetition is skipped but the last keeps the heading
    // Repetition 3, so the labels still match positions in the raw value.
    const struct {
        const char* name;
        const char* value;
        const THl7MessageContext* context;
        const char* text;
    } cases[] = {
        // Repetitions and subcomponents, indented by level.
        {"PID.5", "van&der&Berg^Jan~Smith^Anna", &plain,
         "PID-5 Patient Name (XPN)\nRepetition 1:\n  Family Name:\n    Surname: van\n"
         "    Own Surname Prefix: der\n    Own Surname: Berg\n  Given Name: Jan\n"
         "Repetition 2:\n  Family Name: Smith\n  Given Name: Anna"},
        {"PID.3", "A1^^^^MR~~B2^^^^PI", &plain,
         "PID-3 Patient Identifier List (CX)\nRepetition 1:\n  ID Number: A1\n"
         "  Identifier Type Code: MR = Medical record number\nRepetition 3:\n  ID Number: B2\n"
         "  Identifier Type Code: PI = Patient internal identifier"},
        // Escapes, a line break continuing its line.
        {"OBX.5", "BP 120\\S\\80\\.br\\HR 72 \\H\\ok\\N\\", &plain,
         "OBX-5 Observation Value (VARIES)\nBP 120^80\n  HR 72 ok"},
        // The Unicode line and paragraph separators are line breaks as well.
        {"OBX.5", "a\u2028b\u2029c\r\nd", &plain,
         "OBX-5 Observation Value (VARIES)\na\n  b\n  c\n  d"},
        // Unknown codes stay as they are; a known code in a later component too.
        {"AL1.4", "XX", &plain, "AL1-4 Allergy Severity Code (CE)\nIdentifier: XX"},
        {"PID.8", "f", &plain, "PID-8 Administrative Sex (IS)\nf"},
        {"PID.8", "F^x", &plain,
         "PID-8 Administrative Sex (IS)\nComponent 1: F = Female\nComponent 2: x"},
        // Malformed dates as written.
        {"PID.7", "19801332", &plain, "PID-7 Date/Time of Birth (TS)\nTime: 19801332"},
        {"PID.7", "1980-02-29", &plain, "PID-7 Date/Time of Birth (TS)\nTime: 1980-02-29"},
        {"PID.7", "19800229+0100^D", &plain,
         "PID-7 Date/Time of Birth (TS)\nTime: 1980-02-29 +01:00\nDegree of Precision: D"},
        // More components than the type has; unknown segments and fields.
        {"AL1.2", "DA^Drug^L^^^^x", &plain,
         "AL1-2 Allergen Type Code (CE)\nIdentifier: DA = Drug allergy\nText: Drug\n"
         "Name of Coding System: L\nComponent 7: x"},
        {"MSH.11", "P^T^x", &plain,
         "MSH-11 Processing ID (PT)\nProcessing ID: P = Production\n"
         "Processing Mode: T = Current processing, transmitted at intervals (scheduled or on "
         "demand)\n"
         "Component 3: x"},
        {"ZZZ.4", "a^b", &plain, "ZZZ-4\nComponent 1: a\nComponent 2: b"},
        {"ZZZ.4", "a", &plain, "ZZZ-4\na"},
        {"PID.99", "x&y", &plain, "PID-99\nComponent 1:\n  Subcomponent 1: x\n  Subcomponent 2: y"},
        // The message's own delimiters; \ is plain text there.
        {"PID.5", "Doe$John*Roe$Ann!T!Bea\\S\\", &custom,
         "PID-5 Patient Name (XPN)\nRepetition 1:\n  Family Name: Doe\n  Given Name: John\n"
         "Repetition 2:\n  Family Name: Roe\n  Given Name: Ann@Bea\\S\\"},
        {"MSH.2", "$*!@", &custom,
         "MSH-2 Encoding Characters (ST)\n$ component separator\n* repetition separator\n"
         "! escape character\n@ subcomponent separator"},
        // Encoding characters the message does not read with stay as written.
        {"MSH.2", "^~", &plain, "MSH-2 Encoding Characters (ST)\n^\n~"},
        {"MSH.1", "#", &plain, "MSH-1 Field Separator (ST)\n#"},
        // The names of the message's version.
        {"MSH.1", "|", &v21, "MSH-1 Field separator (ST)\n| field separator"},
        {"MSH.7", "20261221093015", &v21,
         "MSH-7 Date/time of message (TS)\nTime Of An Event: 2026-12-21 09:30:15"},
        // Nothing but empty pieces and dropped escapes.
        {"PID.5", "^^~\\H\\", &plain, "PID-5 Patient Name (XPN)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Text(c.name, c.value, *c.context), c.text) << c.name << " " << c.value;
}

// The notice depends on the field named in the fixed explanation, not on the value. It comes
// directly below the title, before the value's own lines.
TEST(Hl7CellText, SaysWhenThePlaceIsExplainedAsAnotherField) {
    EXPECT_EQ(
        Text("PID.7", "20261221", {}, "PID-5 Patient name"),
        "PID-7 Date/Time of Birth (TS)\n"
        "The box below explains this place as PID-5 Patient name; the server sent PID-7 here.\n"
        "Time: 2026-12-21");
    // A row shifted by one segment: OBX-5 in PID's place.
    EXPECT_EQ(
        Text("OBX.5", "x", {}, CellExplanation(1, 2)),
        "OBX-5 Observation Value (VARIES)\n"
        "The box below explains this place as PID-5 Patient name; the server sent OBX-5 here.\nx");
    // Explanations that name no field, and places without one, add nothing.
    EXPECT_EQ(Text("PID.5", "x", {}, CellExplanation(0, 2)),
              "PID-5 Patient Name (XPN)\nFamily Name: x");
    EXPECT_EQ(Text("PID.5", "x", {}, ""), "PID-5 Patient Name (XPN)\nFamily Name: x");
}

TEST(Hl7CellText, NamesOfAnotherForm) {
    EXPECT_EQ(Text("REF_I12", "REF_I12"), "REF_I12 Patient referral");
    EXPECT_EQ(Text("PID", "PID"), "PID Patient Identification");
    // A segment name the definitions lack, a field name of another form: the
    // field's segment where it is known, else nothing.
    EXPECT_EQ(Text("PIDX", "PIDX"), "");
    // The name does not parse as a field, so the text falls back to the segment passed in. With
    // PIDX the fallback is unknown as well and the text stays empty.
    EXPECT_EQ(Text("PIDfoo", "value", {}, {}, "PID"), "PID Patient Identification");
    EXPECT_EQ(Text("PIDfoo", "value", {}, {}, "PIDX"), "");
    // The form is strict: three capitals or digits, a dot, then a number without leading zero,
    // extra letters or too many digits. A near miss is refused and not corrected.
    for (const char* name :
         {"PID.", "PID.0", "PID.07", "PID.7a", "pid.7", "PI.7", "PIDD.7", "PID-7", "PID.123456"})
        EXPECT_EQ(ParseHl7FieldName(name), std::nullopt) << name;
    EXPECT_EQ(ParseHl7FieldName("ZB1.12"), (THl7FieldId{"ZB1", 12}));
    // Explanations write the field with a hyphen where elements use a dot, so they have a parser
    // of their own. Both give the same kind of id, which lets the two be compared.
    EXPECT_EQ(ExplainedHl7Field("MSH-10 Message control ID"), (THl7FieldId{"MSH", 10}));
    EXPECT_EQ(ExplainedHl7Field("PID - patient identification segment"), std::nullopt);
}

TEST(Hl7CellText, StaysWithinItsBounds) {
    // A 1 MiB observation: the text stops at the bound, the last line marked.
    std::string value(1 << 20, 'x');
    // The bounds are a number of lines and a number of characters for the whole text, with the
    // title included in both.
    THl7CellText t = Hl7CellText("OBX.5", value, {}, {}, {}, THl7TextBounds{40, 3000});
    ASSERT_EQ(t.lines.size(), 2u);
    EXPECT_TRUE(t.cut);
    // The title uses up part of the 3000, the value gets the remainder, and the ellipsis is added
    // on top of the bound.
    EXPECT_EQ(t.lines[1], std::string(3000 - t.lines[0].size(), 'x') + "\u2026");

    // Lines: 100 repetitions give at most the bound.
    std::string many;
    for (int i = 0; i < 100; ++i)
        many += "a~";
    // Ten lines include the title, so only part of the hundred repetitions appears and the text is
    // marked as cut.
    t = Hl7CellText("PID.3", many, {}, {}, {}, THl7TextBounds{10, 100000});
    EXPECT_EQ(t.lines.size(), 10u);
    EXPECT_TRUE(t.cut);

    // Characters, not bytes: a cut never splits one.
    t = Hl7CellText("OBX.5", "\xc3\xa9\xc3\xa9\xc3\xa9", {}, {}, {}, THl7TextBounds{40, 34});
    EXPECT_EQ(t.lines[1], "\xc3\xa9\xc3\xa9\u2026");

    t = Hl7CellText("OBX.5", "short", {}, {}, {}, THl7TextBounds{40, 3000});
    EXPECT_FALSE(t.cut);
}

// Long values of escapes and of delimiters decode whole (the speed is
// measured in bench/run).
TEST(Hl7Value, LongValuesDecodeWhole) {
    // Each sequence of three raw characters shrinks to one, so 300000 characters come out as
    // 100000 separators.
    std::string escapes;
    for (int i = 0; i < 100000; ++i)
        escapes += "\\F\\";
    EXPECT_EQ(Hl7Unescape(escapes, THl7Delimiters()), std::string(100000, '|'));
    // After the leading letter there are only escape characters, which form empty pairs or stay
    // open. None of them names anything, so the length must not change.
    std::string open(300000, '\\');
    open[0] = 'a';
    EXPECT_EQ(Hl7Unescape(open, THl7Delimiters()).size(), open.size());

    std::string comps;
    for (int i = 0; i < 100000; ++i)
        comps += "a^";
    // The value ends in a separator, and the empty component after it gives no piece: 100000
    // pieces, the last numbered 100000.
    const auto pieces = DecodeHl7Pieces(comps, THl7Delimiters());
    ASSERT_EQ(pieces.size(), 100000u);
    EXPECT_EQ(pieces.back().component, 100000u);
}

// ---- The grid's cells, as the walk writes them ----

struct GridCells : ICellWriter {
    // Plays the grid's part: the walk writes texts and nodes through the two overrides, the text
    // is kept here and the node goes to the reading. A cell's explanation needs both, the raw
    // value and the field it belongs to.
    TReferralReading cells;
    std::string values[kGridRows][kGridColumns];
    void SetCell(int col, int row, TextValue text) override { values[row][col] = text.View(); }
    void SetCellNode(int col, int row, const IXMLNode& node) override {
        cells.NoteCell(col, row, node);
    }
    std::string Text(int col, int row) const {
        // The check comes before the array access, so a place outside the grid passes an empty
        // value and leaves it to the reading to answer with no lines.
        return JoinHl7Lines(
            cells.CellText(col, row, InGrid(col, row) ? values[row][col] : "", {}).lines);
    }
};

void Walk(const std::string& line, GridCells& grid) {
    // The document lives only as long as this call, so texts asked for afterwards have to come
    // from what the reading and the grid kept.
    TXMLDocument doc;
    doc.LoadFromXML(line);
    // Set before the walk, so that each node noted can be tied to its message's context.
    grid.cells.SetDocument(doc);
    IXMLNodePtr hl7, message, segment, field;
    WalkReferral(doc, {hl7, message, segment, field}, grid);
}

TEST(ReferralReadingCells, EachCellWithItsMessagesContext) {
    GridCells grid;
    // Two messages: the second's cells are read with its own MSH, a segment
    // beyond the grid takes no cell, and the names outlive the document.
    Walk("<HL7XML><REF_I12><MSH><MSH.1>|</MSH.1><MSH.12>2.1</MSH.12></MSH><PID><PID.5>A^B</PID.5></"
         "PID>"
         "</REF_I12><REF_I12><MSH><MSH.1>#</MSH.1><MSH.2>$*!@</MSH.2></MSH>"
         "<OBX><OBX.5>x$y</OBX.5><OBXfoo>z</OBXfoo></OBX></REF_I12></HL7XML>",
         grid);
    EXPECT_EQ(grid.Text(0, 0), "REF_I12 Patient referral");
    // The second message overwrote this cell. It states no version, so the default spelling
    // applies and not the 2.1 spelling of the first message, and # is recognised because its own
    // MSH-1 says so.
    EXPECT_EQ(grid.Text(1, 1), "MSH-1 Field Separator (ST)\n# field separator");
    // Row 2 is the second message's OBX; PID-5 of the first was overwritten.
    EXPECT_EQ(
        grid.Text(1, 2),
        "OBX-5 Observation Value (VARIES)\n"
        "The box below explains this place as PID-5 Patient name; the server sent OBX-5 here.\n"
        "Component 1: x\nComponent 2: y");
    // OBXfoo is no field name, so the cell falls back to describing the segment it stands in.
    EXPECT_EQ(grid.Text(2, 2), "OBX Observation/Result");
    EXPECT_EQ(grid.Text(5, 2), "");
    EXPECT_EQ(grid.Text(-1, 0), "");
    EXPECT_EQ(grid.Text(9, 0), "");

    // A new document starts afresh once cleared; the first message's version
    // (2.1) names its fields.
    grid.cells.Clear();
    // The grid still holds the old cell text, as only the reading was cleared. The result is empty
    // because there is no longer a noted field to explain.
    EXPECT_EQ(grid.Text(1, 1), "");
    Walk("<HL7XML><REF_I12><MSH><MSH.1>|</MSH.1><MSH.12>2.1</MSH.12></MSH></REF_I12></HL7XML>",
         grid);
    EXPECT_EQ(grid.Text(1, 1), "MSH-1 Field separator (ST)\n| field separator");
}

// The encoding named in the XML declaration has to reach the hex escapes inside the fields. Each
// row holds both E9 and C3A9, since either one alone would not tell all the cases apart.
TEST(ReferralReadingCells, HexEscapesInTheLoadedDocumentsEncoding) {
    const struct {
        const char* declaration;
        const char* shown;
    } cases[] = {
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "caf\xc3\xa9 \xc3\x83\xc2\xa9"},
        {"<?xml version=\"1.0\" encoding=\"windows-1252\"?>", "caf\xc3\xa9 \xc3\x83\xc2\xa9"},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "caf\\XE9\\ \xc3\xa9"},
        {"", "caf\\XE9\\ \xc3\xa9"},
    };
    for (const auto& c : cases) {
        // Declared in the loop and not through the helper, because the document is read a second
        // time below.
        TXMLDocument doc;
        doc.LoadFromXML(std::string(c.declaration) +
                        "<HL7XML><REF_I12><MSH><MSH.1>|</MSH.1></MSH>"
                        "<PID><PID.5>caf\\XE9\\ \\XC3A9\\</PID.5></PID></REF_I12></HL7XML>");
        GridCells grid;
        grid.cells.SetDocument(doc);
        IXMLNodePtr hl7, message, segment, field;
        WalkReferral(doc, {hl7, message, segment, field}, grid);
        EXPECT_EQ(grid.Text(1, 2), "PID-5 Patient Name (XPN)\nFamily Name: " + std::string(c.shown))
            << c.declaration;
        // The Message window's reading of the same document.
        const IXMLNode& msg = doc.ChildNodes().Item(0).ChildNodes().Item(0);
        // This path passes the encoding by hand, while the grid gets it through the document set
        // on its reading. Both must show the same text, or a cell and a window would disagree
        // about one value.
        const THl7MessageContext context = ReadHl7MessageContext(msg, doc.Encoding());
        EXPECT_EQ(Hl7Unescape("caf\\XE9\\ \\XC3A9\\", context.delimiters, context.encoding.get()),
                  c.shown)
            << c.declaration;
    }
}

} // namespace

// Each message of many keeps its own context, found by its element, in a
// document whose walk wrote none of them and in one whose walk wrote some.
TEST(ReferralReadingMessages, EachOfManyFoundByItsElement) {
    // None of the three clashes with the standard encoding characters, which matters as the
    // messages carry no MSH-2. The index modulo 3 picks one, so message 1 uses #, message 2 uses !
    // and message 3 uses |.
    const char separators[] = "|#!";
    std::string line = "<HL7XML>";
    // Every seventh element is one without any MSH. As 7 and 3 share no factor, neighbouring
    // messages differ in separator and a context taken from the wrong index is noticed.
    for (int i = 0; i < 3000; ++i) {
        line += i % 7 == 0 ? std::string("<a/>")
                           : std::string("<REF_I12><MSH><MSH.1>") + separators[i % 3] +
                                 "</MSH.1></MSH></REF_I12>";
    }
    line += "</HL7XML>";
    // The lookup has to give the same answer whether or not a walk has noted cells, so the same
    // document is checked both ways.
    for (bool walked : {false, true}) {
        SCOPED_TRACE(walked ? "walked" : "not walked");
        GridCells grid;
        TXMLDocument doc;
        doc.LoadFromXML(line);
        grid.cells.SetDocument(doc);
        if (walked) {
            IXMLNodePtr hl7, message, segment, field;
            WalkReferral(doc, {hl7, message, segment, field}, grid);
        }
        const auto& messages = grid.cells.Messages();
        // The elements without an MSH count as messages too, so the list lines up one to one with
        // the children of the root element.
        ASSERT_EQ(messages.size(), 3000u);
        const IXMLNodeList& top = doc.ChildNodes().Item(0).ChildNodes();
        for (int i = 0; i < 3000; ++i) {
            const IXMLNode& element = top.Item(i);
            // Compares addresses: each entry must refer to the node in the document itself, at the
            // same position.
            EXPECT_EQ(messages[std::size_t(i)].element, &element);
            const THl7MessageContext* context = grid.cells.MessageContext(element);
            ASSERT_NE(context, nullptr) << i;
            // An element without an MSH still has a context, which the check above requires, but
            // no separator of its own to compare.
            if (i % 7 != 0) {
                EXPECT_EQ(context->delimiters.field, separators[i % 3]) << i;
            }
        }
        // The wrapper around the messages is not a message, so the lookup answers null for it and
        // does not pick the first message's context.
        EXPECT_EQ(grid.cells.MessageContext(doc.ChildNodes().Item(0)), nullptr);
    }
}
