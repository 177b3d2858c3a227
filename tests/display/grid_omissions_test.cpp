// SPDX-License-Identifier: Apache-2.0
// What the grid cannot show: documents walked into the grid, with the message
// cell's line and the segment rows' lines.
#include <gtest/gtest.h>

#include <string>

#include "display/grid_omissions.h"
#include "display/referral_reading.h"
#include "display/referral_walk.h"
#include "link/er7.h"
#include "link/xml_document.h"

namespace {

struct Cells : ICellWriter {
    TReferralReading& reading;
    explicit Cells(TReferralReading& r) : reading(r) {}
    void SetCell(int, int, TextValue) override {}
    void SetCellNode(int col, int row, const IXMLNode& node) override {
        reading.NoteCell(col, row, node);
    }
};

// The omissions of a document (ER7 or XML) after its walk: the message line,
// then "row N: line" for each row that has one.
std::string Omissions(std::string_view text) {
    TXMLDocument xml;
    if (text[0] == '<') {
        xml.LoadFromXML(text);
    } else {
        const Er7Reading er7 = ReadEr7(text);
        EXPECT_EQ(er7.error, "");
        xml.LoadFromXML(er7.messages.at(0).xml);
    }
    TReferralReading reading;
    reading.SetDocument(xml);
    Cells cells(reading);
    IXMLNodePtr hl7, message, segment, field;
    WalkReferral(xml, {hl7, message, segment, field}, cells);
    const TGridOmissions o = GridOmissions(reading);
    std::string out = o.messageLine + "\n";
    for (int row = 0; row < kGridRows; ++row) {
        if (!o.rowLines[std::size_t(row)].empty())
            out += "row " + std::to_string(row) + ": " + o.rowLines[std::size_t(row)] + "\n";
    }
    return out;
}

TEST(GridOmissions, SaysWhatTheGridHasNoPlaceFor) {
    struct Case {
        const char* document;
        const char* omissions;
    };
    const Case cases[] = {
        // Everything in the grid: nothing to say.
        {"MSH|^~\\&|||||||REF^I12|1\rPID|||x\rAL1|1|DA|PCN^Penicillin|SV\r", "\n"},
        // Segments without a row, a second AL1 (allergies first), a second OBX.
        {"MSH|^~\\&|||||||REF^I12|1\rPID|||x\rRF1|A\rPRD|RP\rPRD|RT\rAL1|1|DA|PCN^Penicillin|SV\r"
         "AL1|2|DA|ASA^Aspirin|MO\rDG1|1\rNTE|||n\r",
         "Not in the grid: 2 AL1 (Penicillin, Severe; Aspirin, Moderate), RF1, 2 PRD, DG1, NTE; "
         "Ctrl+R shows the "
         "whole referral\n"},
        // The second AL1's row says so on its row too when the first has a row.
        {"MSH|^~\\&|||||||REF^I12|1\rAL1|1|DA|PCN^Penicillin|SV\rOBX|1||||a\r"
         "OBX|2||||b\rAL1|2|DA|^Latex|^Severe\r",
         "Not in the grid: AL1 (2nd: Latex, Severe); Ctrl+R shows the whole referral\n"
         "row 2: 1 more AL1 is not in the grid: Latex, Severe\n"},
        // Rows are the first four children: a fifth segment has none.
        {"MSH|^~\\&|||||||REF^I12|1\rPID|||x\rOBX|1\rOBX|2\rOBX|3\r",
         "Not in the grid: OBX (3rd); Ctrl+R shows the whole referral\n"
         "row 3: 1 more OBX is not in the grid\nrow 4: 1 more OBX is not in the grid\n"},
        // Fields past column 8.
        {"MSH|^~\\&|||||||REF^I12|1\rPID|1|2|3|4|5|6|7|8|9|10|11\r",
         "Not in the grid: fields past the last column (PID-9, PID-10, PID-11); Ctrl+R shows the "
         "whole referral\n"
         "row 2: Past the last column: PID-9, PID-10, PID-11\n"},
        // The standard encoding: the walk fills nothing.
        {"<REF_I12 xmlns=\"urn:hl7-org:v2xml\"><MSH><MSH.1>|</MSH.1></MSH></REF_I12>",
         "The grid reads only the HL7XML form, a top element HL7XML holding REF_I12 messages; "
         "this document's top element is REF_I12. Ctrl+R shows it as a referral letter, Ctrl+U "
         "as a tree of its segments and fields.\n"},
        // The server's form with another message: the walk takes REF_I12 only.
        {"MSH|^~\\&|||||||ADT^A01|1\rPID|||x\r",
         "The grid shows only REF_I12 messages; this document's message is ADT_A01. Ctrl+R "
         "shows it as a referral letter, Ctrl+U as a tree of its segments and fields.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        EXPECT_EQ(Omissions(c.document), c.omissions);
    }
}

TEST(GridOmissions, ManyAreCountedNotListed) {
    std::string er7 = "MSH|^~\\&|||||||REF^I12|1\rPID|||x\rAL1|1|DA|A0\r";
    for (int i = 1; i <= 11; ++i)
        er7 += "AL1|" + std::to_string(i + 1) + "|DA|A" + std::to_string(i) + "\r";
    const std::string o = Omissions(er7);
    EXPECT_NE(o.find("AL1 (3rd: A2; 4th: A3; 5th: A4; 6th: A5; 7th: A6; 8th: A7; 9th: A8; "
                     "10th: A9; and 2 more)"),
              std::string::npos)
        << o;
    EXPECT_NE(o.find("row 3: 10 more AL1 are not in the grid: A2; "), std::string::npos) << o;
}

} // namespace
