// SPDX-License-Identifier: Apache-2.0
// The node store: everything one loaded document owns, and the IXMLNode and
// IXMLNodeList objects it hands out. The SAX builder fills it; the document
// holds it.
//
// A store is a record of 12 bytes per node, in which the children of every
// element lie next to each other, one text arena, the long texts in buffers of
// their own, and the interned names. The objects handed out are made only when
// asked for, a block at a time, and then live as long as the store; each
// reference handed out shares ownership of the store.
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "link/xml_grow_buffer.h"
#include "link/xml_node.h"

namespace xml_impl {

// "List index out of bounds (<index>)" as EXMLDocError.
[[noreturn]] void ThrowIndex(int index);

// One node. An element's children are the records first .. first + length - 1
// of the store; every other node's text is a range of the text arena or, for a
// long text, the whole of apart buffer `first`. An element whose only child is a
// text (a field, mostly) keeps that text itself and has no record for it: its
// child is made from its own record when asked for.
struct Record {
    std::uint32_t head; // type, the lone-text and apart flags and the name id
    std::uint32_t first;
    std::uint32_t length; // child count or text length
};

constexpr unsigned kTypeBits = 3;
constexpr std::uint32_t kTypeMask = (1u << kTypeBits) - 1;
constexpr std::uint32_t kLoneText = 1u << kTypeBits;
constexpr std::uint32_t kApart = 1u << (kTypeBits + 1);
constexpr unsigned kNameShift = kTypeBits + 2;
constexpr std::size_t kMaxNames = std::size_t(1) << (32 - kNameShift);
static_assert(int(TNodeType::DocumentType) <= int(kTypeMask));

constexpr std::uint32_t Head(TNodeType type, std::uint32_t nameId) {
    return std::uint32_t(type) | nameId << kNameShift;
}

// Counts and indexes are int-sized, as Count() is.
constexpr std::size_t kMaxNodes = INT32_MAX;
constexpr std::size_t kMaxText = UINT32_MAX;

// From this length on a text is kept in a buffer of its own: a cell can then
// share it (an attachment of many MB) instead of copying it, and an old cell
// keeps that text alive, never its whole document. Shorter texts are copied out.
constexpr std::size_t kApartFrom = std::size_t(64) << 10;
using ApartText = GrowBuffer<char>;

// Fixed name ids. No name in a document can begin with "#", so none of these is
// ever interned again.
enum : std::uint32_t { kDocumentId, kTextId, kCommentId, kCDataId };

// An element's attribute: its name id and its value, a range of the text arena.
struct Attribute {
    std::uint32_t name;
    std::uint32_t first;
    std::uint32_t length;
};

// The attributes `first` .. `first + count - 1` belong to the element that was
// started as number `element` (elements counted in document order from 0).
struct AttributeRun {
    std::uint32_t element;
    std::uint32_t first;
    std::uint32_t count;
};

// A node: a record, or the lone text child of the element record `index`.
struct NodeId {
    std::uint32_t index;
    bool loneText;
};

// Where a node begins, as a step from the node before it: one variable-length
// number (7 bits a byte) for the column moved on the same line, or two for a
// line moved and the column there. A byte or two a node; the store adds an
// absolute position every PositionTable::kStride records, so a look-up reads
// at most that many steps.
struct Position {
    std::uint32_t line;
    std::uint32_t column;
};

// A difference of two positions' parts, small whichever way it goes.
constexpr std::uint64_t PositionZigzag(std::uint32_t to, std::uint32_t from) noexcept {
    return to >= from ? std::uint64_t(to - from) << 1 : (std::uint64_t(from - to) << 1) - 1;
}
constexpr std::uint32_t PositionUnzigzag(std::uint32_t from, std::uint64_t z) noexcept {
    return z & 1 ? std::uint32_t(from - (z + 1) / 2) : std::uint32_t(from + z / 2);
}

// Appends the step from `from` to `to` (at most 15 bytes) to `out`: the
// column's difference (its lowest bit clear), or the line's difference (its
// lowest bit set) and the column there.
// Writes the same step at `out` (room for 15 bytes); returns the byte after it.
inline std::uint8_t* PutPositionStep(std::uint8_t* out, Position from, Position to) noexcept {
    if (to.line == from.line && to.column - from.column < 32) {
        *out++ = std::uint8_t((to.column - from.column) << 2); // a step of one byte
        return out;
    }
    auto put = [&](std::uint64_t v) {
        while (v >= 0x80) {
            *out++ = std::uint8_t(v | 0x80);
            v >>= 7;
        }
        *out++ = std::uint8_t(v);
    };
    if (to.line == from.line) {
        put(PositionZigzag(to.column, from.column) << 1);
    } else {
        put(PositionZigzag(to.line, from.line) << 1 | 1);
        put(to.column);
    }
    return out;
}

inline void AppendPositionStep(GrowBuffer<std::uint8_t>& out, Position from, Position to) {
    std::uint8_t bytes[16];
    out.append(bytes, std::size_t(PutPositionStep(bytes, from, to) - bytes));
}

// Reads the step at `p` on from `at`; returns the byte after it.
inline const std::uint8_t* ReadPositionStep(const std::uint8_t* p, Position& at) noexcept {
    auto get = [&p] {
        std::uint64_t v = 0;
        for (unsigned shift = 0; shift < 64; shift += 7) {
            const std::uint8_t b = *p++;
            v |= std::uint64_t(b & 0x7F) << shift;
            if (!(b & 0x80))
                break;
        }
        return v;
    };
    const std::uint64_t first = get();
    if (!(first & 1)) {
        at.column = PositionUnzigzag(at.column, first >> 1);
    } else {
        at.line = PositionUnzigzag(at.line, first >> 1);
        at.column = std::uint32_t(get());
    }
    return p;
}

// The position of every record, in record order.
class PositionTable {
public:
    static constexpr std::uint32_t kStride = 64;

