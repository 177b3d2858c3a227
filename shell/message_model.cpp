// SPDX-License-Identifier: Apache-2.0
#include "shell/message_model.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QPalette>
#include <QStyle>
#include <algorithm>
#include <utility>

#include "link/exception.h"
#include "link/utf8.h"
#include "shell/cell_tooltip.h"

// One decoded part of a field's text: a repetition, component or subcomponent.
struct TMessageModel::Part {
    QString node;         // e.g. "XPN.1"
    QString hl7;          // e.g. "Family Name"
    std::string shown;    // decoded, with a code's meaning
    // A view and not a copy, unlike `shown`: it holds only as long as the document's text does, so
    // Clear drops the parts when the document changes.
    std::string_view raw; // into the element's text
    int parent = -1;      // index of the enclosing part, -1 for the field itself
    // Indexes into the same `rows`, filled by PartsOf. Parts with parent -1 are in no such list;
    // ChildCount and Child find those by scanning.
    std::vector<int> children;
};

// A field's text read as parts: rows for them, or the shown text of a value
// that stands alone.
struct TMessageModel::Parts {
    std::vector<Part> rows;
    // When set, `rows` stays empty and `shown` holds the decoded value, so the element gets no
    // part rows below it.
    bool alone = false;
    std::string shown;
};

// An attribute or part row as handed to the view.
struct TMessageModel::Extra {
    // The row is kept beside its place because the view hands back only this Extra's address, from
    // which RowOf must recover the row.
    TMessageRow row;
    Place place;
};

namespace {

// Node rows are handed out as the node's own address, which is at least 8-byte
// aligned; attribute and part rows as their Extra's address with the low bit set.
constexpr std::uintptr_t kExtraTag = 1;
// About 4 MiB of places; beyond them a row's place comes from the node model.
constexpr std::size_t kPlacesKept = 65536;
// From this length on a field's text is decoded only when its row is opened,
// a lone value's only as far as its row shows it, and find reads it as written.
constexpr std::size_t kDecodeWhenOpenedFrom = std::size_t(64) << 10;
// A UTF-8 character takes at most 4 bytes, so this holds at least one character more than a row
// shows, and Elided can still tell that the text goes on.
constexpr std::size_t kShownBytes = std::size_t(TMessageModel::kShownChars) * 4 + 4;

QString FromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The start of a value as one line of a row: line breaks and tabs as spaces,
// cut after kShownChars characters with an ellipsis.
QString Elided(std::string_view text, int chars) {
    // Enough bytes for `chars` characters of any UTF-8 text, cut at a character.
    const std::string_view head = Utf8Prefix(text, std::size_t(chars) * 4 + 4);
    QString shown = FromUtf8(head);
    // Two cuts are possible: here by bytes, below by length. Either one earns the ellipsis.
    bool cut = head.size() < text.size();
    if (shown.size() > chars) {
        qsizetype keep = chars;
        // Lengths count UTF-16 units, and a surrogate pair must not be split. With `chars` 5 and a
        // pair in units 5 and 6, only 4 units are kept.
        if (shown[keep - 1].isHighSurrogate())
            --keep;
        shown.truncate(keep);
        cut = true;
    }
    // Each character is replaced by one space, so the length stays as cut; a CR LF gives two
    // spaces.
    for (QChar& c : shown) {
        if (c == u'\n' || c == u'\r' || c == u'\t')
            c = u' ';
    }
    if (cut)
        shown += QChar(0x2026);
    return shown;
}

} // namespace

TMessageModel::TMessageModel(QObject* parent) : QAbstractItemModel(parent) {}

// Defined here because `extras_` holds unique_ptrs to Extra, and deleting them needs the full
// type, which only this file defines.
TMessageModel::~TMessageModel() = default;

// Drops everything keyed by a node's address or pointing into the document. Indexes already handed
// out point to the Extras freed here, so it may run only inside a model reset, as in SetDocument.
void TMessageModel::Clear() {
    places_.clear();
    extraIds_.clear();
    extras_.clear();
    parts_.clear();
    fetched_.clear();
    marked_ = {};
    // The remembered parent goes too: a node of the next document could have the same address and
    // would then get the old document's context.
    contextParent_ = nullptr;
    parentContext_ = nullptr;
}

