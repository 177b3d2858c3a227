// SPDX-License-Identifier: Apache-2.0
#include "display/referral_reading.h"

#include <algorithm>

#include "display/cell_explanations.h"

namespace {

// Ties the nodes of one HL7 XML document to the grid cells they were written to, and answers
// questions about messages, fields and cell texts from that. SetDocument comes first, as it drops
// everything known; NoteCell then records each cell as the document is walked. The lists of
// messages and fields are built on first request and kept, so const getters fill caches. Message
// contexts read during the walk are reused when the message list is built.
constexpr std::string_view kRootName = "HL7XML";

// Row by row; callers test InGrid first, and ReadFields undoes it with / and %.
std::size_t CellIndex(int col, int row) {
    return std::size_t(row * kGridColumns + col);
}

bool IsUpper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

// PID, ZB1: a capital letter, then two capitals or digits.
bool Hl7IsSegmentName(std::string_view name) {
    return name.size() == 3 && IsUpper(name[0]) && (IsUpper(name[1]) || IsDigit(name[1])) &&
           (IsUpper(name[2]) || IsDigit(name[2]));
}

// REF_I12.PROVIDER_CONTACT: a message structure's name, a dot and a name that
// is not a number (which would make it a field).
bool Hl7IsGroupName(std::string_view name) {
    // Only the first dot counts: "PID.5" is no group because a digit follows it. Names that start
    // with the dot or end at it are refused, which also keeps name[dot + 1] in range.
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 >= name.size())
        return false;
    return !IsDigit(name[dot + 1]);
}

// A fresh object also resets the "already read" flags, so the next request reads again. Contexts,
// messages and fields handed out earlier are no longer valid.
void TReferralReading::Clear() {
    *this = TReferralReading();
}

// An empty document leaves top_ null, and the message and field lists then stay empty. The
// encoding is kept because contexts are read later, and defaults_ serves nodes outside any known
// message.
void TReferralReading::SetDocument(const TXMLDocument& document) {
    Clear();
    const IXMLNodeList& top = document.ChildNodes();
    keep_ = top.Count() > 0 ? top.Get(0) : nullptr;
    top_ = keep_ ? &top : nullptr;
    encoding_ = document.Encoding();
    defaults_.encoding = Hl7TextEncoding(encoding_);
}

void TReferralReading::NoteCell(int col, int row, const IXMLNode& node) {
    if (!InGrid(col, row))
        return;
    // The top left cell starts a message, and cells noted after it belong to that message until
    // the next one starts.
    if (col == 0 && row == 0) {
        message_ = &node;
        // The map takes the index the context is about to get; a node noted again is refused
        // there, so its context is read once.
        if (writtenAt_.emplace(&node, written_.size()).second)
            written_.push_back({&node, ReadHl7MessageContext(node, encoding_)});
    }
    Cell& cell = cells_[CellIndex(col, row)];
    cell.node = &node;
    // The segment is whatever column 0 of this row holds now, so that cell must be noted before
    // the others of its row.
    cell.segment = col == 0 ? nullptr : cells_[CellIndex(0, row)].node;
    cell.message = message_;
}

const THl7MessageContext* TReferralReading::MessageContext(const IXMLNode& message) const {
    ReadMessages();
    return KnownContext(&message);
}

// Looks among the messages the walk wrote, then in the sorted list of all messages. That list is
// empty until ReadMessages has run, so callers that need unwritten messages run it first. Null
// when the element is not a message.
const THl7MessageContext* TReferralReading::KnownContext(const IXMLNode* message) const {
    if (const auto w = writtenAt_.find(message); w != writtenAt_.end())
        return &written_[w->second].context;
    const auto m = std::lower_bound(messageAt_.begin(), messageAt_.end(),
                                    std::pair<const IXMLNode*, std::size_t>(message, 0));
    if (m != messageAt_.end() && m->first == message)
        return &messages_[m->second].context;
    return nullptr;
}

void TReferralReading::ReadMessages() const {
    if (messagesRead_)
        return;
    // Set before the work, so a document without nodes is not tried again either.
    messagesRead_ = true;
    if (!top_)
        return;
    auto add = [this](const IXMLNode& element) {
        const auto w = writtenAt_.find(&element);
        messages_.push_back({&element, w != writtenAt_.end()
                                           ? written_[w->second].context
                                           : ReadHl7MessageContext(element, encoding_)});
    };
    for (int i = 0; i < top_->Count(); ++i) {
        const IXMLNode& node = top_->Item(i);
        if (node.NodeType() != TNodeType::Element)
            continue;
        // The server's encoding wraps the messages; the standard one is one.
        if (Hl7LocalName(node.NodeName()) != kRootName) {
            add(node);
            continue;
        }
        const IXMLNodeList& children = node.ChildNodes();
        for (int c = 0; c < children.Count(); ++c) {
            if (children.Item(c).NodeType() == TNodeType::Element)
                add(children.Item(c));
        }
    }
    messageAt_.reserve(messages_.size());
    for (std::size_t m = 0; m < messages_.size(); ++m)
        messageAt_.emplace_back(messages_[m].element, m);
    // Sorted by address for the binary search in KnownContext; messages_ itself stays in document
    // order, and the second value leads back to it.
    std::sort(messageAt_.begin(), messageAt_.end());
}

const std::vector<TReferralMessage>& TReferralReading::Messages() const {
    ReadMessages();
    return messages_;
}

