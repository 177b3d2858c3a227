// SPDX-License-Identifier: Apache-2.0
// What each grid cell holds in HL7 terms, remembered as the walk writes it, so
// that its description (hl7_cell_text.h) can be made whenever it is asked for:
// a tooltip, a screen reader, a copy. It keeps names and the message's context,
// never the document's nodes, so it outlives the document the cells came from.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "display/grid_shape.h"
#include "display/hl7_cell_text.h"

class IXMLNode;

class THl7GridCells {
public:
    // Forgets every cell; the next message's values are read as UTF-8 until
    // SetEncoding says otherwise.
    void Clear();
    // The encoding of the document the next cells come from (TXMLDocument::Encoding).
    void SetEncoding(std::string_view encoding);
    // The walk wrote `node`'s name or value into (col, row): the message element
    // for (0, 0), which also gives the context of the cells after it (its first
    // MSH's delimiters and version), a segment element in column 0, a field
    // element elsewhere, in the segment last written to the row's column 0.
    // Cells outside the grid are ignored.
    void SetNode(int col, int row, const IXMLNode& node);
    // The description of (col, row) holding `value`, with the place's fixed
    // explanation; empty lines for a cell the walk has not written or whose
    // element has no HL7 name.
    THl7CellText Text(int col, int row, std::string_view value, THl7TextBounds bounds) const;

private:
    struct Subject {
        bool set = false;
        std::string element;
        std::string segment;
        THl7MessageContext context;
    };
    static bool InGrid(int col, int row);
    Subject& At(int col, int row) { return cells_[static_cast<std::size_t>(row * kGridColumns + col)]; }
    const Subject& At(int col, int row) const {
        return cells_[static_cast<std::size_t>(row * kGridColumns + col)];
    }

    std::array<Subject, static_cast<std::size_t>(kGridColumns) * kGridRows> cells_;
    THl7MessageContext context_;
    std::string encoding_ = "UTF-8";
};
