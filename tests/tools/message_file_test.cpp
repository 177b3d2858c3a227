// SPDX-License-Identifier: Apache-2.0
// How the demo server turns message files into the one line it sends.
#include "tools/message_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Checks how message files become single lines: FlattenDocument on documents with layout,
// MessageLine on the choice between keeping bytes and flattening, and ExpandMessagePaths and
// LoadMessageFile on real files. Three tables of cases each run through one parameterised test
// body, where what names the failing row. The folder tests share a fixture that creates a
// directory for each test and removes it afterwards.
struct FlattenCase {
    const char* what;
    std::string input;
    std::string expected;
};

// Writes the little-endian byte order mark FF FE, then each byte followed by a zero byte. This is
// correct for Latin-1 only, whose codes equal the first 256 Unicode code points: E9 becomes E9 00,
// which is U+00E9.
std::string Utf16Le(const std::string& latin1) {
    std::string out = "\xFF\xFE";
    for (char c : latin1) {
        out += c;
        out += '\0';
    }
    return out;
}

class Flatten : public testing::TestWithParam<FlattenCase> {};

TEST_P(Flatten, WritesTheDocumentOnOneLine) {
    const FlattenCase& c = GetParam();
    EXPECT_EQ(FlattenDocument(c.input, "sample.xml"), c.expected) << c.what;
}

