// SPDX-License-Identifier: Apache-2.0
#include "display/message_file_name.h"

#include <gtest/gtest.h>

#include "tests/support/sample.h"

namespace {

// A run of characters unfit for a file name becomes one underscore, so the two bytes of the
// u-umlaut in "M\xc3\xbcller" leave a single "_". Dots, dashes and underscores at either end are
// dropped, and a part may end up empty. The length bound is 64. In the last row a cut after 64
// characters would leave 63 z's and the underscore made from "/", so the expected 63 z's show that
// the end is trimmed after the cut as well.
TEST(MessageFileName, PartsAreMadeSafe) {
    const std::pair<std::string, std::string> cases[] = {
        {"RFC20261221-0042", "RFC20261221-0042"},
        {"20261221093015+0100", "20261221093015+0100"},
        {"../../etc/passwd", "etc_passwd"},
        {"a/b\\c", "a_b_c"},
        {"  spaced  id  ", "spaced_id"},
        {".hidden", "hidden"},
        {"-rf", "rf"},
        {"__x__", "x"},
        {"x.", "x"},
        {"M\xc3\xbcller", "M_ller"},
        {std::string("a\0b\r\nc", 6), "a_b_c"},
        {"///", ""},
        {"", ""},
        {std::string(100, 'z'), std::string(64, 'z')},
        {std::string(63, 'z') + "/" + "tail", std::string(63, 'z')},
    };
    for (const auto& [text, part] : cases) {
        // PrintToString escapes control characters, which keeps the row with the NUL and line
        // breaks readable when it fails.
        EXPECT_EQ(FileNamePart(text), part) << testing::PrintToString(text);
    }
}

// Whether a part is left out is decided after it is made safe: "/" and ".." both become empty, so
// that row falls back to "referral.xml" just like two empty strings. The joining underscore
// appears only when both parts remain.
TEST(MessageFileName, ControlIdThenDateWithXml) {
    struct Case {
        std::string id, date, name;
    };
    const Case cases[] = {
        {"RFC20261221-0042", "20261221093015", "RFC20261221-0042_20261221093015.xml"},
        {"RFC1", "", "RFC1.xml"},
        {"", "20261221", "20261221.xml"},
        {"", "", "referral.xml"},
        {"/", "..", "referral.xml"},
        {"a b", "2026 12", "a_b_2026_12.xml"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SuggestedMessageFileName(c.id, c.date), c.name) << c.id << " | " << c.date;
    }
}

// Each row gives a whole document and the name expected from its first message. The decoding row
// tells the order of steps: "\F\" stands for the field separator, so A\F\B becomes A|B and then
// "A_B", while cleaning first would give "A_F_B".
TEST(MessageFileName, FromTheLoadedDocument) {
    const std::pair<std::string, std::string> cases[] = {
        {"<HL7XML><REF_I12><MSH><MSH.7>20261221093015</MSH.7><MSH.10>RFC-42</MSH.10></MSH>"
         "</REF_I12></HL7XML>",
         "RFC-42_20261221093015.xml"},
        {"<HL7XML><REF_I12><MSH><MSH.7><TS.1>202612</TS.1></MSH.7><MSH.10>X/1</MSH.10></MSH>"
         "</REF_I12></HL7XML>",
         "X_1_202612.xml"},
        {"<HL7XML><REF_I12><MSH><MSH.10>only</MSH.10></MSH></REF_I12></HL7XML>", "only.xml"},
        {"<HL7XML><REF_I12><PID><MSH.10>misplaced</MSH.10></PID></REF_I12></HL7XML>",
         "referral.xml"},
        // Whatever the message structure: the shown message's own MSH-10.
        {"<HL7XML><ADT_A01><MSH><MSH.10>other</MSH.10></MSH></ADT_A01></HL7XML>", "other.xml"},
        // A file's own message element, in the standard encoding.
        {"<ADT_A01 xmlns=\"urn:hl7-org:v2xml\"><MSH><MSH.7><TS.1>20270103</TS.1></MSH.7>"
         "<MSH.10>A01-7</MSH.10></MSH></ADT_A01>",
         "A01-7_20270103.xml"},
        {"<ORU_R01><MSH><MSH.10>first</MSH.10></MSH><PID><PID.3>x</PID.3></PID></ORU_R01>",
         "first.xml"},
        // Several messages: the first one's; components past the first are left out.
        {"<HL7XML><ADT_A01><MSH><MSH.10>one^x</MSH.10></MSH></ADT_A01>"
         "<REF_I12><MSH><MSH.10>two</MSH.10></MSH></REF_I12></HL7XML>",
         "one.xml"},
        // Escapes decoded first, as the chooser shows the control ID.
        {"<HL7XML><ADT_A01><MSH><MSH.10>A\\F\\B</MSH.10></MSH></ADT_A01></HL7XML>", "A_B.xml"},
        // No MSH in the first message: another message's is not borrowed.
        {"<HL7XML><ADT_A01><PID><PID.3>x</PID.3></PID></ADT_A01>"
         "<REF_I12><MSH><MSH.10>two</MSH.10></MSH></REF_I12></HL7XML>",
         "referral.xml"},
        {"<HL7XML><REF_I12><MSH><MSH.10/><MSH.7><!--c-->2026</MSH.7></MSH></REF_I12></HL7XML>",
         "2026.xml"},
    };
    for (const auto& [xml, name] : cases) {
        TXMLDocument doc;
        doc.LoadFromXML(xml);
        EXPECT_EQ(SuggestedMessageFileName(doc), name) << xml;
    }
    // A document that was never loaded must also give the fallback name.
    TXMLDocument none;
    EXPECT_EQ(SuggestedMessageFileName(none), "referral.xml");

    TXMLDocument doc;
    doc.LoadFromXML(SampleBytes());
    EXPECT_EQ(SuggestedMessageFileName(doc), "RFC20261221-0042_20261221093015.xml");
}

} // namespace
