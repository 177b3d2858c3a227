// SPDX-License-Identifier: Apache-2.0
// The check of a referral: a table of small documents, each breaking one rule
// of a clean referral, with the exact problems each gives; the sample; the
// standard encoding with groups.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "display/referral_check.h"
#include "link/xml_document.h"

namespace {

std::string Lines(const TReferralCheck& check) {
    std::string out;
    for (const TReferralProblem& p : check.problems)
        out += std::string(ProblemSeverityName(p.severity)) + ": " + p.place + " " + p.name + ": " +
               p.text + "\n";
    return out;
}

TReferralCheck CheckOf(std::string_view xml, TReferralCheckOptions options = {}) {
    TXMLDocument doc;
    doc.LoadFromXML(xml);
    TReferralReading reading;
    reading.SetDocument(doc);
    return CheckReferral(reading, options);
}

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

std::string Replaced(std::string text, std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

TEST(ReferralCheck, ACleanReferralHasNoProblem) {
    const TReferralCheck check = CheckOf(kClean);
    EXPECT_EQ(Lines(check), "");
    EXPECT_EQ(check.Summary(), "no problems");
}

TEST(ReferralCheck, EachRuleItsProblem) {
    struct Row {
        const char* rule;
        const char* from;
        const char* to;
        const char* problems;
    };
    const Row rows[] = {
        {"unknown structure", "REF^I12^REF_I12", "REF^I12^REF_X99",
         "error: MSH-9 Message Type: The message structure \"REF_X99\" is not known in HL7 2.5\n"
         "error: MSH-9.3 Message Structure: \"REF_X99\" is not a code of table 0354\n"},
        {"segment out of order", "</OBX>", "</OBX><AL1><AL1.1>2</AL1.1><AL1.3>X</AL1.3></AL1>",
         "error: AL1[2] Patient Allergy Information: AL1 is out of order: REF_I12 has no place for "
         "it here\n"},
        {"known segment outside the structure", "</OBX>", "</OBX><ORC><ORC.1>NW</ORC.1></ORC>",
         "error: ORC Common Order: ORC is not part of REF_I12\n"},
        {"required segment missing", "<PRD><PRD.1>RP</PRD.1></PRD>", "",
         "error: PROVIDER_CONTACT Provider contact: REF_I12 needs the group PROVIDER_CONTACT; it "
         "is missing\n"},
        {"segment repeated", "<AL1>", "<PID><PID.3>2</PID.3><PID.5>B</PID.5></PID><AL1>",
         "error: PID[2] Patient Identification: PID is repeated more than allowed (at most 1)\n"},
        {"group repeated", "<PRD>", "<AUT><AUT.2>P</AUT.2></AUT><AUT><AUT.2>Q</AUT.2></AUT><PRD>",
         "error: AUT[2] Authorization Information: AUT starts another AUTHORIZATION_CONTACT group, "
         "but it may occur at most 1 time\n"},
        {"required field empty", "<PID.3>NV-1^^^NORTHVALE^MR</PID.3>", "",
         "error: PID-3 Patient Identifier List: required but empty\n"},
        {"required field sent empty", "<OBX.11>F</OBX.11>", "<OBX.11/>",
         "error: OBX-11 Observation Result Status: required but empty\n"},
        {"required component empty", "NV-1^^^NORTHVALE^MR", "^^^NORTHVALE^MR",
         "error: PID-3.1 ID Number: required in a non-empty PID-3 but empty\n"},
        {"required subcomponent empty", "<MSH.7>20261221093015</MSH.7>", "<MSH.7>^S</MSH.7>",
         "error: MSH-7.1 Time: required in a non-empty MSH-7 but empty\n"},
        {"field may not repeat", "<PID.8>F</PID.8>", "<PID.8>F~M</PID.8>",
         "error: PID-8 Administrative Sex: may not repeat, but is sent 2 times\n"},
        {"ID code not in its table", "<OBX.11>F</OBX.11>", "<OBX.11>Q</OBX.11>",
         "error: OBX-11 Observation Result Status: \"Q\" is not a code of table 0085\n"},
        {"ID code in a component", "<MSH.11>P</MSH.11>", "<MSH.11>X</MSH.11>",
         "error: MSH-11.1 Processing ID: \"X\" is not a code of table 0103\n"},
        {"IS code not listed", "<PID.8>F</PID.8>", "<PID.8>X</PID.8>",
         "warning: PID-8 Administrative Sex: \"X\" is not a code of table 0001\n"},
        {"IS table without codes", "^NORTHVALE^", "^ANYWHERE^", ""},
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
        {"unknown segment", "</OBX>", "</OBX><ZPI><ZPI.1>x</ZPI.1></ZPI>",
         "note: ZPI : ZPI is not a segment of HL7 2.5 (Z segments are defined by each site)\n"},
        {"unknown field", "<PID.8>F</PID.8>", "<PID.8>F</PID.8><PID.99>x</PID.99>",
         "note: PID-99 : PID-99 is not a field of PID in HL7 2.5\n"},
        {"unknown version", "<MSH.12>2.5</MSH.12>", "<MSH.12>2.9</MSH.12>",
         "note: MSH-12 Version ID: HL7 version \"2.9\" is not known; checked against 2.7.1\n"
         "error: MSH-12.1 Version ID: \"2.9\" is not a code of table 0104\n"},
        {"no version", "<MSH.12>2.5</MSH.12>", "",
         "note: MSH-12 Version ID: No HL7 version is given; checked against 2.5\n"
         "error: MSH-12 Version ID: required but empty\n"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Check(Replaced(kClean, row.from, row.to)), row.problems) << row.rule;
}

} // namespace
