// SPDX-License-Identifier: Apache-2.0
#include "link/er7.h"

#include "link/xml_document.h"
#include "link/xml_node.h"
#include "tests/support/sample.h"
#include "tests/support/xml_describe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What a converted message's document holds, below HL7XML: loaded with the
// client's own document, so what the grid and the Message window see.
std::string Loaded(const Er7Message& message, std::string* encoding = nullptr) {
    TXMLDocument doc;
    doc.LoadFromXML(message.xml);
    // The encoding goes out by pointer because only DeclaresTheBytesEncoding compares it; the row
    // tests leave it null.
    if (encoding != nullptr)
        *encoding = doc.Encoding();
    // The count is tested first, so Item(0) is asked for only when there is exactly one top node.
    // Otherwise the returned text describes what was found, and the comparison in the calling test
    // fails with that description in its output.
    const IXMLNodeList& top = doc.ChildNodes();
    if (top.Count() != 1 || top.Item(0).NodeName() != "HL7XML")
        return "not one HL7XML: " + Describe(top);
    return Describe(top.Item(0).ChildNodes());
}

// A header whose fields the rows below take for granted: MSH-9, MSH-10,
// MSH-12, and what they load as.
const std::string kMsh = "MSH|^~\\&|||||||ADT^A01|42||2.5";
// The separator itself counts as MSH-1 and the other delimiters as MSH-2, so the seven bars after
// them lead to MSH-9. The empty fields MSH-3 to MSH-8 and MSH-11 give no node at all, which is why
// the tree jumps from MSH.2 to MSH.9 and from MSH.10 to MSH.12.
const std::string kMshTree =
    "MSH(MSH.1(#text=\"|\") MSH.2(#text=\"^~\\&\") MSH.9(#text=\"ADT^A01\") "
    "MSH.10(#text=\"42\") MSH.12(#text=\"2.5\"))";

// One input and everything the reader must report for it. Messages and error are not alternatives:
// a row may fill both, because messages completed before the faulty line are still returned. The
// vectors messages and lines run in parallel and must have the same length.
struct Case {
    // Also the source of the test's name, where characters other than letters and digits become
    // underscores, so two rows must still differ after that replacement.
    const char* what;
    // A std::string and not a C string, since one row carries a NUL byte in the middle of a field.
    std::string er7;
    std::vector<std::string> messages; // each one's tree below HL7XML
    std::vector<std::size_t> lines;    // each one's first line
    // Compared in full, so rewording a message in the reader means changing its rows here.
    std::string error;                 // the whole error text, or empty
};