// Shows another document, or none for null. The reset tells the views to forget their indexes
// before the rows behind them go.
void TMessageModel::SetDocument(const TReferralReading* reading) {
    beginResetModel();
    Clear();
    const IXMLNodeList* top = reading ? reading->Top() : nullptr;
    // A document without top nodes counts as none. So a non-null `top_` means at least one row,
    // and `reading_` is then set as well.
    top_ = top && top->Count() > 0 ? top : nullptr;
    keep_ = top_ ? reading->Keep() : nullptr;
    reading_ = top_ ? reading : nullptr;
    endResetModel();
}

// Repaints the row that loses the mark and the one that gains it. A row not yet fetched has no
// valid index and needs no signal: data compares with `marked_` when it is first shown.
void TMessageModel::SetMarked(const TMessageRow& row) {
    const TMessageRow before = marked_;
    marked_ = row;
    for (const TMessageRow& r : {before, row}) {
        const QModelIndex first = IndexOf(r, 0);
        if (first.isValid())
            emit dataChanged(first, IndexOf(r, ColumnCount - 1));
    }
}

// Sets `text` only when it returns true; the view points into the element's own text.
bool TMessageModel::LoneText(const IXMLNode& element, std::string_view& text) {
    const auto lone = Hl7LoneText(element);
    if (lone)
        text = *lone;
    return lone.has_value();
}

// The context a node is read with: its own, else that of the nearest ancestor that has one, else
// the defaults. It uses `reading_` unchecked, so callers test that first.
const THl7MessageContext& TMessageModel::ContextOf(const IXMLNode& node) const {
    if (const THl7MessageContext* own = reading_->MessageContext(node))
        return *own;
    // Up through the rows' own places: the node model's parent table would be
    // built for the whole document by its first answer. Rows that follow one
    // another mostly share a parent, and so its context.
    const IXMLNode* parent = PlaceOf({TMessageRow::Kind::Node, &node, 0}).parent.node;
    // A top node has no parent, and the cache starts out null as well; without the test for null
    // the two would match and a null context would be dereferenced.
    if (parent && parent == contextParent_)
        return *parentContext_;
    const THl7MessageContext* found = &reading_->Defaults();
    const IXMLNode* at = parent;
    // Asks at most 300 ancestors; a context further up is not found, and the defaults apply.
    for (int level = 0; at && level < 300; ++level) {
        if (const THl7MessageContext* context = reading_->MessageContext(*at)) {
            found = context;
            break;
        }
        at = PlaceOf({TMessageRow::Kind::Node, at, 0}).parent.node;
    }
    // Remembered by parent, also when only the defaults were found, so the next sibling is
    // answered without the climb.
    contextParent_ = parent;
    parentContext_ = found;
    return *found;
}

// Only OBX.5 needs this: its data type is not fixed by the field but stated in its own segment, so
// the parent element is handed over too. Empty for other fields and for one without a parent.
std::string TMessageModel::ValueTypeOf(const IXMLNode& field) const {
    if (Hl7LocalName(field.NodeName()) != "OBX.5")
        return {};
    const IXMLNode* segment = PlaceOf({TMessageRow::Kind::Node, &field, 0}).parent.node;
    return segment ? TReferralReading::ValueTypeOf(field, *segment, ContextOf(field).delimiters)
                   : std::string();
}

// Splits and decodes the text with the context and value type of its element. An element whose
// name is not a field's gives an empty result.
THl7FieldParts TMessageModel::ReadParts(const IXMLNode& element, std::string_view text,
                                        THl7PartBounds bounds) const {
    const auto id = ParseHl7FieldName(Hl7LocalName(element.NodeName()));
    if (!id || !reading_)
        return {};
    return Hl7FieldParts(*id, text, ContextOf(element), ValueTypeOf(element), bounds);
}

