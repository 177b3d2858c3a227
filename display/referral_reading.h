// SPDX-License-Identifier: Apache-2.0
// One reading of a loaded referral document: its messages with their context
// (delimiters, version, encoding; found once per message), every field
// element of every segment in document order, and the grid cell the walk
// wrote each node to. The grid's tooltip and accessible description, the
// Message window and any further view (check, compare, hide, letter) read
// this one record, with hl7_field_parts.h for a value's parts; none of them
// walks the document again or touches the walk. No Qt.
//
// Both XML encodings are read:
// - the server's: a top-level HL7XML whose child elements are the messages
//   (REF_I12), segments under them, fields as text under the segments;
// - the standard v2.xml one: the top-level element is the message itself
//   (<REF_I12 xmlns="urn:hl7-org:v2xml">), its segments may sit in group
//   elements (REF_I12.PROVIDER_CONTACT), a field may hold component elements
//   (PID.5 > XPN.1 > FN.1) instead of text.
// Names are read without their namespace prefix.
//
// A new view, for example:
//   for (const TReferralField& f : reading.Fields()) {
//       const auto text = Hl7LoneText(*f.element);      // the field's value, if text
//       const THl7MessageContext& c = reading.Messages()[f.message].context;
//       if (text) use(f.Id(), Hl7FieldParts(f.Id(), *text, c, reading.ValueTypeOf(*f.element)));
//   }
#pragma once

#include <array>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "display/grid_shape.h"
#include "display/hl7_cell_text.h"
#include "display/hl7_field_parts.h"
#include "display/hl7_value.h"
#include "link/xml_document.h"

// The names the reading tells segments and groups by (without a namespace
// prefix): PID, ZB1 (a capital letter, then two capitals or digits); and
// REF_I12.PROVIDER_CONTACT (a structure's name, a dot and a name that is not a
// number, which would make it a field).
bool Hl7IsSegmentName(std::string_view name);
bool Hl7IsGroupName(std::string_view name);

struct TReferralMessage {
    const IXMLNode* element = nullptr;
    THl7MessageContext context;
};

struct TReferralField {
    const IXMLNode* element = nullptr; // PID.5
    const IXMLNode* segment = nullptr; // its segment element
    std::string_view segmentName;      // the field's SEG, from its own name
    int number = 0;                    // the field's N
    int message = 0;                   // index into Messages()
    int occurrence = 1;                // of its segment's name in its message, from 1
    int col = -1, row = -1;            // the grid cell the walk wrote it to; -1: none
    THl7FieldId Id() const { return {std::string(segmentName), number}; }
};

class TReferralReading {
public:
    // Forgets the document and every cell.
    void Clear();
    // The document the next cells come from: kept alive (its nodes stay
    // valid) until Clear or the next SetDocument, also when the component
    // loads another. The records are made when first asked for, so loading
    // and walking cost nothing more.
    void SetDocument(const TXMLDocument& document);
    // The walk wrote `node`'s name or value into (col, row) (ICellWriter's
    // SetCellNode): the message element for (0, 0), a segment element in
    // column 0, a field element elsewhere. Cells outside the grid are ignored.
    void NoteCell(int col, int row, const IXMLNode& node);

    // The document's top-level nodes (null: none), kept alive by Keep().
    const IXMLNodeList* Top() const { return top_; }
    const IXMLNodePtr& Keep() const { return keep_; }
    const std::string& Encoding() const { return encoding_; }

    // The messages, in document order.
    const std::vector<TReferralMessage>& Messages() const;
    // Every field element of every segment of every message, in document order.
    const std::vector<TReferralField>& Fields() const;

    // The node the walk wrote to (col, row); null for a cell it did not write.
    const IXMLNode* CellNode(int col, int row) const;
    // The context `node` is read with: its message's (the nearest enclosing
    // message element); the defaults, in the document's encoding, outside any.
    const THl7MessageContext& ContextOf(const IXMLNode& node) const;
    // The context of `message` when it is one of Messages(), else null. A view
    // that knows a node's ancestors without asking the node (ParentNode's
    // first answer builds a table for the whole document) climbs with this.
    const THl7MessageContext* MessageContext(const IXMLNode& message) const;
    // The defaults, in the document's encoding: the context outside any message.
    const THl7MessageContext& Defaults() const { return defaults_; }
    // The data type of a varying value: for an OBX-5 element, the first
    // component of its segment's OBX-2 text (cut at `delimiters`' component
    // separator); empty otherwise.
    std::string ValueTypeOf(const IXMLNode& field) const;
    static std::string ValueTypeOf(const IXMLNode& field, const IXMLNode& segment,
                                   const THl7Delimiters& delimiters);

    // The description of (col, row) holding `value`, with the place's fixed
    // explanation; empty lines for a cell the walk has not written or whose
    // element has no HL7 name.
    THl7CellText CellText(int col, int row, std::string_view value, THl7TextBounds bounds) const;

private:
    struct Cell {
        const IXMLNode* node = nullptr;
        const IXMLNode* segment = nullptr; // the row's column 0 when written
        const IXMLNode* message = nullptr; // the last message written to (0, 0)
    };
    void ReadMessages() const;
    void ReadFields() const;
    const THl7MessageContext* KnownContext(const IXMLNode* message) const;

    const IXMLNodeList* top_ = nullptr;
    IXMLNodePtr keep_;
    std::string encoding_ = "UTF-8";
    THl7MessageContext defaults_;
    const IXMLNode* message_ = nullptr;
    std::array<Cell, static_cast<std::size_t>(kGridColumns) * kGridRows> cells_{};
    // Contexts of the messages the walk wrote, found when written (a deque:
    // a context handed out stays where it is while the walk goes on).
    std::deque<TReferralMessage> written_;
    std::unordered_map<const IXMLNode*, std::size_t> writtenAt_;
    mutable bool messagesRead_ = false, fieldsRead_ = false;
    mutable std::vector<TReferralMessage> messages_;
    // Messages() by element, sorted: a lookup is a search, not a scan, so a
    // document of millions of messages reads in linear time.
    mutable std::vector<std::pair<const IXMLNode*, std::size_t>> messageAt_;
    mutable std::vector<TReferralField> fields_;
};
