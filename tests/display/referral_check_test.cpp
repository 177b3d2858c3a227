// SPDX-License-Identifier: Apache-2.0
// The check of a referral: a table of small documents, each breaking one rule
// of a clean referral, with the exact problems each gives; the sample; the
// standard encoding with groups.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "display/referral_check.h"
#include "link/xml_document.h"

namespace {

// One line per kept problem, in the order the check gives them. Problems dropped past maxProblems
// don't appear here. An empty name still leaves its space before the colon, which is why the
// expected notes read "ZPI : not a segment".
std::string Lines(const TReferralCheck& check) {
    std::string out;
    for (const TReferralProblem& p : check.problems)
        out += std::string(ProblemSeverityName(p.severity)) + ": " + p.place + " " + p.name + ": " +
               p.text + "\n";
    return out;
}

// A loaded document, its reading and its check: the problems' nodes live as
// long as this does.
struct TChecked {
    // Declared first so that it is destroyed last: members go in reverse order, and the problems
    // point at nodes of this document.
    TXMLDocument doc;
    TReferralReading reading;
    TReferralCheck check;
    // The order matters: the document is loaded before the reading is set on it, and the check
    // works from that reading.
    TChecked(std::string_view xml, const TReferralCheckOptions& options = {}) {
        doc.LoadFromXML(xml);
        reading.SetDocument(doc);
        check = CheckReferral(reading, options);
    }
};

// The temporary TChecked, with its document, is gone once this returns. Callers may use the texts,
// places, counts and summary of the result, but must not follow a problem's node. A test that
// needs the nodes keeps a TChecked of its own.
TReferralCheck CheckOf(std::string_view xml, const TReferralCheckOptions& options = {}) {
    return TChecked(xml, options).check;
}

// Gives the whole list as text, so a test comparing it fails on an extra problem or a changed
// order as well as on a missing one.
std::string Check(std::string_view xml) {
    return Lines(CheckOf(xml));
}

// A referral that keeps every rule of 2.5, in the server's encoding.
const std::string kClean =
    "<HL7XML><REF_I12><MSH><MSH.1>|</MSH.1><MSH.2>^~\\&amp;</MSH.2><MSH.7>20261221093015</MSH.7>"
    "<MSH.9>REF^I12^REF_I12</MSH.9><MSH.10>RFC1</MSH.10><MSH.11>P</MSH.11><MSH.12>2.5</MSH.12>"
    "</MSH><PRD><PRD.1>RP</PRD.1></PRD><PID><PID.3>NV-1^^^NORTHVALE^MR</PID.3>"
    "<PID.5>Quellmann^Ilse</PID.5><PID.7>19580304</PID.7><PID.8>F</PID.8></PID>"
    "<AL1><AL1.1>1</AL1.1><AL1.3>PCN^Penicillin</AL1.3></AL1><OBR><OBR.4>CARD^Cardiology</OBR.4>"
    "</OBR><OBX><OBX.2>TX</OBX.2><OBX.3>REASON^Reason</OBX.3><OBX.5>chest pain</OBX.5>"
    "<OBX.11>F</OBX.11></OBX></REF_I12></HL7XML>";

// Changes the first occurrence only, so a row's "from" text must be long enough to hit the
// intended place first.
std::string Replaced(std::string text, std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    // Without this a mistyped "from" would leave the text unchanged, and a row expecting no
    // problems would pass without testing anything. EXPECT does not stop the function, hence the
    // separate test before replace, which would throw on npos.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// The baseline for the tables below: since the unchanged text gives nothing, whatever a row
// reports comes from its own replacement.
TEST(ReferralCheck, ACleanReferralHasNoProblem) {
    const TReferralCheck check = CheckOf(kClean);
    EXPECT_EQ(Lines(check), "");
    EXPECT_EQ(check.Summary(), "no problems");
}

// The rows also fix the severities. A value missing from an ID table is an error but from an IS
// table a warning, an overlong value is a warning, and an unknown segment or field is a note.
TEST(ReferralCheck, EachRuleItsProblem) {
    // "problems" is the complete expected output, so an empty string says the change is allowed.
    // "rule" only labels a failure.
    struct Row {
        const char* rule;
        const char* from;
        const char* to;
        const char* problems;
    };
    // A number in brackets counts segments of the same name: the AL1 added after OBX is the second
    // in the message, so it is AL1[2]. Required parts are judged level by level: without PID.3 the
    // field PID-3 is reported, while "^^^NORTHVALE^MR" fills the field but not its first
    // component, so PID-3.1 is. Dates are checked against the calendar and the clock: 20260230
    // fails on February 30, and 195803041261 on minute 61. Problems with the version or the
    // structure come before those of the fields.
    const Row rows[] = {
        {"unknown structure", "REF^I12^REF_I12", "REF^I12^REF_X99",
         "error: MSH-9 Message Type: The message structure \"REF_X99\" is not known in HL7 2.5\n"
         "error: MSH-9.3 Message Structure: \"REF_X99\" is not a code of table 0354\n"},
        {"segment out of order", "</OBX>", "</OBX><AL1><AL1.1>2</AL1.1><AL1.3>X</AL1.3></AL1>",
         "error: AL1[2] Patient Allergy Information: out of order: REF_I12 has no place for "
         "it here\n"},
        {"known segment outside the structure", "</OBX>", "</OBX><ORC><ORC.1>NW</ORC.1></ORC>",
         "error: ORC Common Order: not part of REF_I12\n"},
        {"required segment missing", "<PRD><PRD.1>RP</PRD.1></PRD>", "",
         "error: PROVIDER_CONTACT Provider contact: REF_I12 needs the group PROVIDER_CONTACT; it "
         "is missing\n"},
        {"segment repeated", "<AL1>", "<PID><PID.3>2</PID.3><PID.5>B</PID.5></PID><AL1>",
         "error: PID[2] Patient Identification: repeated more than allowed (at most 1)\n"},
        {"group repeated", "<PRD>", "<AUT><AUT.2>P</AUT.2></AUT><AUT><AUT.2>Q</AUT.2></AUT><PRD>",
         "error: AUT[2] Authorization Information: AUT starts another AUTHORIZATION_CONTACT group, "
         "but it may occur at most 1 time\n"},
        {"required field empty", "<PID.3>NV-1^^^NORTHVALE^MR</PID.3>", "",
         "error: PID-3 Patient Identifier List: required but empty\n"},
        {"required field sent empty", "<OBX.11>F</OBX.11>", "<OBX.11/>",
         "error: OBX-11 Observation Result Status: required but empty\n"},
        {"required component empty", "NV-1^^^NORTHVALE^MR", "^^^NORTHVALE^MR",
         "error: PID-3.1 ID Number: required in a non-empty PID-3 but empty\n"},
        {"required component of a time empty", "<MSH.7>20261221093015</MSH.7>", "<MSH.7>^S</MSH.7>",
         "error: MSH-7.1 Time: required in a non-empty MSH-7 but empty\n"},
        {"required subcomponent empty", "<PID.5>Quellmann^Ilse</PID.5>",
         "<PID.5>&amp;van^Ilse</PID.5>",
         "error: PID-5.1.1 Surname: required in a non-empty PID-5.1 but empty\n"},
        {"field may not repeat", "<PID.8>F</PID.8>", "<PID.8>F~M</PID.8>",
         "error: PID-8 Administrative Sex: may not repeat, but is sent 2 times\n"},
        {"ID code not in its table", "<OBX.11>F</OBX.11>", "<OBX.11>Q</OBX.11>",
         "error: OBX-11 Observation Result Status: \"Q\" is not a code of table 0085\n"},
        {"ID code in a component", "<MSH.11>P</MSH.11>", "<MSH.11>X</MSH.11>",
         "error: MSH-11.1 Processing ID: \"X\" is not a code of table 0103\n"},
        {"IS code not listed", "<PID.8>F</PID.8>", "<PID.8>X</PID.8>",
         "warning: PID-8 Administrative Sex: \"X\" is not a code of table 0001\n"},
        {"IS table without codes", "^NORTHVALE^", "^ANYWHERE^", ""},
        // The hiding's masks in an identifying field are no codes or numbers
        // to judge; the same characters elsewhere, and other values there, are.
        {"masked identifying components", "NV-1^^^NORTHVALE^MR", "****^^^*********^**", ""},
        {"a wrong code in an identifying field", "NV-1^^^NORTHVALE^MR", "NV-1^^^NORTHVALE^**X",
         "error: PID-3.5 Identifier Type Code: \"**X\" is not a code of table 0203\n"},
        {"masks outside identifying fields", "<OBX.11>F</OBX.11>", "<OBX.11>*</OBX.11>",
         "error: OBX-11 Observation Result Status: \"*\" is not a code of table 0085\n"},
        {"bad date", "</AL1.3>", "</AL1.3><AL1.6>20260230</AL1.6>",
         "error: AL1-6 Identification Date: \"20260230\" is not a valid date (YYYY[MM[DD]])\n"},
        {"bad date and time", "19580304", "195803041261",
         "error: PID-7.1 Time: \"195803041261\" is not a valid date and time "
         "(YYYY[MM[DD[HH[MM[SS[.S]]]]]][+/-ZZZZ])\n"},
        {"date and time with zone", "19580304", "19580304120000.5+0100", ""},
        {"not a number", "<PID.8>F</PID.8>", "<PID.8>F</PID.8><PID.25>1x</PID.25>",
         "error: PID-25 Birth Order: \"1x\" is not a number\n"},
        {"not a sequence id", "<AL1.1>1</AL1.1>", "<AL1.1>-1</AL1.1>",
         "error: AL1-1 Set ID - AL1: \"-1\" is not a non-negative integer\n"},
        {"too long", "RFC1", "RFC20261221-00420000001",
         "warning: MSH-10 Message Control ID: \"RFC20261221-00420000001\" is 23 characters long; "
         "at most 20 are allowed\n"},
        {"component too long", "NV-1^", "NV-12345678901234567^",
         "warning: PID-3.1 ID Number: \"NV-12345678901234567\" is 20 characters long; at most 15 "
         "are allowed\n"},
        // MSH-2 with 2.7's truncation character is one longer than 2.5's length.
        {"no length for the delimiters", "<MSH.2>^~\\&amp;</MSH.2>", "<MSH.2>^~\\&amp;#</MSH.2>",
         ""},
        {"unknown segment", "</OBX>", "</OBX><ZPI><ZPI.1>x</ZPI.1></ZPI>",
         "note: ZPI : not a segment of HL7 2.5 (Z segments are defined by each site)\n"},
        {"unknown field", "<PID.8>F</PID.8>", "<PID.8>F</PID.8><PID.99>x</PID.99>",
         "note: PID-99 : not a field of PID in HL7 2.5\n"},
        {"unknown version", "<MSH.12>2.5</MSH.12>", "<MSH.12>2.9</MSH.12>",
         "note: MSH-12 Version ID: HL7 version \"2.9\" is not known; checked against 2.7.1\n"
         "error: MSH-12.1 Version ID: \"2.9\" is not a code of table 0104\n"},
        {"no version", "<MSH.12>2.5</MSH.12>", "",
         "note: MSH-12 Version ID: No HL7 version is given; checked against 2.5\n"
         "error: MSH-12 Version ID: required but empty\n"},
    };
    // Each row starts again from kClean, so rows don't build on each other and can be added or
    // reordered freely.
    for (const Row& row : rows)
        EXPECT_EQ(Check(Replaced(kClean, row.from, row.to)), row.problems) << row.rule;
}

TEST(ReferralCheck, AFieldRepeatedMoreOftenThanAllowed) {
    // 2.2 lets PID-13 repeat three times; 2.5 has no such bound.
    std::string referral = Replaced(kClean, "<MSH.12>2.5</MSH.12>", "<MSH.12>2.2</MSH.12>");
    // The tilde separates repetitions, so "1~2~3~4" is four phone numbers, one over the bound.
    referral = Replaced(referral, "<PID.8>F</PID.8>", "<PID.8>F</PID.8><PID.13>1~2~3~4</PID.13>");
    const std::string problems = Check(referral);
    // Looks for one line and not for the whole output, because kClean is only known to be free of
    // problems under 2.5.
    EXPECT_NE(problems.find("error: PID-13 Phone Number - Home: is sent 4 times; at most 3 are "
                            "allowed\n"),
              std::string::npos)
        << problems;
    // Exactly three repetitions are still allowed: the bound itself is not a problem.
    EXPECT_EQ(Check(Replaced(referral, "1~2~3~4", "1~2~3")).find("PID-13"), std::string::npos);
}

TEST(ReferralCheck, TheSamplesOwnProblems) {
    // Binary mode hands the file's bytes to the loader without any line end conversion.
    std::ifstream file(std::string(REFERRAL_SOURCE_DIR) + "/samples/referral.xml",
                       std::ios::binary);
    // ASSERT stops here when the file can't be opened. Going on would check an empty document and
    // bury the cause under misleading differences.
    ASSERT_TRUE(file) << "samples/referral.xml";
    std::stringstream bytes;
    bytes << file.rdbuf();
    // Kept as a variable, not passed through CheckOf, because the loop below follows the problems'
    // nodes into the document.
    const TChecked checked(bytes.str());
    const TReferralCheck& check = checked.check;
    EXPECT_EQ(Lines(check),
              "warning: MSH-4.1 Namespace ID: \"NORTHVALE GP PRACTICE\" is 21 characters long; at "
              "most 20 are allowed\n"
              "error: PROVIDER_CONTACT Provider contact: REF_I12 needs the group PROVIDER_CONTACT; "
              "it is missing\n"
              "error: OBX Observation/Result: out of order: REF_I12 has no place for it here\n"
              "error: OBX-3 Observation Identifier: required but empty\n"
              "error: OBX-11 Observation Result Status: required but empty\n");
    // The summary leaves out a severity that has no problems: there are no notes here, so none are
    // mentioned.
    EXPECT_EQ(check.Summary(), "4 errors, 1 warning");
    // Each names its element: the field, the segment it is missing before, the segment.
    std::string nodes;
    // A problem without a node prints as "null", so it shows up as a difference and doesn't crash
    // the test. The number is the problem's message index, 0 for this single message. The overlong
    // MSH-4.1 points at MSH.4, while the two empty OBX fields point at their segment.
    for (const TReferralProblem& p : check.problems)
        nodes += (p.node ? p.node->NodeName() : "null") + " " + std::to_string(p.message) + "\n";
    EXPECT_EQ(nodes, "MSH.4 0\nPID 0\nOBX 0\nOBX 0\nOBX 0\n");
}

// The standard encoding: the message is the root, groups are elements,
// components are elements.
const std::string kStandard =
    "<REF_I12 xmlns=\"urn:hl7-org:v2xml\"><MSH><MSH.1>|</MSH.1><MSH.2>^~\\&amp;</MSH.2>"
    "<MSH.7><TS.1>20261221093015</TS.1></MSH.7><MSH.9><MSG.1>REF</MSG.1><MSG.2>I12</MSG.2></MSH.9>"
    "<MSH.10>RFC1</MSH.10><MSH.11><PT.1>P</PT.1></MSH.11><MSH.12><VID.1>2.5</VID.1></MSH.12></MSH>"
    "<REF_I12.PROVIDER_CONTACT><PRD><PRD.1><CE.1>RP</CE.1></PRD.1></PRD></REF_I12.PROVIDER_CONTACT>"
    "<PID><PID.3><CX.1>NV-1</CX.1></PID.3><PID.3><CX.1>NV-2</CX.1></PID.3>"
    "<PID.5><XPN.1><FN.1>Quellmann</FN.1></XPN.1><XPN.2>Ilse</XPN.2></PID.5><PID.8>F</PID.8></PID>"
    "<REF_I12.OBSERVATION><OBR><OBR.4><CE.1>CARD</CE.1></OBR.4></OBR><REF_I12.RESULTS_NOTES><OBX>"
    "<OBX.2>TX</OBX.2><OBX.3><CE.1>R</CE.1></OBX.3><OBX.5>chest pain</OBX.5><OBX.11>F</OBX.11>"
    "</OBX></REF_I12.RESULTS_NOTES></REF_I12.OBSERVATION></REF_I12>";

// The same rules as for the server's encoding, now with components and groups as elements. The
// message gives no third component in MSH-9, yet its structure is still taken to be REF_I12.
TEST(ReferralCheck, TheStandardEncodingWithGroups) {
    // Must hold before the rows mean anything, as each of them changes this text in one place.
    EXPECT_EQ(Check(kStandard), "");
    struct Row {
        const char* rule;
        const char* from;
        const char* to;
        const char* problems;
    };
    // The first row empties CX.1 in the second PID.3 and leaves the first intact, so every
    // repetition is checked by itself, though the place reads PID-3.1 without a repetition number.
    // Two PID.8 elements count as two repetitions, just as "F~M" does in the other encoding. When
    // OBR is taken out, the OBX after it is reported and the missing OBR gets no line of its own.
    const Row rows[] = {
        {"required component", "<CX.1>NV-2</CX.1>", "<CX.5>MR</CX.5>",
         "error: PID-3.1 ID Number: required in a non-empty PID-3 but empty\n"},
        {"required subcomponent", "<FN.1>Quellmann</FN.1>", "<FN.2>van</FN.2>",
         "error: PID-5.1.1 Surname: required in a non-empty PID-5.1 but empty\n"},
        {"table code in a component", "<PT.1>P</PT.1>", "<PT.1>X</PT.1>",
         "error: MSH-11.1 Processing ID: \"X\" is not a code of table 0103\n"},
        {"a field repeated as elements", "<PID.8>F</PID.8>", "<PID.8>F</PID.8><PID.8>M</PID.8>",
         "error: PID-8 Administrative Sex: may not repeat, but is sent 2 times\n"},
        {"a time as a component", "<TS.1>20261221093015</TS.1>", "<TS.1>2026-12-21</TS.1>",
         "error: MSH-7.1 Time: \"2026-12-21\" is not a valid date and time "
         "(YYYY[MM[DD[HH[MM[SS[.S]]]]]][+/-ZZZZ])\n"},
        {"a group missing",
         "<REF_I12.PROVIDER_CONTACT><PRD><PRD.1><CE.1>RP</CE.1></PRD.1></PRD></"
         "REF_I12.PROVIDER_CONTACT>",
         "",
         "error: PROVIDER_CONTACT Provider contact: REF_I12 needs the group PROVIDER_CONTACT; it "
         "is missing\n"},
        {"a group's segment out of order", "<OBR><OBR.4><CE.1>CARD</CE.1></OBR.4></OBR>", "",
         "error: OBX Observation/Result: out of order: REF_I12 has no place for it here\n"},
        {"a component too long", "<CE.1>CARD</CE.1>", "<CE.1>CARDIOLOGY-OUTPATIENTS</CE.1>",
         "warning: OBR-4.1 Identifier: \"CARDIOLOGY-OUTPATIENTS\" is 22 characters long; at most "
         "20 are allowed\n"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Check(Replaced(kStandard, row.from, row.to)), row.problems) << row.rule;
}

// Without an MSH the check stops at one error. The second document also lacks what a referral
// requires, yet nothing more is listed. When no message in the document has a header, the text
// speaks of the document; beside a message that has one, it names the message by its structure.
TEST(ReferralCheck, ADocumentWithoutAHeaderIsNoMessage) {
    const char* documents[] = {
        "<HL7XML/>",
        "<HL7XML><REF_I12><PID><PID.3>1</PID.3></PID></REF_I12></HL7XML>",
        "<note><to>Tove</to></note>",
    };
    for (const char* document : documents) {
        const TReferralCheck check = CheckOf(document);
        EXPECT_EQ(Lines(check), "error: MSH Message Header: The document is not an HL7 message: it "
                                "has no MSH segment\n")
            << document;
        EXPECT_EQ(check.Summary(), "1 error") << document;
    }
    // Beside a message with one, a message without is said to be so, alone.
    EXPECT_EQ(Check(Replaced(kClean, "</HL7XML>", "<REF_I12><PID/></REF_I12></HL7XML>")),
              "error: MSH Message Header: REF_I12 is not an HL7 message: it has no MSH segment\n");
}

// Each problem carries where its element's start tag begins: the component,
// field, segment or message it is about.
TEST(ReferralCheck, ProblemsSayWhereTheirElementBegins) {
    // kClean is a single line, so these replacements add line breaks to give the elements
    // different positions. <PID> lands at 2:1, at the start of the second line, and <PID.8> at
    // 4:3, behind two spaces.
    std::string referral = Replaced(kClean, "<PID.8>F</PID.8>", "\n  <PID.8>X</PID.8>");
    referral = Replaced(referral, "<PRD><PRD.1>RP</PRD.1></PRD>", "\n");
    referral = Replaced(referral, "<PID.5>Quellmann^Ilse</PID.5>",
                        "<PID.5><XPN.1>Quellmann</XPN.1>\n<XPN.2/></PID.5>");
    const TChecked checked(referral);
    std::string got;
    for (const TReferralProblem& p : checked.check.problems)
        got += p.place + "@" + std::to_string(p.position.line) + ":" +
               std::to_string(p.position.column) + " ";
    // The missing group is told at the segment where it should have begun.
    auto at = [&](std::string_view tag) {
        const std::size_t offset = referral.find(tag);
        // On the first line rfind gives npos, and adding 1 wraps it to 0, the start of the text.
        const std::size_t lineStart = referral.rfind('\n', offset) + 1;
        return std::to_string(std::count(referral.begin(), referral.begin() + long(offset), '\n') +
                              1) +
               ":" + std::to_string(offset - lineStart + 1);
    };
    EXPECT_EQ(got, "PROVIDER_CONTACT@" + at("<PID>") + " PID-8@" + at("<PID.8>") + " ")
        << Lines(checked.check);
}

// A version set in the options takes precedence over the one in MSH-12. The same four repetitions
// pass under the message's own 2.5 and break the bound of 2.2.
TEST(ReferralCheck, AnotherVersionOnRequest) {
    // 2.2 bounds PID-13 to three repetitions; the message says 2.5.
    const std::string referral =
        Replaced(kClean, "<PID.8>F</PID.8>", "<PID.8>F</PID.8><PID.13>1~2~3~4</PID.13>");
    EXPECT_EQ(Lines(CheckOf(referral)), "");
    TReferralCheckOptions options;
    options.version = ResolveHl7Version("2.2");
    const std::string problems = Lines(CheckOf(referral, options));
    EXPECT_NE(problems.find("PID-13 Phone Number - Home: is sent 4 times"), std::string::npos)
        << problems;
    // Checking against a version other than the message's own must not itself be reported as a
    // problem of MSH-12.
    EXPECT_EQ(problems.find("MSH-12"), std::string::npos) << problems;
}

// maxProblems limits what is stored, not what is counted. Each ZPI segment gives one note, with
// none for its field, so 50 segments leave 10 problems in the list, "more" set, and a summary that
// still says 50.
TEST(ReferralCheck, ProblemsPastTheBoundAreCounted) {
    std::string many;
    for (int i = 0; i < 50; ++i)
        many += "<ZPI><ZPI.1>x</ZPI.1></ZPI>";
    TReferralCheckOptions options;
    options.maxProblems = 10;
    const TReferralCheck check = CheckOf(Replaced(kClean, "</OBX>", "</OBX>" + many), options);
    EXPECT_EQ(check.problems.size(), 10u);
    EXPECT_TRUE(check.more);
    EXPECT_EQ(check.Summary(), "50 notes");
}

TEST(ReferralCheck, DeepAndWideDocuments) {
    // Groups nested as deep as the loader allows, and many segments: the
    // check walks them with its own stack.
    std::string deep = "<REF_I12><MSH><MSH.9>REF^I12</MSH.9><MSH.12>2.5</MSH.12></MSH>";
    for (int i = 0; i < 250; ++i)
        deep += "<REF_I12.G>";
    deep += "<ZPI/>";
    for (int i = 0; i < 250; ++i)
        deep += "</REF_I12.G>";
    deep += "</REF_I12>";
    const TReferralCheck check = CheckOf(deep);
    // The one note is for the ZPI at the bottom: the walk reached it through 250 nested groups,
    // and those groups gave no notes themselves.
    EXPECT_EQ(check.notes, 1u);
    EXPECT_NE(Lines(check).find("note: ZPI : not a segment of HL7 2.5"), std::string::npos);

    std::string segments;
    for (int i = 0; i < 20000; ++i)
        segments += "<AL1><AL1.1>1</AL1.1><AL1.3>X</AL1.3></AL1>";
    // 20000 more AL1 segments ahead of kClean's own are in their proper place and may repeat.
    // Their identical set IDs are no problem either.
    const TReferralCheck w = CheckOf(Replaced(kClean, "<AL1>", segments + "<AL1>"));
    EXPECT_EQ(Lines(w), "");
    TReferralCheckOptions all;
    // Above the 20000 expected errors, so that all of them are stored and the last can be looked
    // at.
    all.maxProblems = 30000;
    const TReferralCheck late = CheckOf(Replaced(kClean, "</OBX>", "</OBX>" + segments), all);
    EXPECT_EQ(late.errors, 20000u);
    // ASSERT, since the lines below index element 19999 and a shorter list would be read past its
    // end.
    ASSERT_EQ(late.problems.size(), 20000u);
    EXPECT_EQ(late.problems[19999].text, "out of order: REF_I12 has no place for it here");
    // kClean's own AL1 is number 1, so the 20000 added after OBX are numbered 2 to 20001, and the
    // last problem belongs to the last of them.
    EXPECT_EQ(late.problems[19999].place, "AL1[20001]");
}

} // namespace
