// SPDX-License-Identifier: Apache-2.0
// referral-tool check's line for a problem: the line counted in the file, the
// document of several named by its number.
#include <gtest/gtest.h>

#include "tools/referral_tool/tool_check.h"

namespace {

TEST(ToolCheckLine, CountsTheLineInTheFileAndNamesTheDocument) {
    TReferralProblem problem;
    problem.severity = TProblemSeverity::Warning;
    problem.place = "PID-8";
    problem.name = "Administrative Sex";
    problem.text = "\"X\" is not a code of table 0001";
    problem.position = {2, 7};
    TToolDocument third;
    third.path = "in.hl7";
    third.number = 3;
    third.count = 3;
    third.firstLine = 10;
    EXPECT_EQ(
        ToolProblemLine(third, problem),
        "in.hl7(3):11:7: warning: PID-8 Administrative Sex: \"X\" is not a code of table 0001");

    TToolDocument alone;
    alone.path = "one.xml";
    problem.severity = TProblemSeverity::Note;
    problem.place = "ZXY";
    problem.name.clear();
    problem.text = "not a segment of HL7 2.5";
    EXPECT_EQ(ToolProblemLine(alone, problem), "one.xml:2:7: note: ZXY: not a segment of HL7 2.5");
    // No element, no place in the file.
    problem.position = {};
    EXPECT_EQ(ToolProblemLine(alone, problem), "one.xml: note: ZXY: not a segment of HL7 2.5");
}

} // namespace