// Reads an element's parts once and keeps them by its address until Clear. An element without a
// lone text gets an empty entry, so its rows are its child nodes.
const TMessageModel::Parts& TMessageModel::PartsOf(const IXMLNode& element) const {
    auto it = parts_.find(&element);
    if (it != parts_.end())
        return it->second;
    Parts parts;
    std::string_view text;
    if (LoneText(element, text)) {
        THl7PartBounds bounds;
        // A long value's parts wait for its row to open; its own shown text
        // needs only what the row shows.
        const bool aloneAtMost = text.size() >= kDecodeWhenOpenedFrom && reading_ && [&] {
            // True for a name that is not a field's or a text without delimiters. A long text that
            // could split is not counted as lone here.
            const auto id = ParseHl7FieldName(Hl7LocalName(element.NodeName()));
            return !id || !Hl7MayHaveParts(*id, text, ContextOf(element).delimiters);
        }();
        // Set only for a value that cannot split, since its row shows just the start; parts are
        // read without this bound.
        if (aloneAtMost)
            bounds.maxShownBytes = kShownBytes;
        THl7FieldParts read = ReadParts(element, text, bounds);
        if (read.standsAlone) {
            parts.alone = true;
            if (!read.parts.empty())
                parts.shown = std::move(read.parts[0].shown);
        } else {
            for (THl7FieldPart& p : read.parts) {
                Part part;
                part.node = QString::fromStdString(p.node);
                part.hl7 = QString::fromStdString(p.name);
                // A heading shows its text as written. For the others the decoded text can be
                // moved out, as `read` is dropped after this loop.
                part.shown = p.heading ? std::string(p.raw) : std::move(p.shown);
                part.raw = p.raw;
                part.parent = p.parent;
                parts.rows.push_back(std::move(part));
            }
            if (read.more) {
                // A value of many thousands of parts is read in the field's own row.
                Part more;
                // This row keeps parent -1, so it comes last among the field's own parts; its raw
                // text is empty.
                more.node = QStringLiteral("\u2026");
                more.shown = "more parts than are shown; the field's value holds them all";
                parts.rows.push_back(std::move(more));
            }
            // Done once all rows stand, in rising order, so children keep the order of the text.
            // Parents -1, 0, 0, -1 give row 0 the children 1 and 2, and leave rows 0 and 3
            // directly under the field.
            for (int i = 0; i < int(parts.rows.size()); ++i) {
                if (parts.rows[std::size_t(i)].parent >= 0)
                    parts.rows[std::size_t(parts.rows[std::size_t(i)].parent)].children.push_back(
                        i);
            }
        }
    }
    return parts_.emplace(&element, std::move(parts)).first->second;
}

// The full number of children, fetched or not. An element has its attributes first, then either
// the parts of its lone text or its child nodes: 2 attributes and 3 outermost parts make 5. Asking
// may decode the text through PartsOf.
int TMessageModel::ChildCount(const TMessageRow& parent) const {
    if (!top_)
        return 0;
    switch (parent.kind) {
    case TMessageRow::Kind::None:
        return top_->Count();
    case TMessageRow::Kind::Attribute:
        return 0;
    case TMessageRow::Kind::Part: {
        const std::vector<Part>& parts = PartsOf(*parent.node).rows;
        return int(parts[std::size_t(parent.index)].children.size());
    }
    case TMessageRow::Kind::Node:
        break;
    }
    const IXMLNode& node = *parent.node;
    if (node.NodeType() != TNodeType::Element)
        return 0;
    const int attributes = node.AttributeCount();
    std::string_view text;
    if (LoneText(node, text)) {
        // Nested parts are left out here; they count under the part that encloses them.
        int top = 0;
        for (const Part& p : PartsOf(node).rows)
            top += p.parent < 0 ? 1 : 0;
        return attributes + top;
    }
    return attributes + node.ChildNodes().Count();
}

// As ChildCount but without part rows, so no field's text is decoded for it: an element with a
// lone text counts its attributes only.
int TMessageModel::NodeChildCount(const TMessageRow& parent) const {
    if (!top_ || parent.kind == TMessageRow::Kind::Attribute ||
        parent.kind == TMessageRow::Kind::Part)
        return 0;
    if (parent.kind == TMessageRow::Kind::None)
        return top_->Count();
    const IXMLNode& node = *parent.node;
    if (node.NodeType() != TNodeType::Element)
        return 0;
    std::string_view text;
    if (LoneText(node, text))
        return node.AttributeCount();
    return node.AttributeCount() + node.ChildNodes().Count();
}

