// SPDX-License-Identifier: Apache-2.0
// The problems of the shown document by element: what lies within a message,
// a segment, a field, and what a grid cell says of them.
#include <gtest/gtest.h>

#include <string>

#include "display/referral_problems.h"
#include "link/xml_document.h"

namespace {

// In the standard encoding: PID-3 with a required component empty, PID-8 not
// a code of its table, PID-13 repeated (allowed), an unknown Z segment.
const std::string kReferral =
    "<REF_I12 xmlns=\"urn:hl7-org:v2xml\"><MSH><MSH.1>|</MSH.1><MSH.2>^~\\&amp;</MSH.2>"
    "<MSH.7>20261221093015</MSH.7><MSH.9><MSG.1>REF</MSG.1><MSG.2>I12</MSG.2>"
    "<MSG.3>REF_I12</MSG.3></MSH.9><MSH.10>RFC1</MSH.10><MSH.11>P</MSH.11>"
    "<MSH.12>2.5</MSH.12></MSH><REF_I12.PROVIDER_CONTACT><PRD><PRD.1>RP</PRD.1></PRD>"
    "</REF_I12.PROVIDER_CONTACT><PID><PID.3><CX.4>NV</CX.4></PID.3>"
    "<PID.5><XPN.1>Q</XPN.1></PID.5><PID.8>X</PID.8><PID.13>1</PID.13><PID.13>2</PID.13>"
    "</PID><ZXY><ZXY.1>z</ZXY.1></ZXY></REF_I12>";

const IXMLNode* Child(const IXMLNode& parent, std::string_view name, int nth = 1) {
    const IXMLNodeList& list = parent.ChildNodes();
    for (int i = 0; i < list.Count(); ++i)
        if (list.Item(i).NodeName() == name && --nth == 0)
            return &list.Item(i);
    return nullptr;
}

std::string Places(const TReferralProblems& problems, const IXMLNode* element) {
    std::string out;
    for (const std::uint32_t i : problems.Within(element))
        out += problems.All()[i].place + " ";
    return out;
}

TEST(ReferralProblems, FoundByTheElementTheyLieIn) {
    TXMLDocument doc;
    doc.LoadFromXML(kReferral);
    TReferralReading reading;
    reading.SetDocument(doc);
    TReferralProblems problems;
    problems.Check(reading);
    std::string all;
    for (const TReferralProblem& p : problems.All())
        all += ProblemLine(p) + "\n";
    ASSERT_EQ(all, "Error: PID-3.1 ID Number: required in a non-empty PID-3 but empty\n"
                   "Warning: PID-8 Administrative Sex: \"X\" is not a code of table 0001\n"
                   "Note: ZXY: not a segment of HL7 2.5 (Z segments are defined by each site)\n");

    const IXMLNode& message = doc.ChildNodes().Item(0);
    const IXMLNode* pid = Child(message, "PID");
    const IXMLNode* pid3 = Child(*pid, "PID.3");
    const IXMLNode* pid8 = Child(*pid, "PID.8");
    EXPECT_EQ(Places(problems, &message), "PID-3.1 PID-8 ZXY ");
    EXPECT_EQ(Places(problems, pid), "PID-3.1 PID-8 ");
    EXPECT_EQ(Places(problems, pid3), "PID-3.1 ");
    EXPECT_EQ(Places(problems, Child(*pid3, "CX.4")), "");
    EXPECT_EQ(Places(problems, pid8), "PID-8 ");
    EXPECT_EQ(Places(problems, Child(*pid, "PID.13", 2)), "");
    EXPECT_EQ(Places(problems, Child(message, "ZXY")), "ZXY ");
    EXPECT_EQ(Places(problems, nullptr), "");

    // A field's cell says its errors and warnings; notes stay in the list.
    EXPECT_EQ(problems.FieldLines(pid8),
              std::vector<std::string>{
                  "Warning: PID-8 Administrative Sex: \"X\" is not a code of table 0001"});
    EXPECT_EQ(problems.FieldLines(pid3),
              std::vector<std::string>{
                  "Error: PID-3.1 ID Number: required in a non-empty PID-3 but empty"});
    EXPECT_EQ(problems.FieldLines(Child(*pid, "PID.13")), std::vector<std::string>{});
    EXPECT_EQ(problems.FieldLines(Child(*Child(message, "ZXY"), "ZXY.1")),
              std::vector<std::string>{});
    EXPECT_EQ(problems.FieldLines(nullptr), std::vector<std::string>{});

    problems.Clear();
    EXPECT_TRUE(problems.All().empty());
    EXPECT_EQ(Places(problems, pid8), "");
}

TEST(ReferralProblems, ACellsLinesAreBounded) {
    // PID-13 of 2.2 repeats at most three times; each further one is no
    // problem of its own, so many bad codes make the many lines.
    std::string referral =
        "<HL7XML><REF_I12><MSH><MSH.1>|</MSH.1><MSH.2>^~\\&amp;</MSH.2>"
        "<MSH.9>REF^I12^REF_I12</MSH.9><MSH.10>1</MSH.10><MSH.11>P</MSH.11><MSH.12>2.5</MSH.12>"
        "</MSH><PID><PID.3>1</PID.3><PID.5>A^B</PID.5><PID.7>x~y~z~w~v~u~t</PID.7></PID>"
        "</REF_I12></HL7XML>";
    TXMLDocument doc;
    doc.LoadFromXML(referral);
    TReferralReading reading;
    reading.SetDocument(doc);
    TReferralProblems problems;
    problems.Check(reading);
    const IXMLNode* pid7 =
        Child(*Child(doc.ChildNodes().Item(0).ChildNodes().Item(0), "PID"), "PID.7");
    const std::vector<std::string> lines = problems.FieldLines(pid7, 3);
    std::string text;
    for (const std::string& l : lines)
        text += l + "\n";
    ASSERT_EQ(lines.size(), 3u) << text;
    EXPECT_EQ(lines[0].rfind("Error: PID-7 Date/Time of Birth: ", 0), 0u) << text;
    EXPECT_EQ(lines[2], "… and 6 more problems, listed in the Message window") << text;
}

} // namespace