    void Append(Position p) {
        if (count_ % kStride == 0)
            anchors_.push_back({steps_.size(), p});
        else
            AppendPositionStep(steps_, last_, p);
        ++count_;
        last_ = p;
    }
    // The same for `n` positions in a row (an element's children as it closes):
    // the steps between two anchors are encoded on the stack and appended at
    // once, so the table's room is checked once a run rather than once a step.
    void Append(const Position* p, std::size_t n) {
        std::uint8_t bytes[kStride * 15];
        while (n > 0) {
            if (count_ % kStride == 0) {
                Append(*p++);
                --n;
                continue;
            }
            const std::size_t run = std::min<std::size_t>(n, kStride - count_ % kStride);
            std::uint8_t* out = bytes;
            for (std::size_t k = 0; k < run; ++k) {
                out = PutPositionStep(out, last_, p[k]);
                last_ = p[k];
            }
            steps_.append(bytes, std::size_t(out - bytes));
            count_ += run;
            p += run;
            n -= run;
        }
    }
    Position At(std::uint32_t i) const noexcept;
    void Shrink() noexcept {
        steps_.shrink();
        anchors_.shrink_to_fit();
    }

private:
    struct Anchor {
        std::size_t steps; // where the steps of the records after it begin
        Position position;
    };
    GrowBuffer<std::uint8_t> steps_;
    std::vector<Anchor> anchors_;
    std::size_t count_ = 0;
    Position last_{0, 0};
};

class Store;

// The objects handed out hold no data: they sit in page-sized, page-aligned
// blocks whose head names the store, the first node and what the objects are,
// so an object's address says which node it is. Each is one pointer wide and is
// made only when first asked for, with its block.
//
// A node, as handed out.
class Node final : public IXMLNode {
public:
    const std::string& NodeName() const override;
    TNodeType NodeType() const override;
    const IXMLNodeList& ChildNodes() const override;
    Variant NodeValue() const override;
    VariantView NodeValueView() const override;
    const IXMLNode* ParentNode() const override;
    int IndexInParent() const override;
    int AttributeCount() const override;
    const std::string& AttributeName(int i) const override;
    std::string_view AttributeValue(int i) const override;
    TSourcePosition Position() const override;
};

// An element's child list: made apart from the element, as a walk asks most
// elements only for their name and value.
class List final : public IXMLNodeList {
public:
    int Count() const override;
    IXMLNodePtr Get(int index) const override;
    const IXMLNode& Item(int index) const override;
    const std::string& NameAt(int index) const override;
    VariantView ValueAt(int index) const override;
    TextValue KeptTextAt(int index) const override;
    int Glance(int from, TChildGlance* out, int max) const override;
    const IXMLNodeList& ChildNodesAt(int index) const override;

private:
    // Inlined into each reader: the walk calls them once per child.
    [[gnu::always_inline]] inline NodeId Child(int index) const;
};

// The list of no children: a document not loaded, a node that is no element.
const IXMLNodeList& EmptyList() noexcept;

enum class Kind : std::uint8_t { Node, LoneText, List };

struct BlockHead {
    const Store* store;
    std::uint32_t first;
    Kind kind;
};

constexpr std::size_t kBlockBytes = 4096;
constexpr std::size_t kHeadBytes = 16;
constexpr std::size_t kObjectBytes = sizeof(void*);
constexpr std::size_t kPerBlock = (kBlockBytes - kHeadBytes) / kObjectBytes;
static_assert(sizeof(BlockHead) <= kHeadBytes);
static_assert(sizeof(Node) == kObjectBytes && sizeof(List) == kObjectBytes);

inline const BlockHead& HeadOf(const void* object) noexcept {
    return *std::launder(reinterpret_cast<const BlockHead*>(
        reinterpret_cast<std::uintptr_t>(object) & ~std::uintptr_t(kBlockBytes - 1)));
}

// The node (or, for a list, its element) an object stands for.
inline NodeId IdOf(const void* object) noexcept {
    const BlockHead& head = HeadOf(object);
    const auto* first = reinterpret_cast<const char*>(&head) + kHeadBytes;
    const auto slot = std::size_t(static_cast<const char*>(object) - first) / kObjectBytes;
    return {head.first + std::uint32_t(slot), head.kind == Kind::LoneText};
}

// Room for the objects of one kind for `count` nodes, filled a block at a time.
// A large document reserves the room at once (untouched blocks take no memory);
// a small one takes its blocks from the heap, which costs no system call.
class ObjectSpace {
public:
    // `make` builds the objects of a block's `n` slots.
    ObjectSpace(Kind kind, void (*make)(char* slots, std::size_t n)) : kind_(kind), make_(make) {}
    ObjectSpace(const ObjectSpace&) = delete;
    ObjectSpace& operator=(const ObjectSpace&) = delete;
    ~ObjectSpace();