// The row at a position under a parent, in the order ChildCount counts. A position out of range
// gives an empty row; as ChildCount is 0 without a document, `top_` is set past this check.
TMessageRow TMessageModel::Child(const TMessageRow& parent, int row) const {
    if (row < 0 || row >= ChildCount(parent))
        return {};
    switch (parent.kind) {
    case TMessageRow::Kind::None:
        return {TMessageRow::Kind::Node, &top_->Item(row), 0};
    case TMessageRow::Kind::Attribute:
        return {};
    case TMessageRow::Kind::Part: {
        const std::vector<Part>& parts = PartsOf(*parent.node).rows;
        return {TMessageRow::Kind::Part, parent.node,
                parts[std::size_t(parent.index)].children[std::size_t(row)]};
    }
    case TMessageRow::Kind::Node:
        break;
    }
    const IXMLNode& node = *parent.node;
    const int attributes = node.AttributeCount();
    if (row < attributes)
        return {TMessageRow::Kind::Attribute, &node, row};
    // From here on `row` counts from the first row after the attributes.
    row -= attributes;
    std::string_view text;
    if (LoneText(node, text)) {
        const std::vector<Part>& parts = PartsOf(node).rows;
        // Counts down over the outermost parts only. For row 1 and parents -1, 0, -1, part 0
        // lowers `row` to 0, part 1 is passed over and part 2 is the answer. The row holds the
        // index into `rows`, not the position under the field.
        for (int i = 0; i < int(parts.size()); ++i) {
            if (parts[std::size_t(i)].parent < 0 && row-- == 0)
                return {TMessageRow::Kind::Part, &node, i};
        }
        return {};
    }
    return {TMessageRow::Kind::Node, &node.ChildNodes().Item(row), 0};
}

// The first column's text; the signs added to a name tell attributes, processing instructions,
// document types and entity references from elements.
QString TMessageModel::NodeText(const TMessageRow& row) const {
    switch (row.kind) {
    case TMessageRow::Kind::None:
        return {};
    case TMessageRow::Kind::Attribute:
        return QStringLiteral("@") + QString::fromStdString(row.node->AttributeName(row.index));
    case TMessageRow::Kind::Part:
        return PartsOf(*row.node).rows[std::size_t(row.index)].node;
    case TMessageRow::Kind::Node:
        break;
    }
    const QString name = QString::fromStdString(row.node->NodeName());
    switch (row.node->NodeType()) {
    case TNodeType::ProcessingInstruction:
        return QStringLiteral("?") + name;
    case TNodeType::DocumentType:
        return QStringLiteral("!DOCTYPE ") + name;
    case TNodeType::EntityReference:
        return QStringLiteral("&") + name + QStringLiteral(";");
    default:
        return name;
    }
}

QString TMessageModel::Hl7Name(const TMessageRow& row) const {
    switch (row.kind) {
    case TMessageRow::Kind::Node:
        if (row.node->NodeType() != TNodeType::Element)
            return {};
        return QString::fromStdString(Hl7ElementNameOf(*row.node));
    case TMessageRow::Kind::Part:
        return PartsOf(*row.node).rows[std::size_t(row.index)].hl7;
    default:
        return {};
    }
}

// Looked up in the version of the element's own message, by the name without its namespace prefix.
std::string TMessageModel::Hl7ElementNameOf(const IXMLNode& element) const {
    if (!reading_)
        return {};
    return Hl7ElementName(ContextOf(element).version, Hl7LocalName(element.NodeName()));
}

// The text a row shows, before Elided shortens it. The view points into the kept parts or the
// document, so it must not be held past a change of document. For a long lone value it may be only
// the start, as PartsOf bounds it.
std::string_view TMessageModel::ShownValue(const TMessageRow& row) const {
    if (row.kind == TMessageRow::Kind::Part)
        return PartsOf(*row.node).rows[std::size_t(row.index)].shown;
    if (row.kind == TMessageRow::Kind::Node && row.node->NodeType() == TNodeType::Element &&
        HasValue(row)) {
        const Parts& parts = PartsOf(*row.node);
        // A decoded text that is empty falls through to the value as written.
        if (parts.alone && !parts.shown.empty())
            return parts.shown;
    }
    return RawValue(row);
}

