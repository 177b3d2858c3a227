// SPDX-License-Identifier: Apache-2.0
// Two referrals compared field by field: pairs of small documents, each with
// its differences one a line.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "display/referral_compare.h"
#include "display/referral_reading.h"
#include "link/er7.h"
#include "link/xml_document.h"

namespace {

// A document from ER7 (one message) or from XML, with its reading.
struct Doc {
    // Declared before reading, so it is constructed first and destroyed last. A comparison hands
    // out element pointers such as leftElement, so a Doc has to stay alive for as long as a test
    // looks at them.
    TXMLDocument xml;
    TReferralReading reading;
    explicit Doc(std::string_view text) {
        // The empty check guards text[0]. Only a leading '<' selects XML, so a text that starts
        // with a blank or is empty goes to the ER7 reader.
        if (!text.empty() && text[0] == '<') {
            xml.LoadFromXML(text);
        } else {
            // These checks are EXPECT because a gtest ASSERT returns from its function and can't
            // be used in a constructor. If no message came out, at(0) throws and the test fails
            // there instead of reading past the end.
            const Er7Reading er7 = ReadEr7(text);
            EXPECT_EQ(er7.error, "");
            EXPECT_EQ(er7.messages.size(), 1u);
            xml.LoadFromXML(er7.messages.at(0).xml);
        }
        // Both branches have filled xml by now, so the reading is set from a loaded document
        // whichever form the text had.
        reading.SetDocument(xml);
    }
};

// There is no default case, which lets a compiler warn when a new Kind has no text here.
const char* KindText(TReferralDifference::Kind kind) {
    switch (kind) {
    case TReferralDifference::Kind::Equal:
        return "equal";
    case TReferralDifference::Kind::Changed:
        return "changed";
    case TReferralDifference::Kind::Added:
        return "only right";
    case TReferralDifference::Kind::Removed:
        return "only left";
    }
    // Reached only by a value outside the four kinds above.
    return "?";
}

// `PID-5.2 Given Name: changed "Ilse" -> "Ilsa"`, with both sides' names
// where they differ; the decoded values.
std::string Line(const TReferralDifference& d) {
    // The left name is the starting point, and the right one replaces it when the left is empty or
    // joins it when the two differ. MSH-9.1 between 2.5 and 2.3 gives "Message Code / Message
    // Type", while equal names are written once.
    std::string names = d.leftName;
    if (d.leftName.empty())
        names = d.rightName;
    else if (!d.rightName.empty() && d.rightName != d.leftName)
        names += " / " + d.rightName;
    std::string line = d.place + " " + names + ": " + KindText(d.kind);
    using K = TReferralDifference::Kind;
    // The left value is written for each kind but Added, so an equal field shows its value once,
    // taken from the left.
    if (d.kind != K::Added)
        line += " \"" + d.leftShown + "\"";
    if (d.kind == K::Changed)
        line += " ->";
    // Only Changed reaches both value branches and gets the arrow between them; Added has the
    // right value alone.
    if (d.kind == K::Added || d.kind == K::Changed)
        line += " \"" + d.rightShown + "\"";
    return line + "\n";
}

// The three lists are written one after another, not merged by place. An expected MSH-7 therefore
// comes after a changed PV1-2, although MSH stands first in the message.
std::string Lines(const TReferralComparison& c) {
    std::string out;
    for (const std::string& note : c.notes)
        out += "note: " + note + "\n";
    for (const TReferralDifference& d : c.differences)
        out += Line(d);
    for (const TReferralDifference& d : c.expected)
        out += "expected " + Line(d);
    return out;
}

std::string Compare(std::string_view left, std::string_view right,
                    TReferralCompareOptions options = {}) {
    // Both Docs live until the return expression is done, and only text leaves the function, so no
    // pointer into their elements outlasts them.
    const Doc a(left), b(right);
    return Lines(CompareReferrals(a.reading, b.reading, options));
}

// A macro and not a constant, because the tests join it to the literals that follow, which the
// language does only for literals. It ends in \r, the segment separator, so the next literal must
// begin a new segment.
#define MSH_25 "MSH|^~\\&|NV|NORTHVALE|RC|CLINIC|20261221093015||REF^I12^REF_I12|M1|P|2.5\r"
// The left side of each pair in the table. Its two NTE segments make the pairing by occurrence
// visible, while PID and PV1 occur once and so are listed without a number.
const char* const kBase = MSH_25 "PID|||NV-1^^^NORTHVALE^MR||Quellmann^Ilse||19610402|F\r"
                                 "NTE|1||first\rNTE|2||second\rPV1|1|O\r";

TEST(ReferralCompare, PairsOfDocuments) {
    const struct {
        const char* what;
        const char* right;
        const char* lines;
    } cases[] = {
        {"the same message", kBase, ""},
        {"trailing separators and empty components count as equal",
         MSH_25 "PID|||NV-1^^^NORTHVALE^MR^^||Quellmann^Ilse^&||19610402|F|||\r"
                "NTE|1||first^\rNTE|2||second~\rPV1|1|O||\r",
         ""},
        {"a changed component",
         MSH_25 "PID|||NV-1^^^NORTHVALE^MR||Quellmann^Ilsa||19610402|F\r"
                "NTE|1||first\rNTE|2||second\rPV1|1|O\r",
         "PID-5.2 Given Name: changed \"Ilse\" -> \"Ilsa\"\n"},
        {"a changed field without components",
         MSH_25 "PID|||NV-1^^^NORTHVALE^MR||Quellmann^Ilse||19610403|F\r"
                "NTE|1||first\rNTE|2||second\rPV1|1|O\r",
         "PID-7 Date/Time of Birth: changed \"19610402\" -> \"19610403\"\n"},
        {"a component more",
         MSH_25 "PID|||NV-1^^^NORTHVALE^MR||Quellmann^Ilse^Marta||19610402|F\r"
                "NTE|1||first\rNTE|2||second\rPV1|1|O\r",
         "PID-5.3 Second and Further Given Names or Initials Thereof: only right \"Marta\"\n"},
        {"a subcomponent changed",
         MSH_25 "PID|||NV-1^^^NORTHVALE^MR||Quellmann&van^Ilse||19610402|F\r"
                "NTE|1||first\rNTE|2||second\rPV1|1|O\r",
         "PID-5.1.2 Own Surname Prefix: only right \"van\"\n"},
        {"a field less",
         MSH_25 "PID|||NV-1^^^NORTHVALE^MR||Quellmann^Ilse||19610402\r"
                "NTE|1||first\rNTE|2||second\rPV1|1|O\r",
         "PID-8 Administrative Sex: only left \"F\"\n"},
        {"a segment added in the middle shifts no later pair",
         MSH_25 "PID|||NV-1^^^NORTHVALE^MR||Quellmann^Ilse||19610402|F\r"
                "OBX|1|ST|NOTE||seen\rNTE|1||first\rNTE|2||second\rPV1|1|E\r",
         "OBX Observation/Result: only right \"OBX|1|ST|NOTE||seen\"\n"
         "PV1-2 Patient Class: changed \"O\" -> \"E\"\n"},
        {"segments in another order pair by name all the same",
         MSH_25 "PV1|1|O\rNTE|1||first\rPID|||NV-1^^^NORTHVALE^MR||Quellmann^Ilse||19610402|F\r"
                "NTE|2||second\r",
         ""},
        {"a third NTE before PV1",
         MSH_25 "PID|||NV-1^^^NORTHVALE^MR||Quellmann^Ilse||19610402|F\r"
                "NTE|1||first\rNTE|2||second\rNTE|3||third\rPV1|1|O\r",
         "NTE(3) Notes and Comments: only right \"NTE|3||third\"\n"},
        {"a segment removed, another changed after it",
         MSH_25 "PID|||NV-1^^^NORTHVALE^MR||Quellmann^Ilse||19610402|F\r"
                "NTE|1||first\rPV1|1|I\r",
         "NTE(2) Notes and Comments: only left \"NTE|2||second\"\n"
         "PV1-2 Patient Class: changed \"O\" -> \"I\"\n"},
        {"a repeated field with one repetition more",
         MSH_25 "PID|||NV-1^^^NORTHVALE^MR~X-2^^^OTHER^PI||Quellmann^Ilse||19610402|F\r"
                "NTE|1||first\rNTE|2||second\rPV1|1|O\r",
         "PID-3[2] Patient Identifier List: only right \"X-2^^^OTHER^PI\"\n"},
        {"escapes compare decoded",
         MSH_25 "PID|||NV-1^^^NORTHVALE^MR||Quellmann^Ilse||19610402|F\r"
                "NTE|1||fir\\X73\\t\rNTE|2||second\rPV1|1|O\r",
         ""},
        {"the message's date/time and control ID are expected to differ",
         "MSH|^~\\&|NV|NORTHVALE|RC|CLINIC|20261222101500||REF^I12^REF_I12|M2|P|2.5\r"
         "PID|||NV-1^^^NORTHVALE^MR||Quellmann^Ilse||19610402|F\r"
         "NTE|1||first\rNTE|2||second\rPV1|1|O\r",
         "expected MSH-7 Date/Time Of Message: changed \"20261221093015\" -> \"20261222101500\"\n"
         "expected MSH-10 Message Control ID: changed \"M1\" -> \"M2\"\n"},
        {"other delimiters, the same values",
         "MSH|#$*\\@|NV|NORTHVALE|RC|CLINIC|20261221093015||REF#I12#REF_I12|M1|P|2.5\r"
         "PID|||NV-1###NORTHVALE#MR||Quellmann#Ilse||19610402|F\r"
         "NTE|1||first\rNTE|2||second\rPV1|1|O\r",
         "MSH-2 Encoding Characters: changed \"^~\\&\" -> \"#$*\\@\"\n"},
        {"different versions and structures",
         "MSH|^~\\&|NV|NORTHVALE|RC|CLINIC|20261221093015||RRI^I12^RRI_I12|M1|P|2.3\r"
         "PID|||NV-1^^^NORTHVALE^MR||Quellmann^Ilsa||19610402|F\r"
         "NTE|1||first\rNTE|2||second\rPV1|1|O\r",
         "note: The versions differ: 2.5 on the left, 2.3 on the right; compared all the "
         "same.\n"
         "note: The message structures differ: REF_I12 on the left, RRI_I12 on the right; "
         "compared all the same.\n"
         "MSH-9.1 Message Code / Message Type: changed \"REF\" -> \"RRI\"\n"
         "MSH-9.3 Message Structure / Component 3: changed \"REF_I12\" -> \"RRI_I12\"\n"
         "MSH-12 Version ID: changed \"2.5\" -> \"2.3\"\n"
         "PID-5.2 Given Name: changed \"Ilse\" -> \"Ilsa\"\n"},
    };
    // EXPECT lets the remaining rows run after a failure, and the row's description tells which
    // one failed.
    for (const auto& c : cases)
        EXPECT_EQ(Compare(kBase, c.right), c.lines) << c.what;
}

TEST(ReferralCompare, EscapesCompareDecodedAndKeepTheirRawText) {
    const Doc a(MSH_25 "NTE|1||a\\F\\b^c\\T\\d\r");
    const Doc b(MSH_25 "NTE|1||a\\X7C\\b^c\\X26\\d\r");
    EXPECT_EQ(Lines(CompareReferrals(a.reading, b.reading)), "");

    // Only the last letter of the second component differs from the first document, so "a|b" stays
    // equal and the one difference must be at NTE-3.2.
    const Doc c(MSH_25 "NTE|1||a\\F\\b^c\\T\\e\r");
    const TReferralComparison diff = CompareReferrals(a.reading, c.reading);
    // Has to be an ASSERT, as the next line takes element 0 of the list.
    ASSERT_EQ(diff.differences.size(), 1u);
    const TReferralDifference& d = diff.differences[0];
    EXPECT_EQ(d.place, "NTE-3.2");
    // The raw text keeps the escape as the message has it, and the shown text is the decoded one,
    // here "c&d".
    EXPECT_EQ(d.leftRaw, "c\\T\\d");
    EXPECT_EQ(d.leftShown, "c&d");
    EXPECT_EQ(d.rightRaw, "c\\T\\e");
    EXPECT_EQ(d.rightShown, "c&e");
    EXPECT_EQ(d.segment, "NTE");
    EXPECT_EQ(d.field, 3);
    // Components count from one: in "a\F\b^c\T\d" the second is what follows the "^".
    EXPECT_EQ(d.component, 2u);
    ASSERT_NE(d.leftElement, nullptr);
    // The element is the field's, although the difference lies in a component: here the components
    // are parts of one text and have no elements of their own.
    EXPECT_EQ(d.leftElement->NodeName(), "NTE.3");
    EXPECT_EQ(diff.Count(), 1u);
}

// The standard XML encoding against the server's of the same message: equal.
TEST(ReferralCompare, TheStandardEncodingAgainstTheServers) {
    // Components are elements here, as XPN.2 in PID.5, and subcomponents are nested once more, as
    // FN.1 in XPN.1. The other side has "Quellmann^Ilse" as delimited text, so equality shows that
    // both forms are taken apart into the same values.
    const char* standard =
        "<REF_I12 xmlns=\"urn:hl7-org:v2xml\"><MSH><MSH.1>|</MSH.1><MSH.2>^~\\&amp;</MSH.2>"
        "<MSH.3><HD.1>NV</HD.1></MSH.3><MSH.4><HD.1>NORTHVALE</HD.1></MSH.4>"
        "<MSH.5><HD.1>RC</HD.1></MSH.5><MSH.6><HD.1>CLINIC</HD.1></MSH.6>"
        "<MSH.7><TS.1>20261221093015</TS.1></MSH.7>"
        "<MSH.9><MSG.1>REF</MSG.1><MSG.2>I12</MSG.2><MSG.3>REF_I12</MSG.3></MSH.9>"
        "<MSH.10>M1</MSH.10><MSH.11><PT.1>P</PT.1></MSH.11><MSH.12><VID.1>2.5</VID.1></MSH.12>"
        "</MSH><PID><PID.3><CX.1>NV-1</CX.1><CX.4><HD.1>NORTHVALE</HD.1></CX.4><CX.5>MR</CX.5>"
        "</PID.3><PID.5><XPN.1><FN.1>Quellmann</FN.1></XPN.1><XPN.2>Ilse</XPN.2></PID.5>"
        "<PID.7><TS.1>19610402</TS.1></PID.7><PID.8>F</PID.8></PID>"
        "<NTE><NTE.1>1</NTE.1><NTE.3>first</NTE.3></NTE><NTE><NTE.1>2</NTE.1>"
        "<NTE.3>second</NTE.3></NTE><PV1><PV1.1>1</PV1.1><PV1.2>O</PV1.2></PV1></REF_I12>";
    EXPECT_EQ(Compare(kBase, standard), "");
    // Its repetitions are repeated elements; a subcomponent element changed.
    const char* repeated =
        "<REF_I12 xmlns=\"urn:hl7-org:v2xml\"><MSH><MSH.1>|</MSH.1><MSH.2>^~\\&amp;</MSH.2>"
        "</MSH><PID><PID.3><CX.1>NV-1</CX.1></PID.3><PID.3><CX.1>X-2</CX.1></PID.3>"
        "<PID.5><XPN.1><FN.1>Quellmann</FN.1><FN.2>von</FN.2></XPN.1></PID.5></PID></REF_I12>";
    // The right header holds only MSH-1 and MSH-2, so each further filled field is listed whole,
    // MSH-9 as one line and not by component. MSH-7 and MSH-10 stay in the expected list even when
    // one side lacks them. A version missing on one side gives no note, only the line for MSH-12.
    EXPECT_EQ(Compare(MSH_25 "PID|||NV-1||Quellmann&van\r", repeated),
              "MSH-3 Sending Application: only left \"NV\"\n"
              "MSH-4 Sending Facility: only left \"NORTHVALE\"\n"
              "MSH-5 Receiving Application: only left \"RC\"\n"
              "MSH-6 Receiving Facility: only left \"CLINIC\"\n"
              "MSH-9 Message Type: only left \"REF^I12^REF_I12\"\n"
              "MSH-11 Processing ID: only left \"P\"\n"
              "MSH-12 Version ID: only left \"2.5\"\n"
              "PID-3[2] Patient Identifier List: only right \"X-2\"\n"
              "PID-5.1.2 Own Surname Prefix: changed \"van\" -> \"von\"\n"
              "expected MSH-7 Date/Time Of Message: only left \"20261221093015\"\n"
              "expected MSH-10 Message Control ID: only left \"M1\"\n");
}

// A segment without fields is a segment all the same: on one side only it is
// listed, and it counts among its name's occurrences, so the later ones pair
// as they stand.
TEST(ReferralCompare, SegmentsWithoutFields) {
    // The header holds nothing but the delimiters and is the same on both sides, so it adds no
    // line to the results below.
    const std::string head = "<HL7XML><REF_I12><MSH><MSH.1>|</MSH.1><MSH.2>^~\\&amp;</MSH.2></MSH>";
    const std::string tail = "</REF_I12></HL7XML>";
    const std::string second = "<NTE><NTE.1>2</NTE.1><NTE.3>b</NTE.3></NTE>";
    const std::string withEmpty = head + "<NTE/>" + second + "<PV1/>" + tail;
    EXPECT_EQ(Compare(withEmpty, withEmpty), "");
    // The two NTE pair up and only PV1 is left over. A segment without fields is shown as its bare
    // name.
    EXPECT_EQ(Compare(head + "<NTE/>" + second + tail, withEmpty),
              "PV1 Patient Visit: only right \"PV1\"\n");
    // The name occurs twice on the right, so the place carries a number, and the empty segment is
    // the second occurrence.
    EXPECT_EQ(Compare(head + second + tail, head + second + "<NTE/>" + tail),
              "NTE(2) Notes and Comments: only right \"NTE\"\n");
    // The empty NTE pairs with the filled one as first occurrence, so the result is a single added
    // field, NTE(1)-1. Were the empty one skipped, the left's "2" and "b" would be held against
    // the right's first NTE and differ.
    EXPECT_EQ(Compare(withEmpty, head + "<NTE><NTE.1>1</NTE.1></NTE>" + second + "<PV1/>" + tail),
              "NTE(1)-1 Set ID - NTE: only right \"1\"\n");
}

// Documents of several messages pair them in order; a message on one side
// only gives its segments whole.
TEST(ReferralCompare, SeveralMessages) {
    const char* two = "<HL7XML><REF_I12><MSH><MSH.1>|</MSH.1><MSH.2>^~\\&amp;</MSH.2></MSH>"
                      "<PID><PID.5>A</PID.5></PID></REF_I12>"
                      "<REF_I12><MSH><MSH.1>|</MSH.1><MSH.2>^~\\&amp;</MSH.2></MSH>"
                      "<PID><PID.5>B</PID.5></PID></REF_I12></HL7XML>";
    // "C" differs from both "A" and "B", so the output tells which of the two messages it was
    // paired with.
    const char* one = "<HL7XML><REF_I12><MSH><MSH.1>|</MSH.1><MSH.2>^~\\&amp;</MSH.2></MSH>"
                      "<PID><PID.5>C</PID.5></PID></REF_I12></HL7XML>";
    // With several messages each place starts with the message's number, counted from one. The
    // second message has no partner, so its MSH and PID are listed whole, PID-5 standing after
    // five separators in "PID|||||B".
    EXPECT_EQ(Compare(two, one),
              "note: The documents hold different numbers of messages: 2 on the left, 1 on "
              "the right.\n"
              "1: PID-5 Patient Name: changed \"A\" -> \"C\"\n"
              "2: MSH Message Header: only left \"MSH|^~\\&\"\n"
              "2: PID Patient Identification: only left \"PID|||||B\"\n");
    // One pair asked for: those two alone, with no number in front.
    EXPECT_EQ(Compare(two, one, {.leftMessage = 1, .rightMessage = 0}),
              "PID-5 Patient Name: changed \"B\" -> \"C\"\n");
    // The options count messages from zero, unlike the numbers in the output. The same text on
    // both sides shows that each side picks its own message.
    EXPECT_EQ(Compare(two, two, {.leftMessage = 0, .rightMessage = 1}),
              "PID-5 Patient Name: changed \"A\" -> \"B\"\n");
    // The right document has no message 1. The result is then empty, without even a note, and
    // reads the same as that of an equal pair.
    EXPECT_EQ(Compare(two, one, {.leftMessage = 0, .rightMessage = 1}), "");
}

// With the equal fields listed, every field comes once, in document order.
TEST(ReferralCompare, WithEqualFields) {
    const char* left = MSH_25 "NTE|1||a^b\r";
    const char* right = MSH_25 "NTE|1||a^c\rNTE|2||d\r";
    const Doc a(left), b(right);
    // Called directly and not through Compare, since the count is checked as well as the lines.
    const TReferralComparison c = CompareReferrals(a.reading, b.reading, {.withEqual = true});
    // Fields empty on both sides, such as MSH-8 and NTE-2, aren't listed. A field that differs in
    // part gives only its differing component: NTE(1)-3.2 appears, but the equal "a" before it
    // doesn't. MSH-7 and MSH-10 are in the expected list even when equal, and so come last.
    EXPECT_EQ(Lines(c), "MSH-1 Field Separator: equal \"|\"\n"
                        "MSH-2 Encoding Characters: equal \"^~\\&\"\n"
                        "MSH-3 Sending Application: equal \"NV\"\n"
                        "MSH-4 Sending Facility: equal \"NORTHVALE\"\n"
                        "MSH-5 Receiving Application: equal \"RC\"\n"
                        "MSH-6 Receiving Facility: equal \"CLINIC\"\n"
                        "MSH-9 Message Type: equal \"REF^I12^REF_I12\"\n"
                        "MSH-11 Processing ID: equal \"P\"\n"
                        "MSH-12 Version ID: equal \"2.5\"\n"
                        "NTE(1)-1 Set ID - NTE: equal \"1\"\n"
                        "NTE(1)-3.2 Component 2: changed \"b\" -> \"c\"\n"
                        "NTE(2) Notes and Comments: only right \"NTE|2||d\"\n"
                        "expected MSH-7 Date/Time Of Message: equal \"20261221093015\"\n"
                        "expected MSH-10 Message Control ID: equal \"M1\"\n");
    // Equal entries sit in the same list but don't count: the two are the changed NTE(1)-3.2 and
    // the added NTE(2).
    EXPECT_EQ(c.Count(), 2u);
}

} // namespace
