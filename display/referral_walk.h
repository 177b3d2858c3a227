// SPDX-License-Identifier: Apache-2.0
// Copies a received referral document into the 9 x 5 grid by position.
#pragma once

#include <string>

#include "display/grid_shape.h"
#include "link/text_value.h"
#include "link/xml_document.h"

// Where the walk writes. The window implements it with its grid. The walk calls
// SetCell only for cells inside kGridColumns x kGridRows: a passing node whose
// position lies beyond the grid is still walked, but its cell is dropped.
class ICellWriter {
public:
    virtual ~ICellWriter() = default;
    // A long field value comes shared with the document's buffer for it, not
    // copied; keeping it keeps that text alive, and nothing else of the document.
    virtual void SetCell(int col, int row, TextValue text) = 0;
    // Right after each SetCell: the node whose name or value the cell now holds
    // (the message element for (0, 0), a segment element in column 0, a field
    // element elsewhere). Borrowed: it stays valid while its document's store
    // lives. A writer that does not need it ignores it.
    virtual void SetCellNode(int col, int row, const IXMLNode& node) {
        (void)col;
        (void)row;
        (void)node;
    }
};

// The window's four node references, assigned as the walk finds nodes.
struct ReferralNodes {
    IXMLNodePtr& HL7Node;
    IXMLNodePtr& MessageNode;
    IXMLNodePtr& SegmentNode;
    IXMLNodePtr& FieldNode;
};

// The level test of segments and fields: the name's first three characters are
// "MSH", "PID", "OBX" or "AL1". Case-sensitive; shorter names never pass.
bool PassesSegmentTest(const std::string& name);

// Walks HL7XML / REF_I12 / segments / fields and writes the message name to
// (0, 0), each segment's name to (0, segment position + 1) and each field's value
// to (field position + 1, segment position + 1), in document order. Nothing is
// cleared first. Throws EXMLDocError or EVariantTypeCastError from a field's
// value and stops there; cells written before stay written, FieldNode holds the
// failing field.
void WalkReferral(const TXMLDocument& doc, ReferralNodes nodes, ICellWriter& grid);