// Collects the texts a search looks through. `texts` holds views, and strings made here live in
// `owned`: a deque, because appending to it never moves its elements, where a growing vector would
// leave views of short strings dangling. The caller must keep `owned` as long as `texts`.
void TMessageModel::RowTexts(const TMessageRow& row, std::deque<std::string>& owned,
                             std::vector<std::string_view>& texts) const {
    if (row.kind == TMessageRow::Kind::None)
        return;
    if (row.kind == TMessageRow::Kind::Node)
        texts.push_back(row.node->NodeName());
    else
        texts.push_back(owned.emplace_back(NodeText(row).toStdString()));
    if (row.kind == TMessageRow::Kind::Node && row.node->NodeType() == TNodeType::Element) {
        texts.push_back(owned.emplace_back(Hl7ElementNameOf(*row.node)));
        if (problems_) {
            // Only problems recorded on this very node are added, so a hit leads to the row
            // itself.
            for (const std::uint32_t i : problems_->Within(row.node)) {
                const TReferralProblem& p = problems_->All()[i];
                if (p.node == row.node)
                    texts.push_back(owned.emplace_back(ProblemLine(p)));
            }
        }
    }
    if (!HasValue(row))
        return;
    const std::string_view raw = RawValue(row);
    texts.push_back(raw);
    if (row.kind != TMessageRow::Kind::Node || row.node->NodeType() != TNodeType::Element ||
        raw.size() >= kDecodeWhenOpenedFrom)
        return;
    // The decoded texts the rows show, read afresh: a search keeps no rows.
    if (const auto cached = parts_.find(row.node); cached != parts_.end()) {
        // Parts read already for the view are used again; their texts are views into that cache
        // and need no copy.
        if (cached->second.alone) {
            texts.push_back(cached->second.shown);
            return;
        }
        for (const Part& p : cached->second.rows)
            texts.push_back(p.shown);
        return;
    }
    THl7FieldParts read = ReadParts(*row.node, raw, {});
    for (THl7FieldPart& p : read.parts) {
        // A part that decodes to itself is already found in the raw text added above. The
        // comparison comes first, since the move empties `shown`.
        if (!p.heading && p.shown != p.raw)
            texts.push_back(owned.emplace_back(std::move(p.shown)));
    }
}

// Whether the value column has something to show. An element has a value only when its content is
// one lone text; with child nodes, its content shows as rows instead.
bool TMessageModel::HasValue(const TMessageRow& row) const {
    switch (row.kind) {
    case TMessageRow::Kind::None:
        return false;
    case TMessageRow::Kind::Attribute:
    case TMessageRow::Kind::Part:
        return true;
    case TMessageRow::Kind::Node:
        break;
    }
    const IXMLNode& node = *row.node;
    std::string_view text;
    switch (node.NodeType()) {
    case TNodeType::Element:
        return LoneText(node, text);
    case TNodeType::DocumentType:
    case TNodeType::EntityReference:
        return false;
    default:
        return true;
    }
}

// The value as written, undecoded and uncut; empty when the row has none.
std::string_view TMessageModel::RawValue(const TMessageRow& row) const {
    if (!HasValue(row))
        return {};
    switch (row.kind) {
    case TMessageRow::Kind::Attribute:
        return row.node->AttributeValue(row.index);
    case TMessageRow::Kind::Part:
        return PartsOf(*row.node).rows[std::size_t(row.index)].raw;
    default:
        break;
    }
    std::string_view text;
    if (LoneText(*row.node, text))
        return text;
    // A null node value becomes an empty view.
    const VariantView value = row.node->NodeValueView();
    return value ? *value : std::string_view();
}

// --- Places -------------------------------------------------------------------

void* TMessageModel::Pointer(const TMessageRow& row, const TMessageRow& parent,
                             int position) const {
    // The node's address alone identifies its row. The place is noted only to save work, since
    // PlaceOf can work it out again; the cast only fits the pointer's type, and RowOf reads it
    // back as const.
    if (row.kind == TMessageRow::Kind::Node) {
        // Past so many rows the node model's table costs less than this one.
        if (places_.size() < kPlacesKept)
            places_.try_emplace(row.node, Place{parent, position});
        return const_cast<IXMLNode*>(row.node);
    }
    // The kind is part of the key, so attribute 0 and part 0 of one element stay apart. A row
    // asked for again gets the same address, without which two indexes of one row would not
    // compare equal.
    const ExtraKey key{row.node, int(row.kind), row.index};
    auto it = extraIds_.find(key);
    if (it == extraIds_.end()) {
        // Held by pointer, so an Extra keeps its address while `extras_` grows; indexes in the
        // view carry that address.
        extras_.push_back(std::make_unique<Extra>(Extra{row, Place{parent, position}}));
        Extra* extra = extras_.back().get();
        extraIds_[key] = extra;
        return reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(extra) | kExtraTag);
    }
    return reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(it->second) | kExtraTag);
}