// The vector is a function-local static: it is built from kMsh and kMshTree at the first call, and
// later calls return the same one. Columns in the error rows count bytes from 1 within the line:
// in PID|1|a followed by U+0001, the name takes columns 1 to 3, the first bar 4, the 1 column 5,
// the second bar 6, the a 7, and the control character is at 8.
const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"segments ended by CR",
         kMsh + "\rPID|1||X7\r",
         {"ADT_A01(" + kMshTree + " PID(PID.1(#text=\"1\") PID.3(#text=\"X7\")))"},
         {1},
         ""},
        {"ended by LF",
         kMsh + "\nPID|1||X7\n",
         {"ADT_A01(" + kMshTree + " PID(PID.1(#text=\"1\") PID.3(#text=\"X7\")))"},
         {1},
         ""},
        {"ended by CR LF, the last without one",
         kMsh + "\r\nPID|1||X7",
         {"ADT_A01(" + kMshTree + " PID(PID.1(#text=\"1\") PID.3(#text=\"X7\")))"},
         {1},
         ""},
        {"line ends mixed, blank lines skipped but counted",
         "\r\n" + kMsh + "\n\r\n  \rPID|1||X7\r\n\n",
         {"ADT_A01(" + kMshTree + " PID(PID.1(#text=\"1\") PID.3(#text=\"X7\")))"},
         {2},
         ""},
        {"the message's own delimiters",
         "MSH*%$\\&*****20261221**REF%I12*7\rPID*a|b*c%d$e",
         {"REF_I12(MSH(MSH.1(#text=\"*\") MSH.2(#text=\"%$\\&\") MSH.7(#text=\"20261221\") "
          "MSH.9(#text=\"REF%I12\") MSH.10(#text=\"7\")) "
          "PID(PID.1(#text=\"a|b\") PID.2(#text=\"c%d$e\")))"},
         {1},
         ""},
        {"MSH-9's third component names the structure",
         "MSH|^~\\&|||||||ADT^A04^ADT_A01|1\rEVN|A04",
         {"ADT_A01(MSH(MSH.1(#text=\"|\") MSH.2(#text=\"^~\\&\") MSH.9(#text=\"ADT^A04^ADT_A01\") "
          "MSH.10(#text=\"1\")) EVN(EVN.1(#text=\"A04\")))"},
         {1},
         ""},
        {"MSH-9 of one component",
         "MSH|^~\\&|||||||ACK|1",
         {"ACK(MSH(MSH.1(#text=\"|\") MSH.2(#text=\"^~\\&\") MSH.9(#text=\"ACK\") "
          "MSH.10(#text=\"1\")))"},
         {1},
         ""},
        {"empty fields left out, repetitions kept in one field, trailing separators",
         kMsh + "\rPID|||123^^^H^MR~456^^^H^PI||Doe^John^^^Dr||||||||\"\"|||",
         {"ADT_A01(" + kMshTree +
          " PID(PID.3(#text=\"123^^^H^MR~456^^^H^PI\") PID.5(#text=\"Doe^John^^^Dr\") "
          "PID.13(#text=\"\"\"\")))"},
         {1},
         ""},
        {"escape sequences as sent",
         kMsh + "\rOBX|1|FT|||a\\F\\b\\S\\c\\T\\d\\R\\e\\E\\f\\.br\\g\\XC3A9\\h\\H\\i\\N\\",
         {"ADT_A01(" + kMshTree +
          " OBX(OBX.1(#text=\"1\") OBX.2(#text=\"FT\") "
          "OBX.5(#text=\"a\\F\\b\\S\\c\\T\\d\\R\\e\\E\\f\\.br\\g\\XC3A9\\h\\H\\i\\N\\\")))"},
         {1},
         ""},
        {"characters XML escapes, tab and DEL kept",
         kMsh + "\rNTE|1||<b>&amp;</b> \"q\" 'a' ]]> x\ty\x7F",
         {"ADT_A01(" + kMshTree +
          " NTE(NTE.1(#text=\"1\") NTE.3(#text=\"<b>&amp;</b> \"q\" 'a' ]]> x\ty\x7F\")))"},
         {1},
         ""},
        {"separators that XML escapes",
         "MSH&^~\\<&&&&&&&ORU^R01",
         {"ORU_R01(MSH(MSH.1(#text=\"&\") MSH.2(#text=\"^~\\<\") MSH.9(#text=\"ORU^R01\")))"},
         {1},
         ""},
        {"Z segments, a segment without fields, one of empty fields",
         kMsh + "\rZPV|1|x^y\rZZZ\rZ01|||\r",
         {"ADT_A01(" + kMshTree + " ZPV(ZPV.1(#text=\"1\") ZPV.2(#text=\"x^y\")) ZZZ Z01)"},
         {1},
         ""},
        {"one MSH after another",
         kMsh + "\rPID|1\r\r" + kMsh + "\rPID|2\r",
         {"ADT_A01(" + kMshTree + " PID(PID.1(#text=\"1\")))",
          "ADT_A01(" + kMshTree + " PID(PID.1(#text=\"2\")))"},
         {1, 4},
         ""},
        {"a batch in a file, each header with delimiters of its own",
         "FHS|^~\\&|SND\rBHS*^~\\&*SND\rMSH|^~\\&|||||||ADT^A01|1\rPID|1\r"
         "MSH#^~\\&#######ADT^A01#2\rPID#2|x\rBTS#2\rFTS#1\r",
         {"ADT_A01(MSH(MSH.1(#text=\"|\") MSH.2(#text=\"^~\\&\") MSH.9(#text=\"ADT^A01\") "
          "MSH.10(#text=\"1\")) PID(PID.1(#text=\"1\")))",
          "ADT_A01(MSH(MSH.1(#text=\"#\") MSH.2(#text=\"^~\\&\") MSH.9(#text=\"ADT^A01\") "
          "MSH.10(#text=\"2\")) PID(PID.1(#text=\"2|x\")))"},
         {3, 5},
         ""},
        {"trailers with their headers' separator after a message with its own",
         "FHS|^~\\&\rBHS|^~\\&\rMSH#^~\\&#######ADT^A01#2\rPID#2|x\rBTS|1\rFTS|1\r",
         {"ADT_A01(MSH(MSH.1(#text=\"#\") MSH.2(#text=\"^~\\&\") MSH.9(#text=\"ADT^A01\") "
          "MSH.10(#text=\"2\")) PID(PID.1(#text=\"2|x\")))"},
         {3},
         ""},
        {"a batch trailer without its header, with a separator of its own",
         "MSH#^~\\&#######ADT^A01#2\rBTS|1\r",
         {"ADT_A01(MSH(MSH.1(#text=\"#\") MSH.2(#text=\"^~\\&\") MSH.9(#text=\"ADT^A01\") "
          "MSH.10(#text=\"2\")))"},
         {1},
         ""},
        {"a file trailer after the batch's, with the file header's separator",
         "FHS*^~\\&\rBHS|^~\\&\r" + kMsh + "\rBTS|1\rFTS*1\r",
         {"ADT_A01(" + kMshTree + ")"},
         {3},
         ""},
        {"a trailer with neither its header's separator nor the message's",
         "BHS*^~\\&\r" + kMsh + "\rBTS#1\r",
         {"ADT_A01(" + kMshTree + ")"},
         {2},
         "line 3: field separator \"*\" expected after BTS, found \"#1\""},
        {"a trailer without a header, followed by a letter",
         kMsh + "\rBTSX1\r",
         {"ADT_A01(" + kMshTree + ")"},
         {1},
         "line 2: field separator \"|\" expected after BTS, found \"X1\""},
        {"a byte order mark before MSH",
         "\xEF\xBB\xBF" + kMsh + "\rPID|1",
         {"ADT_A01(" + kMshTree + " PID(PID.1(#text=\"1\")))"},
         {1},
         ""},

        // What is not ER7 after all: the messages before it are kept.
        {"garbage after a message",
         kMsh + "\rPID|1\r\r" + kMsh + "\rPID|2\rhello world\r",
         {"ADT_A01(" + kMshTree + " PID(PID.1(#text=\"1\")))"},
         {1},
         "line 6: segment name expected (three capital letters or digits), found \"hello world\""},
        {"garbage after the file trailer",
         kMsh + "\rFTS|1\r--\r",
         {"ADT_A01(" + kMshTree + ")"},
         {1},
         "line 3: segment name expected (three capital letters or digits), found \"--\""},
        {"a lower-case segment name",
         kMsh + "\rpid|1",
         {},
         {},
         "line 2: segment name expected (three capital letters or digits), found \"pid\""},
        {"a segment name of four letters",
         kMsh + "\rPIDX|1",
         {},
         {},
         "line 2: field separator \"|\" expected after PID, found \"X|1\""},
        {"MSH without a separator",
         kMsh + "\rMSH",
         {"ADT_A01(" + kMshTree + ")"},
         {1},
         "line 2: field separator expected after MSH, found the end of the line"},
        {"MSH with a letter for a separator",
         kMsh + "\rMSHA^~\\&",
         {"ADT_A01(" + kMshTree + ")"},
         {1},
         "line 2: field separator expected after MSH, found \"A\""},
        {"a segment outside a message",
         "FHS|^~\\&\rPID|1",
         {},
         {},
         "line 2: PID segment outside a message (MSH expected before it)"},
        {"a segment outside a message, with the file header's own separator",
         "FHS*^~\\&\rPID*1",
         {},
         {},
         "line 2: PID segment outside a message (MSH expected before it)"},
        {"not ER7 at all",
         "<HL7XML/>",
         {},
         {},
         "line 1: segment name expected (three capital letters or digits), found \"<HL7XML/>\""},
        {"an empty MSH-9",
         "MSH|^~\\&|A\rPID|1",
         {},
         {},
         "line 1: MSH-9 (message type) is empty, so the message has no name"},
        {"an MSH-9 that is no name",
         "MSH|^~\\&|||||||A B^C|1",
         {},
         {},
         "line 1: MSH-9 (message type) \"A B^C\" gives no message name (letters, digits and _, "
         "first a letter)"},
        {"a control character",
         kMsh + "\rPID|1|a\x01z",
         {},
         {},
         "line 2: PID-2 holds the control character U+0001 at column 8, which an XML document "
         "cannot carry"},
        {"a NUL",
         kMsh + "\rPID|1\rNTE|1||" + std::string("a\0b", 3),
         {},
         {},
         "line 3: NTE-3 holds the control character U+0000 at column 9, which an XML document "
         "cannot carry"},
        {"U+FFFF in UTF-8",
         kMsh + "\rNTE|1||a\xEF\xBF\xBF",
         {},
         {},
         "line 2: NTE-3 holds U+FFFF at column 9, which an XML document cannot carry"},
    };
    return cases;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// A failing row is then printed as its description and not as a dump of the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.what;
}