// In the second row the breaks around F are layout and vanish, while the two inside its text each
// become &#10;. References come back in decimal: x4E2D is 4*4096 + 14*256 + 2*16 + 13 = 20013. In
// the entity row the expected DOCTYPE has blanks around the declaration that the input lacks. In
// the last row the UTF-16 character E9 turns into the UTF-8 bytes C3 A9 and the declaration
// changes with it. The escape in "Lef\xE8vre" ends where it should only because v is not a hex
// digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, Flatten,
    testing::Values(
        FlattenCase{"indentation between elements goes, the declaration stays",
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<HL7XML>\n  <REF_I12>\n"
                    "    <MSH>\n      <MSH.1>|</MSH.1>\n    </MSH>\n  </REF_I12>\n</HL7XML>\n",
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                    "<HL7XML><REF_I12><MSH><MSH.1>|</MSH.1></MSH></REF_I12></HL7XML>"},
        FlattenCase{"a line break inside text becomes a character reference",
                    "<a>\n  <F>one\ntwo\n</F>\n</a>", "<a><F>one&#10;two&#10;</F></a>"},
        FlattenCase{"a carriage return given as a reference stays one", "<a>\n<F>x&#13;y</F>\n</a>",
                    "<a><F>x&#13;y</F></a>"},
        FlattenCase{"Latin-1 text stays Latin-1 bytes",
                    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>\n<F>Lef\xE8vre</F>\n</a>",
                    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a><F>Lef\xE8vre</F></a>"},
        FlattenCase{"a character Latin-1 cannot hold is written as a reference",
                    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>&#x4E2D;</a>",
                    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>&#20013;</a>"},
        FlattenCase{"text around markup keeps its blanks; a blank-only field is kept",
                    "<a>\n<F> </F>\n<G/>\n<H>x <b/> y</H>\n</a>",
                    "<a><F> </F><G/><H>x <b/> y</H></a>"},
        FlattenCase{"a blank between entity references is text, not layout",
                    "<!DOCTYPE a [<!ENTITY e \"v\">]>\n<a>&e; &e;</a>",
                    "<!DOCTYPE a [ <!ENTITY e \"v\"> ]><a>&e; &e;</a>"},
        FlattenCase{"xml:space=\"preserve\" keeps its line breaks, as references",
                    "<a xml:space=\"preserve\">\n<b/>\n</a>",
                    "<a xml:space=\"preserve\">&#10;<b/>&#10;</a>"},
        FlattenCase{"line breaks in comments and processing instructions become blanks",
                    "<?pi one\ntwo?>\n<a>\n<!-- one\r\ntwo -->\n<b/>\n</a>",
                    "<?pi one two?><a><!-- one two --><b/></a>"},
        FlattenCase{"line breaks in attribute values stay references; standalone stays",
                    "<?xml version=\"1.0\" standalone=\"yes\"?>\n<a x=\"1&#10;2&#9;3\"/>",
                    "<?xml version=\"1.0\" standalone=\"yes\"?><a x=\"1&#10;2&#9;3\"/>"},
        FlattenCase{"no declaration in, none out", "<a>\n<b/>\n</a>\n", "<a><b/></a>"},
        FlattenCase{"UTF-16 cannot carry a byte-terminated line: written as UTF-8",
                    Utf16Le("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<a>\xE9</a>"),
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xC3\xA9</a>"}));

TEST(FlattenSafety, AnExternalEntityStaysAReferenceAndIsNeverRead) {
    const fs::path secret = fs::temp_directory_path() / "referral-flatten-secret.txt";
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the document that refers to it is flattened.
    std::ofstream(secret) << "SECRET-CONTENT";
    const std::string doc =
        "<!DOCTYPE a [<!ENTITY x SYSTEM \"file://" + secret.string() + "\">]>\n<a>&x;</a>\n";
    const std::string line = FlattenDocument(doc, "sample.xml");
    fs::remove(secret);
    // Absence of the content alone would also hold if the reference had been dropped, so the next
    // check requires the reference itself to remain.
    EXPECT_EQ(line.find("SECRET-CONTENT"), std::string::npos);
    EXPECT_NE(line.find("<a>&x;</a>"), std::string::npos) << line;
}

struct RefusedCase {
    const char* what;
    std::string input;
    std::string message; // the start of what()
};

class Refused : public testing::TestWithParam<RefusedCase> {};

// Only the start of the message is compared, up to the length of the expected text, so what the
// parser adds after it may vary. An exception of another type is not caught here and fails the
// test.
TEST_P(Refused, NamesTheFileTheLineAndTheReason) {
    const RefusedCase& c = GetParam();
    try {
        MessageLine(c.input, "bad.xml");
        FAIL() << c.what << ": accepted";
    } catch (const MessageFileError& e) {
        EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message) << c.what;
        // Looks at the whole message, not just the compared start, because the parser's reason
        // comes at its end.
        EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
    }
}

// The number after the file name is the line of the fault, 2 for the mismatched tag. The one-line
// row shows that a file which would need no flattening is still parsed. References are not
// recognised inside CDATA, so a line break there cannot become &#10; as it does in text. In the
// last row a and b refer to each other, so expanding them would never end.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    testing::Values(
        RefusedCase{"mismatched tags on line 2", "<a>\n<b></c>\n</a>\n",
                    "bad.xml:2: not well-formed XML: Opening and ending tag mismatch: b line 2 "
                    "and c"},
        RefusedCase{"a one-line file is checked too", "<HL7XML>\n",
                    "bad.xml:1: not well-formed XML: Premature end of data in tag HL7XML"},
        RefusedCase{"empty file", "", "bad.xml:1: not well-formed XML: Document is empty"},
        RefusedCase{"bytes that are not UTF-8, reason holding a newline",
                    "<a>\n<b>Lef\xE8vre</b>\n</a>\n",
                    "bad.xml:2: not well-formed XML: Input is not proper UTF-8"},
        RefusedCase{"a line break inside CDATA cannot go on one line",
                    "<a>\n<F><![CDATA[x\ny]]></F>\n</a>",
                    "bad.xml:2: a CDATA section holds a line break"},
        RefusedCase{"entity expansion bomb",
                    "<!DOCTYPE a [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]>\n<a>&a;</a>\n",
                    "bad.xml:1: not well-formed XML: Detected an entity reference loop"}));

struct LineCase {
    const char* what;
    std::string bytes;
    std::string line;
};

class OneLineFile : public testing::TestWithParam<LineCase> {};

TEST_P(OneLineFile, IsSentByteForByteWithoutItsLineEnd) {
    const LineCase& c = GetParam();
    EXPECT_EQ(MessageLine(c.bytes, "one.xml"), c.line) << c.what;
}

// A single line end, LF or CR LF, is dropped and the blanks between the elements stay, since
// nothing is flattened. In the last row one line break is left after that, so the document is
// flattened and the same blanks disappear.
INSTANTIATE_TEST_SUITE_P(Cases, OneLineFile,
                         testing::Values(LineCase{"LF", "<a> <b/> </a>\n", "<a> <b/> </a>"},
                                         LineCase{"CR LF", "<a> <b/> </a>\r\n", "<a> <b/> </a>"},
                                         LineCase{"no line end", "<a> <b/> </a>", "<a> <b/> </a>"},
                                         LineCase{
                                             "a blank line after it makes it a multi-line file",
                                             "<a> <b/> </a>\n\n", "<a><b/></a>"}));

class MessageFolder : public testing::Test {
protected:
    void SetUp() override {
        // The test's name is part of the path, so tests of this fixture that run side by side do
        // not share a directory. One left behind by an aborted run is removed before use.
        dir_ = fs::temp_directory_path() /
               ("referral-folder-" +
                std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // The file is complete when this returns, because the temporary stream closes at the end of
    // the statement.
    void Write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name) << text;
    }
    fs::path dir_;
};

// b.xml is expected twice, once as the path given and once from the folder, so duplicates are kept
// and arguments stay in their order. Within the folder 10.xml precedes a.XML because the character
// 1 sorts before a, and the extension matches in either case. The hidden file, the README and the
// directory sub.xml are left out, the last although its name ends in .xml.
TEST_F(MessageFolder, StandsForItsXmlFilesInNameOrder) {
    Write("b.xml", "<b/>\n");
    Write("a.XML", "<a/>\n");
    Write("10.xml", "<ten/>\n");
    Write(".hidden.xml", "<hidden/>\n");
    Write("README.md", "not a message\n");
    fs::create_directories(dir_ / "sub.xml");
    const std::string one = (dir_ / "b.xml").string();
    const std::vector<std::string> paths = ExpandMessagePaths({one, dir_.string()});
    const std::vector<std::string> expected = {one, (dir_ / "10.xml").string(),
                                               (dir_ / "a.XML").string(), one};
    EXPECT_EQ(paths, expected);
}

// A folder that holds files but none with the extension must throw, not give an empty list.
TEST_F(MessageFolder, WithoutXmlFilesIsRefused) {
    Write("notes.txt", "x");
    EXPECT_THROW(ExpandMessagePaths({dir_.string()}), MessageFileError);
}

TEST_F(MessageFolder, LoadingReadsTheFileAndRefusesWhatCannotBeRead) {
    Write("m.xml", "<a>\n  <b>x</b>\n</a>\n");
    const MessageFile m = LoadMessageFile((dir_ / "m.xml").string());
    EXPECT_EQ(m.line, "<a><b>x</b></a>");
    EXPECT_EQ(m.path, (dir_ / "m.xml").string());
    try {
        LoadMessageFile((dir_ / "missing.xml").string());
        FAIL() << "a missing file was accepted";
    } catch (const MessageFileError& e) {
        // Searched for anywhere in the text, since the message holds the full path with the
        // temporary directory before the file name.
        EXPECT_NE(std::string(e.what()).find("missing.xml: cannot open"), std::string::npos)
            << e.what();
    }
    // A folder is valid input for ExpandMessagePaths, but not for loading.
    EXPECT_THROW(LoadMessageFile(dir_.string()), MessageFileError);
}

} // namespace
