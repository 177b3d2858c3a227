// SPDX-License-Identifier: Apache-2.0
// The loaded document as a tree of rows for the Message window, read in place:
// no copy of the document is made, and a row exists only once the view asks
// for it. Rows in document order: the document's top-level nodes; under an
// element its attributes, then its child nodes. An element that holds a single
// text shows that text as its own value (a field's decoded, with its meaning),
// and the text's HL7 parts (display/hl7_field_parts.h), if it has any, are its
// child rows instead of the text node. Each node is read with its message's
// context from the document's reading (display/referral_reading.h).
#pragma once

#include <QAbstractItemModel>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "display/hl7_field_parts.h"
#include "display/referral_problems.h"
#include "display/referral_reading.h"
#include "link/xml_document.h"

// A row of the tree, independent of any view: a node, one attribute of an
// element, or one decoded part of a field's text.
struct TMessageRow {
    enum class Kind : std::uint8_t { None, Node, Attribute, Part };
    Kind kind = Kind::None;
    const IXMLNode* node = nullptr; // the node; the element for an attribute or a part
    int index = 0;                  // the attribute's index, the part's position
    bool operator==(const TMessageRow&) const = default;
};

class TMessageModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { NodeColumn, Hl7NameColumn, ValueColumn, ColumnCount };
    // The value's raw text (what Ctrl+C copies), as a QString.
    static constexpr int RawValueRole = Qt::UserRole + 1;
    // Rows are handed to the view this many at a time.
    static constexpr int kBatch = 1000;
    // Characters of a value shown in its row.
    static constexpr int kShownChars = 200;

    explicit TMessageModel(QObject* parent = nullptr);
    ~TMessageModel() override;

    // Shows the document `reading` read (null or none: no document), with the
    // context of each node from it; the whole document stays alive for as long
    // as it is shown. The reading must outlive the model's use of it.
    void SetDocument(const TReferralReading* reading);
    bool HasDocument() const { return top_ != nullptr; }
    // The shown document's problems (null: none), whose texts find looks in
    // too; they must outlive the model's use of them.
    void SetProblems(const TReferralProblems* problems) { problems_ = problems; }
    // The row marked as where the walk stopped (none: an empty row).
    void SetMarked(const TMessageRow& row);

    // Rows as the tree has them, whether or not the view has asked for them.
    int ChildCount(const TMessageRow& parent) const; // parent None: the top level
    TMessageRow Child(const TMessageRow& parent, int row) const;
    // The same without the parts of a field's text: its first rows are the
    // attribute and node rows, which Child gives as it does for ChildCount.
    int NodeChildCount(const TMessageRow& parent) const;
    QString NodeText(const TMessageRow& row) const;
    QString Hl7Name(const TMessageRow& row) const;
    // What the value column shows: a part's decoded text, a single-valued
    // field's too ("F = Female"), else the value as written.
    std::string_view ShownValue(const TMessageRow& row) const;
    // The texts find looks at in a row, in order, each as UTF-8: its node name
    // (or what the tree shows for it), its HL7 name, the lines of the
    // problems about its element (ProblemLine), its value as written, and
    // for a field of a short text (under 64 KiB) the decoded texts its rows
    // show ("F = Female", its parts'). Texts made for the call are kept in
    // `owned`; the others are views into the document or the model's rows.
    void RowTexts(const TMessageRow& row, std::deque<std::string>& owned,
                  std::vector<std::string_view>& texts) const;
    // The value as written (a part's decoded text); nothing for a row without one.
    std::string_view RawValue(const TMessageRow& row) const;
    bool HasValue(const TMessageRow& row) const;

    // The path from the top level to `node` (row positions), empty when the
    // node is not in the shown document.
    std::vector<int> PathOf(const IXMLNode* node) const;
    // The index for a path of row positions, fetching rows as needed.
    QModelIndex IndexForPath(const std::vector<int>& path);
    TMessageRow RowAt(const QModelIndex& index) const;

    QModelIndex index(int row, int column,
                      const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Part;
    struct Extra;
    struct ExtraKey {
        const IXMLNode* node;
        int kind;
        int index;
        bool operator==(const ExtraKey&) const = default;
    };
    struct ExtraHash {
        std::size_t operator()(const ExtraKey& k) const noexcept {
            return std::hash<const void*>()(k.node) * 31u ^ std::size_t(k.index) << 2 ^
                   std::size_t(k.kind);
        }
    };
    struct Place {
        TMessageRow parent;
        int row = 0;
    };

    struct Parts;
    void Clear();
    // The element's lone text, when it holds exactly one text node.
    static bool LoneText(const IXMLNode& element, std::string_view& text);
    const Parts& PartsOf(const IXMLNode& element) const;
    // The field's parts as Hl7FieldParts gives them, within `bounds`.
    THl7FieldParts ReadParts(const IXMLNode& element, std::string_view text,
                             THl7PartBounds bounds) const;
    std::string Hl7ElementNameOf(const IXMLNode& element) const;
    // The reading's context and OBX-5 type of a node, found through the rows' places.
    const THl7MessageContext& ContextOf(const IXMLNode& node) const;
    std::string ValueTypeOf(const IXMLNode& field) const;
    void* Pointer(const TMessageRow& row, const TMessageRow& parent, int position) const;
    TMessageRow RowOf(const void* pointer) const;
    Place PlaceOf(const TMessageRow& row) const;
    int Fetched(const TMessageRow& parent) const;
    QModelIndex IndexOf(const TMessageRow& row, int column) const;

    const IXMLNodeList* top_ = nullptr;
    IXMLNodePtr keep_;
    const TReferralReading* reading_ = nullptr;
    const TReferralProblems* problems_ = nullptr;
    TMessageRow marked_;
    // Where each node handed to the view sits. The node model knows it too,
    // but its first answer builds a table for the whole document (4 bytes a
    // node), which only the path to a node deep in the document needs.
    mutable std::unordered_map<const IXMLNode*, Place> places_;
    // Attribute and part rows handed to the view, and their places.
    mutable std::vector<std::unique_ptr<Extra>> extras_;
    mutable std::unordered_map<ExtraKey, Extra*, ExtraHash> extraIds_;
    mutable std::unordered_map<const IXMLNode*, Parts> parts_;
    // The context of the last parent ContextOf climbed from.
    mutable const IXMLNode* contextParent_ = nullptr;
    mutable const THl7MessageContext* parentContext_ = nullptr;
    // Rows handed out beyond the first batch, per parent (null: the top level).
    std::unordered_map<const void*, int> fetched_;
};