// Holds no state of its own; it exists so that every row of Cases() runs as a separate test with a
// separate result.
class Er7Read : public testing::TestWithParam<Case> {};

// Reads the row once, then compares error, trees and first lines. The checks are EXPECT and not
// ASSERT, so a wrong error text does not hide what happened to the messages.
TEST_P(Er7Read, HoldsTheMessagesAsSent) {
    const Case& c = GetParam();
    const Er7Reading reading = ReadEr7(c.er7);
    // An empty expected error also proves that the reader accepted the input to its end.
    EXPECT_EQ(reading.error, c.error);
    std::vector<std::string> trees;
    std::vector<std::size_t> lines;
    for (const Er7Message& message : reading.messages) {
        // The XML is compared by its loaded tree, so the row states what a reader of the document
        // gets, with XML's escapes already resolved.
        trees.push_back(Loaded(message));
        lines.push_back(message.line);
        // The XML must stay on one line whatever line ends the ER7 input had, so neither CR nor LF
        // from between the segments may reach it.
        EXPECT_EQ(message.xml.find_first_of("\r\n"), std::string::npos) << "one line";
    }
    // Comparing whole vectors checks the number and the order of the messages too, so a missing or
    // an extra message fails here.
    EXPECT_EQ(trees, c.messages);
    EXPECT_EQ(lines, c.lines);
}

