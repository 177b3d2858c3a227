// SPDX-License-Identifier: Apache-2.0
// Findings of the fuzz targets in code below the window, each kept as the input
// that showed it (the same bytes are a seed under fuzz/seeds/). They fail under
// the sanitizer build (scripts/sanitize), where the fault was reported.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "display/referral_walk.h"
#include "link/exception.h"
#include "link/xml_document.h"

namespace {

struct Recorder : ICellWriter {
    std::vector<std::tuple<int, int, std::string>> cells;
    void SetCell(int col, int row, TextValue text) override {
        cells.emplace_back(col, row, text.View());
    }
};

// An element without children used to append zero children from a null buffer
// (memcpy with a null pointer: undefined behaviour, reported by UBSan).
TEST(FuzzFindings, ElementWithoutChildrenLoadsAndWalks) {
    TXMLDocument doc;
    doc.LoadFromXML("<HL7XML><REF_I12><MSH><MSH.1/></MSH></REF_I12></HL7XML>");
    IXMLNodePtr hl7, message, segment, field;
    Recorder grid;
    EXPECT_THROW(WalkReferral(doc, {hl7, message, segment, field}, grid), EVariantTypeCastError);
    const std::vector<std::tuple<int, int, std::string>> written{{0, 0, "REF_I12"}, {0, 1, "MSH"}};
    EXPECT_EQ(grid.cells, written);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->NodeName(), "MSH.1");
    EXPECT_EQ(field->ChildNodes().Count(), 0);
}

} // namespace