    static std::size_t BlocksFor(std::size_t count) { return (count + kPerBlock - 1) / kPerBlock; }

    // `made` has room for BlocksFor(count) entries, all null, and outlives this.
    void Reserve(std::size_t count, char** made);

    const void* At(const Store* store, std::uint32_t index) const {
        const std::size_t b = index / kPerBlock;
        const char* block = made_[b];
        if (!block)
            block = Make(store, b);
        return block + kHeadBytes + index % kPerBlock * kObjectBytes;
    }

private:
    char* Make(const Store* store, std::size_t b) const;

    Kind kind_;
    void (*make_)(char* slots, std::size_t n);
    char* base_ = nullptr; // the reserved room of a large document
    std::size_t count_ = 0;
    std::size_t blocks_ = 0;
    char** made_ = nullptr; // each block, once made
};

// Everything one loaded document owns. Record 0 is the document node.
class Store : public std::enable_shared_from_this<Store> {
public:
    Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    ~Store();

    GrowBuffer<Record> records;
    GrowBuffer<char> text;
    std::vector<std::shared_ptr<const ApartText>> apart;
    std::vector<Attribute> attributes;
    std::vector<AttributeRun> attributeRuns;
    PositionTable positions; // where each record's start tag begins

    std::uint32_t Intern(std::string_view name);
    // Once the records are complete: room for the objects, none made yet.
    void Seal();

