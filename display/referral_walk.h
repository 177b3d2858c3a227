// Copies a received referral document into the 9 x 5 grid by position.
#pragma once

#include <string>

#include "link/xml_document.h"

// Where the walk writes. The window implements it with its grid; cells outside
// 9 x 5 are dropped by the caller of SetCell's implementation or by the walk.
class ICellWriter {
public:
    virtual ~ICellWriter() = default;
    virtual void SetCell(int col, int row, const std::string& text) = 0;
};

// The window's four node references, assigned as the walk finds nodes.
struct ReferralNodes {
    IXMLNodePtr& HL7Node;
    IXMLNodePtr& MessageNode;
    IXMLNodePtr& SegmentNode;
    IXMLNodePtr& FieldNode;
};

// Throws EXMLDocError or EVariantTypeCastError from a field's value; cells
// written before stay written.
void WalkReferral(const TXMLDocument& doc, ReferralNodes nodes, ICellWriter& grid);