// Undoes Pointer: the low bit tells an Extra from a node and is cleared before the address is
// used. Only for pointers this model made.
TMessageRow TMessageModel::RowOf(const void* pointer) const {
    const auto bits = reinterpret_cast<std::uintptr_t>(pointer);
    if (bits & kExtraTag)
        return reinterpret_cast<const Extra*>(bits & ~kExtraTag)->row;
    return {TMessageRow::Kind::Node, static_cast<const IXMLNode*>(pointer), 0};
}

// A row's parent and its position there, as noted by Pointer or, for a node, worked out from the
// document. An attribute or part that was never handed out gives an empty place, so IndexOf checks
// for that itself.
TMessageModel::Place TMessageModel::PlaceOf(const TMessageRow& row) const {
    if (row.kind == TMessageRow::Kind::Node) {
        if (auto it = places_.find(row.node); it != places_.end())
            return it->second;
        // An element's node rows follow its attribute rows.
        const IXMLNode* up = row.node->ParentNode();
        if (!up)
            return {TMessageRow{}, row.node->IndexInParent()};
        // Under an element with 2 attributes, the second child node has index 1 and so stands at
        // row 3.
        return {TMessageRow{TMessageRow::Kind::Node, up, 0},
                up->AttributeCount() + row.node->IndexInParent()};
    }
    auto it = extraIds_.find(ExtraKey{row.node, int(row.kind), row.index});
    return it != extraIds_.end() ? it->second->place : Place{};
}

// An invalid index and one of another model both give the empty row, which also stands for the
// root. Callers that must tell them apart test isValid as well.
TMessageRow TMessageModel::RowAt(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this)
        return {};
    return RowOf(index.internalPointer());
}

// Gives an index only for a row the view has been told of: one beyond the fetched rows, or an
// attribute or part not yet handed out, gives an invalid index.
QModelIndex TMessageModel::IndexOf(const TMessageRow& row, int column) const {
    if (row.kind == TMessageRow::Kind::None)
        return {};
    const Place place = PlaceOf(row);
    if (row.kind != TMessageRow::Kind::Node &&
        !extraIds_.count(ExtraKey{row.node, int(row.kind), row.index}))
        return {};
    if (place.row >= Fetched(place.parent))
        return {};
    return createIndex(place.row, column, Pointer(row, place.parent, place.row));
}

// How many children the view knows of: one batch at first, more after fetchMore, never above the
// total. The children of a part come all at once.
int TMessageModel::Fetched(const TMessageRow& parent) const {
    const int total = ChildCount(parent);
    if (parent.kind == TMessageRow::Kind::Part)
        return total;
    auto it = fetched_.find(parent.node);
    const int shown = it != fetched_.end() ? it->second : kBatch;
    return std::min(total, shown);
}

// The row numbers from the top down to a node, for IndexForPath: {0, 2} is the third row under the
// first top one. Empty for a node without a row or not of this document.
std::vector<int> TMessageModel::PathOf(const IXMLNode* target) const {
    std::vector<int> path;
    if (!top_ || !target)
        return path;
    // An element's lone text is its row's value, not a row of its own. (A
    // text is never handed to the view, so its place comes from the node.)
    const IXMLNode* up = target->NodeType() == TNodeType::Text ? target->ParentNode() : nullptr;
    if (up) {
        std::string_view text;
        if (LoneText(*up, text))
            return path;
    }
    const IXMLNode* at = target;
    // Climbs from the target to the top, so the path is built backwards and turned round at the
    // end.
    for (;;) {
        const Place place = PlaceOf({TMessageRow::Kind::Node, at, 0});
        path.push_back(place.row);
        if (place.parent.kind == TMessageRow::Kind::None)
            break;
        at = place.parent.node;
    }
    // Only a node of the document shown.
    if (path.back() >= top_->Count() || &top_->Item(path.back()) != at)
        return {};
    std::reverse(path.begin(), path.end());
    return path;
}