void TReferralReading::ReadFields() const {
    if (fieldsRead_)
        return;
    fieldsRead_ = true;
    ReadMessages();
    // The cells the walk wrote, by node, to find a field's among them.
    std::vector<std::pair<const IXMLNode*, int>> written;
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        if (cells_[i].node)
            written.emplace_back(cells_[i].node, int(i));
    }
    // Sorted by node, then by cell index, so the search below lands on the first cell of a field
    // that was written to several.
    std::sort(written.begin(), written.end());
    for (int m = 0; m < int(messages_.size()); ++m) {
        std::vector<std::pair<std::string_view, int>> occurrences;
        // Groups nest; the document's depth bounds the recursion.
        auto segments = [&](auto& self, const IXMLNode& parent) -> void {
            const IXMLNodeList& children = parent.ChildNodes();
            for (int i = 0; i < children.Count(); ++i) {
                const IXMLNode& child = children.Item(i);
                if (child.NodeType() != TNodeType::Element)
                    continue;
                const std::string_view name = Hl7LocalName(child.NodeName());
                if (Hl7IsGroupName(name)) {
                    self(self, child);
                    continue;
                }
                if (!Hl7IsSegmentName(name))
                    continue;
                auto seen = std::find_if(occurrences.begin(), occurrences.end(),
                                         [&](const auto& o) { return o.first == name; });
                if (seen == occurrences.end())
                    seen = occurrences.insert(occurrences.end(), {name, 0});
                // Counts from 1 per segment name through the whole message, groups included: OBX,
                // NTE, OBX get 1, 1, 2.
                const int occurrence = ++seen->second;
                const IXMLNodeList& fields = child.ChildNodes();
                for (int f = 0; f < fields.Count(); ++f) {
                    const IXMLNode& field = fields.Item(f);
                    if (field.NodeType() != TNodeType::Element)
                        continue;
                    const std::string_view fieldName = Hl7LocalName(field.NodeName());
                    const auto id = ParseHl7FieldName(fieldName);
                    if (!id)
                        continue;
                    TReferralField record;
                    record.element = &field;
                    record.segment = &child;
                    // Taken from the field's name, "OBX" of "OBX.5", not from the segment element
                    // around it.
                    record.segmentName = fieldName.substr(0, 3);
                    record.number = id->number;
                    record.message = m;
                    record.occurrence = occurrence;
                    const auto cell = std::lower_bound(written.begin(), written.end(),
                                                       std::pair<const IXMLNode*, int>(&field, 0));
                    // lower_bound gives the next greater node when the field was not written,
                    // hence the comparison; such a field keeps the record's default col and row.
                    if (cell != written.end() && cell->first == &field) {
                        record.col = cell->second % kGridColumns;
                        record.row = cell->second / kGridColumns;
                    }
                    fields_.push_back(record);
                }
            }
        };
        segments(segments, *messages_[std::size_t(m)].element);
    }
}

const std::vector<TReferralField>& TReferralReading::Fields() const {
    ReadFields();
    return fields_;
}

const IXMLNode* TReferralReading::CellNode(int col, int row) const {
    return InGrid(col, row) ? cells_[CellIndex(col, row)].node : nullptr;
}

// Climbs from the node itself to the nearest element that is a known message. The reference points
// into this reading, so it lasts no longer than the document is set.
const THl7MessageContext& TReferralReading::ContextOf(const IXMLNode& node) const {
    ReadMessages();
    for (const IXMLNode* at = &node; at; at = at->ParentNode()) {
        if (const THl7MessageContext* context = KnownContext(at))
            return *context;
    }
    return defaults_;
}

std::string TReferralReading::ValueTypeOf(const IXMLNode& field) const {
    if (Hl7LocalName(field.NodeName()) != "OBX.5" || !field.ParentNode())
        return {};
    return ValueTypeOf(field, *field.ParentNode(), ContextOf(field).delimiters);
}

// For callers that already hold the segment and delimiters, sparing the climb to the message. The
// first OBX.2 decides, even when it has no lone text.
std::string TReferralReading::ValueTypeOf(const IXMLNode& field, const IXMLNode& segment,
                                          const THl7Delimiters& delimiters) {
    if (Hl7LocalName(field.NodeName()) != "OBX.5")
        return {};
    const IXMLNodeList& siblings = segment.ChildNodes();
    for (int i = 0; i < siblings.Count(); ++i) {
        if (Hl7LocalName(siblings.NameAt(i)) != "OBX.2")
            continue;
        const auto text = Hl7LoneText(siblings.Item(i));
        if (!text)
            return {};
        // With "^" as the component delimiter, "CE^x" gives "CE"; without a delimiter find returns
        // npos and the whole text is taken.
        return std::string(text->substr(0, text->find(delimiters.component)));
    }
    return {};
}

THl7CellText TReferralReading::CellText(int col, int row, std::string_view value,
                                        THl7TextBounds bounds) const {
    if (!InGrid(col, row) || !cells_[CellIndex(col, row)].node)
        return {};
    const Cell& cell = cells_[CellIndex(col, row)];
    // Uses the message stored with the cell, since message_ may have moved on to a later one.
    // KnownContext suffices without reading all messages, because NoteCell stored the context of
    // each message it started.
    const THl7MessageContext* context = KnownContext(cell.message);
    return Hl7CellText(
        cell.node->NodeName(), value, context ? *context : defaults_, CellExplanation(col, row),
        cell.segment ? std::string_view(cell.segment->NodeName()) : std::string_view(), bounds,
        ValueTypeOf(*cell.node));
}