// GoogleTest accepts only letters, digits and underscores in a parameter's name and wants each
// name once per suite. "MSH-9 of one component" becomes MSH_9_of_one_component.
INSTANTIATE_TEST_SUITE_P(Rows, Er7Read, testing::ValuesIn(Cases()), [](const auto& info) {
    std::string name;
    // The cast to unsigned char is needed because std::isalnum is undefined for negative values
    // other than EOF, which a plain char above 0x7F can be.
    for (const char* p = info.param.what; *p; ++p)
        name += (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
    return name;
});

// The position is also available as numbers beside the error text, both counted from 1.
TEST(Er7, ErrorsNameLineAndColumn) {
    const Er7Reading bad = ReadEr7(kMsh + "\r\n\r\nPID|1|a\x02");
    EXPECT_EQ(bad.errorLine, 3u);
    EXPECT_EQ(bad.errorColumn, 8u);
    // A bad segment name is reported at the start of its line, hence column 1.
    const Er7Reading name = ReadEr7(kMsh + "\rPID|1\rpid");
    EXPECT_EQ(name.errorLine, 3u);
    EXPECT_EQ(name.errorColumn, 1u);
    EXPECT_TRUE(ReadEr7(kMsh).error.empty());
    // Zero stands for "no error" and cannot be mistaken for a place, as lines start at 1.
    EXPECT_EQ(ReadEr7(kMsh).errorLine, 0u);
}

// A message's place in the file: its first line and segment, and its bytes.
TEST(Er7, MessagesKnowWhereTheyCameFrom) {
    // Kept apart from the file's text so that the same string can later be compared with the bytes
    // cut out at the second message's offset.
    const std::string second = kMsh + "\rPID|2";
    const std::string file =
        "FHS|^~\\&\rBHS|^~\\&\r" + kMsh + "\rPID|1\r\n\r\n" + second + "\rBTS|2";
    const Er7Reading reading = ReadEr7(file);
    // These two are ASSERTs because the indexing below would run past the end of a shorter vector.
    ASSERT_EQ(reading.error, "");
    ASSERT_EQ(reading.messages.size(), 2u);
    EXPECT_EQ(reading.messages[0].line, 3u);
    EXPECT_EQ(reading.messages[0].segment, 3u);
    // Offset and length cover the message from its MSH to the last byte of its last segment. The
    // CR between the segments belongs to it; the line end after PID|1 and the blank line do not.
    EXPECT_EQ(file.substr(reading.messages[0].offset, reading.messages[0].length),
              kMsh + "\rPID|1");
    EXPECT_EQ(reading.messages[1].line, 6u);
    EXPECT_EQ(reading.messages[1].segment, 5u);
    // The range stops before the CR that leads to BTS, so a trailer is never part of the message
    // before it.
    EXPECT_EQ(file.substr(reading.messages[1].offset, reading.messages[1].length), second);
    // The envelope takes the headers and trailers of file and batch in file order. The segments of
    // the messages are not in it.
    ASSERT_EQ(reading.envelope.size(), 3u);
    EXPECT_EQ(reading.envelope[0].name, "FHS");
    EXPECT_EQ(reading.envelope[1].text, "BHS|^~\\&");
    // The trailer's line counts from the start of the file, not from the message or the batch.
    EXPECT_EQ(reading.envelope[2].line, 8u);
    EXPECT_EQ(reading.envelope[2].text, "BTS|2");
}

// The bytes are never re-encoded: the declaration names what they are, so the
// loaded text is the characters the sender meant.
TEST(Er7, DeclaresTheBytesEncoding) {
    struct Row {
        const char* what;
        std::string er7;
        // Left empty in rows with an error, where there is no document to ask.
        std::string encoding; // declared, as the document reports it
        std::string name;     // PID-5 as loaded (UTF-8)
        std::string error;
    };
    // Ends at MSH-12, so the six bars a row appends lead exactly to MSH-18, the character set. A
    // row that appends only a CR leaves MSH-18 absent.
    const std::string msh = "MSH|^~\\&|||||||ADT^A01|1||2.5";
    // Without MSH-18 the bytes decide: valid UTF-8 is declared as UTF-8, anything else as
    // ISO-8859-1. A known MSH-18 wins over that: C3 A9 under 8859/1 loads as two characters,
    // although it would be one in UTF-8. ASCII with 8-bit bytes is taken as ISO-8859-1. An unknown
    // name matters only when bytes above 0x7F occur, so ISO IR87 passes with "Doe" and fails with
    // E9.
    const std::vector<Row> rows = {
        {"UTF-8 without MSH-18", msh + "\rPID|||||Lef\xC3\xA8vre", "UTF-8", "Lef\xC3\xA8vre", ""},
        {"Latin-1 bytes without MSH-18", msh + "\rPID|||||Lef\xE8vre", "ISO-8859-1",
         "Lef\xC3\xA8vre", ""},
        {"C1 bytes without MSH-18", msh + "\rPID|||||a\x85z", "ISO-8859-1", "a\xC2\x85z", ""},
        {"MSH-18 8859/1 over bytes that would be UTF-8", msh + "||||||8859/1\rPID|||||Ren\xC3\xA9",
         "ISO-8859-1", "Ren\xC3\x83\xC2\xA9", ""},
        {"MSH-18 8859/2", msh + "||||||8859/2\rPID|||||\xA9koda", "ISO-8859-2", "\xC5\xA0koda", ""},
        {"MSH-18 8859/15, its first repetition", msh + "||||||8859/15~UNICODE UTF-8\rPID|||||\xA4",
         "ISO-8859-15", "\xE2\x82\xAC", ""},
        {"MSH-18 UNICODE UTF-8", msh + "||||||UNICODE UTF-8\rPID|||||\xC3\xA9", "UTF-8", "\xC3\xA9",
         ""},
        {"MSH-18 ASCII over Latin-1 bytes", msh + "||||||ASCII\rPID|||||\xE9", "ISO-8859-1",
         "\xC3\xA9", ""},
        {"an unknown MSH-18 over ASCII", msh + "||||||ISO IR87\rPID|||||Doe", "UTF-8", "Doe", ""},
        {"MSH-18 UNICODE UTF-8 over Latin-1 bytes", msh + "||||||UNICODE UTF-8\r\nPID|||||Ren\xE9",
         "", "", "line 2: the bytes are not UTF-8, which MSH-18 names (\"UNICODE UTF-8\")"},
        {"a byte MSH-18's character set lacks", msh + "||||||8859/7\rPID|||||a\xAE", "", "",
         "line 2: PID-5 holds the byte 0xAE at column 10, which is no character of ISO-8859-7 "
         "(MSH-18)"},
        {"an unknown MSH-18 over 8-bit bytes", msh + "||||||ISO IR87\rPID|||||\xE9", "", "",
         "line 1: MSH-18 names the character set \"ISO IR87\", which this reader does not know "
         "(UNICODE UTF-8, 8859/1 to 8859/9, 8859/15 and ASCII are read)"},
    };
    // The rows share one test, so each check prints the row's description to tell which one
    // failed.
    for (const Row& row : rows) {
        const Er7Reading reading = ReadEr7(row.er7);
        EXPECT_EQ(reading.error, row.error) << row.what;
        // A character set error leaves no message at all, so there is nothing further to compare
        // and the loop goes on with the next row.
        if (!row.error.empty()) {
            EXPECT_TRUE(reading.messages.empty()) << row.what;
            continue;
        }
        // An ASSERT leaves the whole test and not just this row, which keeps messages[0] from
        // being read when it is not there.
        ASSERT_EQ(reading.messages.size(), 1u) << row.what;
        const Er7Message& message = reading.messages[0];
        // The encoding is checked twice: here as the reader reports it, and below as the loaded
        // document does. The two must agree, or the XML would declare something other than what
        // the reader chose.
        EXPECT_EQ(message.encoding, row.encoding) << row.what;
        std::string encoding;
        const std::string tree = Loaded(message, &encoding);
        EXPECT_EQ(encoding, row.encoding) << row.what;
        // The closing brackets are part of the searched text, so PID must hold PID.5 and nothing
        // else.
        EXPECT_NE(tree.find("PID(PID.5(#text=\"" + row.name + "\"))"), std::string::npos)
            << row.what << ": " << tree;
        // The field's bytes are in the document as sent.
        const std::string pid5 = row.er7.substr(row.er7.rfind('|') + 1);
        // PID-5 is the last field of each row, so the text after the last bar is its raw value. It
        // is searched for in the unparsed XML, where a conversion to UTF-8 would show as different
        // bytes.
        EXPECT_NE(message.xml.find("<PID.5>" + pid5 + "</PID.5>"), std::string::npos) << row.what;
    }
}

// The sample referral as another system writes it in ER7 converts to the
// sample's own line but for the order of PID's fields: ER7 has them in field
// order, the sample in the grid's layout order.
TEST(Er7, TheSampleReferral) {
    // Empty fields only hold places here: the two between PID|||NV and the name make the
    // identifier PID-3 and the name PID-5.
    const std::string er7 =
        "MSH|^~\\&||NORTHVALE GP PRACTICE|||20261221093015||REF^I12|RFC20261221-0042|P|2.5\r"
        "PID|||NV-0048213^^^NORTHVALE^MR||Quellmann^Ilse^Marta|||F|||||(555)555-0147\r"
        "OBX|||||Referred to cardiology: exertional chest pain for 3 weeks, ECG normal at rest\r"
        "AL1|1|DA|PCN^Penicillin|SV\r";
    const Er7Reading reading = ReadEr7(er7);
    ASSERT_EQ(reading.error, "");
    ASSERT_EQ(reading.messages.size(), 1u);

    // The expected text is the sample with PID.3 moved in front of PID.5; all other bytes must
    // match as they are.
    std::string expected = SampleLine();
    const std::string pid3 = "<PID.3>NV-0048213^^^NORTHVALE^MR</PID.3>";
    const std::size_t at = expected.find(pid3);
    // Must stop the test, since erase throws when it is given npos as a position.
    ASSERT_NE(at, std::string::npos);
    expected.erase(at, pid3.size());
    // PID.5 is looked up after the erase, because removing PID.3 may have shifted it.
    expected.insert(expected.find("<PID.5>"), pid3);
    EXPECT_EQ(reading.messages[0].xml, expected);
}

TEST(Er7, Bounds) {
    // One byte over the limit. The text starts as a proper header line, so the size is what the
    // error has to name and not a bad first segment.
    std::string big(kEr7MaxBytes + 1, 'x');
    big.replace(0, kMsh.size(), kMsh);
    big[kMsh.size()] = '\r';
    EXPECT_EQ(ReadEr7(big).error, "the file is larger than 64 MiB");

    // Each & takes five bytes in XML: 14 MiB of them pass the bound.
    const std::string amps(std::size_t{14} << 20, '&');
    const Er7Reading wide = ReadEr7(kMsh + "\rPID|1\r\n" + kMsh + "\rOBX|1|TX|||" + amps);
    EXPECT_EQ(wide.error, "line 3: the message's XML form is longer than 64 MiB");
    // The limit applies to each message, so the short one before it is still returned.
    EXPECT_EQ(wide.messages.size(), 1u);
}

// The check looks for MSH, FHS or BHS at the very start, after an optional byte order mark,
// followed by a character that can be a separator. A letter, digit, space, tab, byte above 0x7F or
// the end of the text cannot. Trailers and other segments do not count, as no ER7 text starts with
// them.
TEST(Er7, LooksLikeEr7) {
    const std::vector<std::pair<std::string, bool>> rows = {
        {"MSH|^~\\&", true},
        {"FHS|", true},
        {"BHS*", true},
        {"MSH#", true},
        {"\xEF\xBB\xBFMSH|", true},
        {"MSH", false},
        {"MSHA|", false},
        {"MSH1|", false},
        {"MSH |", false},
        {"MSH\t|", false},
        {"MSH\x80", false},
        {"msh|", false},
        {"PID|", false},
        {"BTS|", false},
        {"<?xml version=\"1.0\"?>", false},
        {" MSH|", false},
        {"", false},
    };
    // The input is printed on failure, since the rows have no description.
    for (const auto& [bytes, er7] : rows)
        EXPECT_EQ(LooksLikeEr7(bytes), er7) << bytes;
}

} // namespace