// Walks the path down and fetches rows where needed, which is why it is not const. An empty path
// gives an invalid index.
QModelIndex TMessageModel::IndexForPath(const std::vector<int>& path) {
    QModelIndex index;
    for (int position : path) {
        const TMessageRow parent = RowAt(index);
        // Fetches batch by batch until the position is known; canFetchMore ends the loop when the
        // parent has no such row.
        while (Fetched(parent) <= position && canFetchMore(index))
            fetchMore(index);
        if (position >= Fetched(parent))
            return {};
        // Written with `this->` because the local `index` hides the method.
        index = this->index(position, 0, index);
    }
    return index;
}

// --- The model's interface ------------------------------------------------------

QModelIndex TMessageModel::index(int row, int column, const QModelIndex& parent) const {
    if (column < 0 || column >= ColumnCount || row < 0)
        return {};
    const TMessageRow up = RowAt(parent);
    // Without this check, a parent from another model would pass for the root and get the top
    // rows.
    if (parent.isValid() && up.kind == TMessageRow::Kind::None)
        return {};
    // Bounded by the fetched rows and not by the total, so that it agrees with rowCount.
    if (row >= Fetched(up))
        return {};
    const TMessageRow child = Child(up, row);
    if (child.kind == TMessageRow::Kind::None)
        return {};
    // Pointer also notes the parent and position here, from which parent answers later.
    return createIndex(row, column, Pointer(child, up, row));
}

QModelIndex TMessageModel::parent(const QModelIndex& child) const {
    const TMessageRow row = RowAt(child);
    if (row.kind == TMessageRow::Kind::None)
        return {};
    const Place place = PlaceOf(row);
    if (place.parent.kind == TMessageRow::Kind::None)
        return {};
    // The index of the parent needs the parent's own position, one level further up. Its column is
    // 0, as only that column has children here.
    const Place up = PlaceOf(place.parent);
    return createIndex(up.row, 0, Pointer(place.parent, up.parent, up.row));
}

int TMessageModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0)
        return 0;
    if (parent.isValid() && RowAt(parent).kind == TMessageRow::Kind::None)
        return 0;
    return Fetched(RowAt(parent));
}

int TMessageModel::columnCount(const QModelIndex& parent) const {
    (void)parent;
    return ColumnCount;
}

bool TMessageModel::hasChildren(const QModelIndex& parent) const {
    if (parent.column() > 0)
        return false;
    const TMessageRow row = RowAt(parent);
    if (parent.isValid() && row.kind == TMessageRow::Kind::None)
        return false;
    if (row.kind == TMessageRow::Kind::Node && row.node->NodeType() != TNodeType::Element)
        return false;
    // A long field's text is decoded into its parts only when its row opens:
    // until then a look for its delimiters answers.
    std::string_view text;
    if (row.kind == TMessageRow::Kind::Node && !parts_.count(row.node) &&
        LoneText(*row.node, text) && text.size() >= kDecodeWhenOpenedFrom)
        return row.node->AttributeCount() > 0 || [&] {
            const auto id = ParseHl7FieldName(Hl7LocalName(row.node->NodeName()));
            return reading_ && id && Hl7MayHaveParts(*id, text, ContextOf(*row.node).delimiters);
        }();
    // Counts all children and not only the fetched ones.
    return ChildCount(row) > 0;
}

bool TMessageModel::canFetchMore(const QModelIndex& parent) const {
    const TMessageRow row = RowAt(parent);
    if (parent.isValid() && row.kind == TMessageRow::Kind::None)
        return false;
    return Fetched(row) < ChildCount(row);
}

void TMessageModel::fetchMore(const QModelIndex& parent) {
    const TMessageRow row = RowAt(parent);
    // Only the root and node rows are fetched in batches; the root comes as an invalid index.
    if (parent.isValid() && row.kind != TMessageRow::Kind::Node)
        return;
    const int have = Fetched(row), total = ChildCount(row);
    if (have >= total)
        return;
    const int more = std::min(total - have, kBatch);
    // The new rows must be announced before `fetched_` changes, since rowCount reads it. With 200
    // known and 50 more, rows 200 to 249 are announced.
    beginInsertRows(parent, have, have + more - 1);
    fetched_[row.node] = have + more;
    endInsertRows();
}