    const Record& At(std::uint32_t i) const noexcept { return records.data()[i]; }

    TNodeType Type(NodeId n) const noexcept {
        return n.loneText ? TNodeType::Text : TNodeType(At(n.index).head & kTypeMask);
    }
    const std::string& Name(NodeId n) const noexcept {
        return *byId_[n.loneText ? kTextId : At(n.index).head >> kNameShift];
    }
    int Count(NodeId n) const noexcept {
        if (Type(n) != TNodeType::Element)
            return 0;
        const Record& r = At(n.index);
        return r.head & kLoneText ? 1 : int(r.length);
    }
    // 0 <= k < Count(n).
    NodeId Child(NodeId n, int k) const noexcept {
        const Record& r = At(n.index);
        if (r.head & kLoneText)
            return {n.index, true};
        return {r.first + std::uint32_t(k), false};
    }

    VariantView Value(NodeId n) const {
        const Record& r = At(n.index);
        const bool ownText = n.loneText || Type(n) != TNodeType::Element || r.head & kLoneText;
        if (ownText) {
            if (r.length == 0)
                return std::nullopt;
            if (r.head & kApart)
                return std::string_view(apart[r.first]->data(), r.length);
            return std::string_view(text.data() + r.first, r.length);
        }
        if (r.length == 0)
            return std::nullopt;
        ThrowNotSingleText();
    }

    // What Value(n) gives, without its text.
    TValueKind ValueKind(NodeId n) const noexcept {
        const Record& r = At(n.index);
        if (r.length == 0)
            return TValueKind::Null;
        const bool ownText = n.loneText || Type(n) != TNodeType::Element || r.head & kLoneText;
        return ownText ? TValueKind::Text : TValueKind::NotSingleText;
    }

    // VarToView(Value(n)) to keep: an apart text is shared, any other copied.
    TextValue KeptText(NodeId n) const;

    const Node& Object(NodeId n) const {
        const ObjectSpace& space = n.loneText ? loneTexts_ : nodes_;
        return *std::launder(static_cast<const Node*>(space.At(this, n.index)));
    }
    // The child list of a node that is an element.
    const List& ListOf(NodeId n) const {
        return *std::launder(static_cast<const List*>(lists_.At(this, n.index)));
    }

    // Null for a top-level node: the document node is never handed out.
    const Node* Parent(NodeId n) const;
    int IndexInParent(NodeId n) const;
    int AttributeCount(NodeId n) const;
    const std::string& AttributeName(NodeId n, int i) const;
    std::string_view AttributeValue(NodeId n, int i) const;
    TSourcePosition PositionOf(NodeId n) const;

private:
    // A single text child would have been kept as the element's lone text.
    [[noreturn]] static void ThrowNotSingleText();

    // What only a view of the tree asks for, each found in one pass on first
    // demand so that loading and the walk pay nothing for it: each record's
    // parent, and which element records own which attribute run. Apart, since a
    // reader of attributes may never need the parents (4 bytes a node).
    using Parents = std::vector<std::uint32_t>;
    using Runs = std::unordered_map<std::uint32_t, std::size_t>;
    const Parents& ParentTable() const;
    const Runs& RunTable() const;
    // Visits the records in document order, the order in which the builder
    // counted the elements that own attribute runs; fills what is asked for.
    void Place(Parents* parents, Runs* runs) const;
    const Attribute& AttributeAt(NodeId n, int i) const;

    mutable std::unique_ptr<Parents> parents_;
    mutable std::unique_ptr<Runs> runs_;

    std::deque<std::string> names_;
    std::vector<const std::string*> byId_;
    std::unordered_map<std::string_view, std::uint32_t> nameIds_;
    std::unique_ptr<char*[]> made_; // the block table of the three spaces
    ObjectSpace nodes_;
    ObjectSpace loneTexts_;
    ObjectSpace lists_;
};

} // namespace xml_impl
