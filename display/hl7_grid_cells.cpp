// SPDX-License-Identifier: Apache-2.0
#include "display/hl7_grid_cells.h"

#include "display/cell_explanations.h"
#include "link/xml_document.h"

// Both coordinates need checking, because At folds them into one index: a column too large could
// otherwise land in the next row's cells.
bool THl7GridCells::InGrid(int col, int row) {
    return col >= 0 && col < kGridColumns && row >= 0 && row < kGridRows;
}

void THl7GridCells::Clear() {
    cells_ = {};
    context_ = {};
    encoding_ = "UTF-8";
}

void THl7GridCells::SetEncoding(std::string_view encoding) {
    encoding_ = encoding;
    context_.encoding = Hl7TextEncoding(encoding_);
}

void THl7GridCells::SetNode(int col, int row, const IXMLNode& node) {
    if (!InGrid(col, row))
        return;
    // The message element has to come before the other cells, since they copy the context read
    // here.
    if (col == 0 && row == 0)
        context_ = ReadHl7MessageContext(node, encoding_);
    Subject& s = At(col, row);
    s.set = true;
    s.element = node.NodeName();
    // Column 0 must be written before the row's fields, or they take a stale or empty segment.
    s.segment = col == 0 ? std::string() : At(0, row).element;
    s.context = context_;
}

THl7CellText THl7GridCells::Text(int col, int row, std::string_view value,
                                 THl7TextBounds bounds) const {
    if (!InGrid(col, row) || !At(col, row).set)
        return {};
    const Subject& s = At(col, row);
    return Hl7CellText(s.element, value, s.context, CellExplanation(col, row), s.segment, bounds);
}