QVariant TMessageModel::data(const QModelIndex& index, int role) const {
    const TMessageRow row = RowAt(index);
    if (row.kind == TMessageRow::Kind::None)
        return {};
    const int column = index.column();
    const bool marked = row == marked_;
    switch (role) {
    case Qt::DisplayRole:
        if (column == NodeColumn)
            return NodeText(row);
        if (column == Hl7NameColumn)
            return Hl7Name(row);
        return Elided(ShownValue(row), kShownChars);
    // A screen reader gets the value whole, where the row shows it cut to one line.
    case Qt::AccessibleTextRole:
        if (column == ValueColumn) {
            // A lone value decoded only as far as its row shows it is read whole as written.
            if (row.kind == TMessageRow::Kind::Node &&
                RawValue(row).size() >= kDecodeWhenOpenedFrom)
                return FromUtf8(RawValue(row));
            return FromUtf8(ShownValue(row));
        }
        return data(index, Qt::DisplayRole);
    case Qt::AccessibleDescriptionRole:
        return marked ? QStringLiteral("The walk stopped at this element") : QString();
    case Qt::ToolTipRole: {
        // The value column explains its value even in the marked row; the reason for the mark is
        // then told by the other columns.
        if (column != ValueColumn || !HasValue(row)) {
            if (marked)
                return QStringLiteral("The walk stopped at this element");
            return {};
        }
        // A part is shown decoded. Other rows give the text as written, and for an element its
        // meaning is put above it below.
        const std::string_view value = row.kind == TMessageRow::Kind::Part
                                           ? PartsOf(*row.node).rows[std::size_t(row.index)].shown
                                           : RawValue(row);
        if (value.empty())
            return {};
        QString text = CellToolTipText(value, QApplication::font(), kToolTipMaxWidth);
        // A field also says what it holds, as the grid's tooltip does; the
        // value follows it whole.
        if (row.kind == TMessageRow::Kind::Node && row.node->NodeType() == TNodeType::Element &&
            reading_) {
            THl7TextBounds bounds;
            bounds.maxLines = kToolTipMaxLines;
            bounds.maxChars = kToolTipMaxChars;
            bounds.valueFollows = true;
            const std::string about = JoinHl7Lines(Hl7CellText(Hl7LocalName(row.node->NodeName()),
                                                               value, ContextOf(*row.node), {}, {},
                                                               bounds, ValueTypeOf(*row.node))
                                                       .lines);
            if (!about.empty())
                text = FromUtf8(about) + QStringLiteral("\n\n") + text;
        }
        return CellToolTipMarkup(text);
    }
    case RawValueRole:
        // The whole value, neither decoded nor shortened.
        return FromUtf8(RawValue(row));
    case Qt::DecorationRole:
        if (marked && column == NodeColumn)
            return QApplication::style()->standardIcon(QStyle::SP_MessageBoxCritical);
        return {};
    case Qt::BackgroundRole:
        if (marked)
            return QColor(255, 214, 214);
        return {};
    case Qt::ForegroundRole:
        // The marked row's pale background is fixed, so its text is fixed as well: the light text
        // of a dark theme would be hard to read on it.
        if (marked)
            return QColor(Qt::black);
        return {};
    default:
        return {};
    }
}

QVariant TMessageModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case NodeColumn:
        return QStringLiteral("Node");
    case Hl7NameColumn:
        return QStringLiteral("HL7 name");
    case ValueColumn:
        return QStringLiteral("Value");
    default:
        return {};
    }
}

// Attributes and nodes other than elements are declared childless, in line with ChildCount.
// Elements and parts are left open, as they may have rows below them.
Qt::ItemFlags TMessageModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const TMessageRow row = RowAt(index);
    if (row.kind == TMessageRow::Kind::Attribute ||
        (row.kind == TMessageRow::Kind::Node && row.node->NodeType() != TNodeType::Element))
        f |= Qt::ItemNeverHasChildren;
    return f;
}
