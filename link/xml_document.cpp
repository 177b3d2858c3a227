// SPDX-License-Identifier: Apache-2.0
// The node model is built straight from libxml2's SAX2 events; libxml2's own tree
// is never built for the document (only its doctype and entity declarations,
// which the parser itself needs).
//
// A loaded document is one shared store: a record of 12 bytes per node, in which
// the children of every element lie next to each other, one text arena, the
// long texts in buffers of their own, and the interned names. The objects handed out as IXMLNode
// are made only when asked for, a block at a time, and then live as long as the store; each
// reference handed out shares ownership of the store.
#include "link/xml_document.h"

#include <libxml/SAX2.h>
#include <libxml/dict.h>
#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "link/exception.h"
#include "link/parse_error_message.h"
#include "link/received_line.h"

std::string VarToStr(Variant&& v) {
    if (!v)
        throw EVariantTypeCastError("Could not convert variant of type (Null) into type (String)");
    return std::move(*v);
}

std::string VarToStr(const Variant& v) {
    return VarToStr(Variant(v));
}

std::string_view VarToView(VariantView v) {
    if (!v)
        throw EVariantTypeCastError("Could not convert variant of type (Null) into type (String)");
    return *v;
}

namespace {

[[noreturn]] void ThrowIndex(int index) {
    throw EXMLDocError("List index out of bounds (" + std::to_string(index) + ")");
}

// =============================================================================
// Arena
// Growable storage for the node records and the text of one document.
// =============================================================================

// Large blocks that are filled from start to end fault in far fewer pages as
// huge pages; a hint only.
void PreferHugePages(void* p, std::size_t bytes) noexcept {
    if (bytes >= (std::size_t(2) << 20))
        madvise(p, bytes, MADV_HUGEPAGE);
}

// Growable array of trivially copyable items. Small ones live on the heap; from
// 1 MiB on the items live in their own mapping, which grows by remapping pages:
// never a copy, and never the old and the new block at once.
template <class T> class GrowBuffer {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    GrowBuffer() = default;
    GrowBuffer(const GrowBuffer&) = delete;
    GrowBuffer& operator=(const GrowBuffer&) = delete;
    ~GrowBuffer() { Release(); }

    std::size_t size() const noexcept { return size_; }
    const T* data() const noexcept { return data_; }
    T* data() noexcept { return data_; }
    void append(const T* items, std::size_t n) {
        if (n == 0)
            return; // memcpy from a null buffer is undefined even for 0 bytes
        if (n > cap_ - size_)
            grow(n);
        std::memcpy(data_ + size_, items, n * sizeof(T));
        size_ += n;
    }
    void push(const T& item) {
        if (size_ == cap_)
            grow(1);
        data_[size_++] = item;
    }
    // Room for `n` items in all, so that filling them copies nothing: an estimate
    // made before building, which may still be passed. Only a small one is taken
    // at once, from the heap, whose pages the last document leaves warm; a large
    // buffer grows as it fills, in its own mapping with huge pages.
    void reserve(std::size_t n) {
        if (size_ != 0 || n <= cap_ || n > kReserveUpTo / sizeof(T) || mapped_)
            return;
        if (void* p = std::realloc(data_, n * sizeof(T))) {
            data_ = static_cast<T*>(p);
            cap_ = n;
        }
    }
    void truncate(std::size_t n) noexcept { size_ = std::min(size_, n); }
    // Returns unused capacity once building is done.
    void shrink() noexcept {
        if (size_ == cap_)
            return;
        if (mapped_) {
            const std::size_t keep = PageRound(std::max<std::size_t>(size_ * sizeof(T), 1));
            const std::size_t have = cap_ * sizeof(T);
            if (keep < have && munmap(reinterpret_cast<char*>(data_) + keep, have - keep) == 0)
                cap_ = keep / sizeof(T);
        } else if (size_ != 0) {
            if (void* p = std::realloc(data_, size_ * sizeof(T))) {
                data_ = static_cast<T*>(p);
                cap_ = size_;
            }
        }
    }

private:
    static constexpr std::size_t kMapFrom = std::size_t(1) << 20;
    static std::size_t PageRound(std::size_t bytes) {
        const std::size_t page = 4096;
        return (bytes + page - 1) / page * page;
    }

    static constexpr std::size_t kReserveUpTo = std::size_t(8) << 20;

    void grow(std::size_t n) {
        if (n > SIZE_MAX / sizeof(T) / 2 - size_)
            throw std::bad_alloc();
        std::size_t want = std::max<std::size_t>({size_ + n, cap_ * 2, 256});
        std::size_t bytes = want * sizeof(T);
        if (bytes < kMapFrom) {
            void* p = std::realloc(data_, bytes);
            if (!p)
                throw std::bad_alloc();
            data_ = static_cast<T*>(p);
            cap_ = want;
            return;
        }
        // Whole items in whole pages.
        bytes = PageRound(bytes);
        void* p;
        if (mapped_) {
            p = mremap(data_, cap_ * sizeof(T), bytes, MREMAP_MAYMOVE);
        } else {
            p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p != MAP_FAILED && size_ != 0)
                std::memcpy(p, data_, size_ * sizeof(T));
        }
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        PreferHugePages(p, bytes);
        if (!mapped_)
            std::free(data_);
        data_ = static_cast<T*>(p);
        cap_ = bytes / sizeof(T);
        mapped_ = true;
    }

    void Release() noexcept {
        if (mapped_)
            munmap(data_, cap_ * sizeof(T));
        else
            std::free(data_);
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t cap_ = 0;
    bool mapped_ = false;
};

// =============================================================================
// Node model
// Node records, the store that owns them, and the objects handed out.
// =============================================================================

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
const std::string kNames[] = {"#document", "#text", "#comment", "#cdata-section"};
const std::string* const kFixedNames[] = {&kNames[0], &kNames[1], &kNames[2], &kNames[3]};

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

private:
    NodeId Child(int index) const;
};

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

const BlockHead& HeadOf(const void* object) noexcept {
    return *std::launder(reinterpret_cast<const BlockHead*>(
        reinterpret_cast<std::uintptr_t>(object) & ~std::uintptr_t(kBlockBytes - 1)));
}

// The node (or, for a list, its element) an object stands for.
NodeId IdOf(const void* object) noexcept {
    const BlockHead& head = HeadOf(object);
    const auto* first = reinterpret_cast<const char*>(&head) + kHeadBytes;
    const auto slot = std::size_t(static_cast<const char*>(object) - first) / kObjectBytes;
    return {head.first + std::uint32_t(slot), head.kind == Kind::LoneText};
}

// Room for the objects of one kind for `count` nodes, filled a block at a time.
// A large document reserves the room at once (untouched blocks take no memory);
// a small one takes its blocks from the heap, which costs no system call.
template <class T> class ObjectSpace {
public:
    explicit ObjectSpace(Kind kind) : kind_(kind) {}
    ObjectSpace(const ObjectSpace&) = delete;
    ObjectSpace& operator=(const ObjectSpace&) = delete;
    ~ObjectSpace() {
        if (base_) {
            munmap(base_, blocks_ * kBlockBytes);
            return;
        }
        for (std::size_t b = 0; b < blocks_; ++b)
            if (char* block = made_[b].load(std::memory_order_relaxed))
                ::operator delete(block, std::align_val_t(kBlockBytes));
    }

    static std::size_t BlocksFor(std::size_t count) { return (count + kPerBlock - 1) / kPerBlock; }

    // `made` has room for BlocksFor(count) entries, all null, and outlives this.
    void Reserve(std::size_t count, std::atomic<char*>* made) {
        count_ = count;
        blocks_ = BlocksFor(count);
        made_ = made;
        if (blocks_ < kReserveFrom)
            return;
        void* p = mmap(nullptr, blocks_ * kBlockBytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        base_ = static_cast<char*>(p);
        PreferHugePages(p, blocks_ * kBlockBytes);
    }

    const T& At(const Store* store, std::uint32_t index) const {
        const std::size_t b = index / kPerBlock;
        char* block = made_[b].load(std::memory_order_acquire);
        if (!block)
            block = Make(store, b);
        return *std::launder(
            reinterpret_cast<const T*>(block + kHeadBytes + index % kPerBlock * kObjectBytes));
    }

private:
    static constexpr std::size_t kReserveFrom = 64;

    char* Make(const Store* store, std::size_t b) const {
        std::lock_guard<std::mutex> lock(lock_);
        if (char* made = made_[b].load(std::memory_order_relaxed))
            return made;
        char* block =
            base_ ? base_ + b * kBlockBytes
                  : static_cast<char*>(::operator new(kBlockBytes, std::align_val_t(kBlockBytes)));
        new (block) BlockHead{store, std::uint32_t(b * kPerBlock), kind_};
        const std::size_t n = std::min(kPerBlock, count_ - b * kPerBlock);
        for (std::size_t k = 0; k < n; ++k)
            new (block + kHeadBytes + k * kObjectBytes) T();
        made_[b].store(block, std::memory_order_release);
        return block;
    }

    Kind kind_;
    char* base_ = nullptr;
    std::size_t count_ = 0;
    std::size_t blocks_ = 0;
    std::atomic<char*>* made_ = nullptr;
    mutable std::mutex lock_;
};

// Everything one loaded document owns. Record 0 is the document node.
class Store : public std::enable_shared_from_this<Store> {
public:
    Store() : byId_(std::begin(kFixedNames), std::end(kFixedNames)) {}
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    GrowBuffer<Record> records;
    GrowBuffer<char> text;
    std::vector<std::shared_ptr<const ApartText>> apart;
    std::vector<Attribute> attributes;
    std::vector<AttributeRun> attributeRuns;

    std::uint32_t Intern(std::string_view name) {
        if (auto it = nameIds_.find(name); it != nameIds_.end())
            return it->second;
        if (byId_.size() >= kMaxNames)
            throw std::length_error("too many names");
        const std::string& kept = names_.emplace_back(name);
        const auto id = std::uint32_t(byId_.size());
        byId_.push_back(&kept);
        nameIds_.emplace(std::string_view(kept), id);
        return id;
    }

    // Once the records are complete: room for the objects, none made yet.
    void Seal() {
        nameIds_ = {};
        const std::size_t n = records.size(), blocks = ObjectSpace<Node>::BlocksFor(n);
        made_ = std::make_unique<std::atomic<char*>[]>(3 * blocks);
        nodes_.Reserve(n, made_.get());
        loneTexts_.Reserve(n, made_.get() + blocks);
        lists_.Reserve(n, made_.get() + 2 * blocks);
    }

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
        // A single text child would have been kept as the element's lone text.
        throw EXMLDocError("Element does not contain a single text node");
    }

    // VarToView(Value(n)) to keep: an apart text is shared, any other copied.
    TextValue KeptText(NodeId n) const {
        const VariantView v = Value(n);
        if (!v)
            VarToView(v); // raises the null error
        const Record& r = At(n.index);
        if (r.head & kApart)
            return TextValue(apart[r.first], *v);
        return TextValue(*v);
    }

    const Node& Object(NodeId n) const {
        return (n.loneText ? loneTexts_ : nodes_).At(this, n.index);
    }
    // The child list of a node that is an element.
    const List& ListOf(NodeId n) const { return lists_.At(this, n.index); }

    // Null for a top-level node: the document node is never handed out.
    const Node* Parent(NodeId n) const {
        if (n.loneText)
            return &Object({n.index, false});
        const std::uint32_t parent = n.index == 0 ? 0 : Placed().parent[n.index];
        return parent == 0 ? nullptr : &Object({parent, false});
    }
    int IndexInParent(NodeId n) const {
        if (n.loneText || n.index == 0)
            return 0;
        return int(n.index - At(Placed().parent[n.index]).first);
    }

    int AttributeCount(NodeId n) const {
        if (attributeRuns.empty() || Type(n) != TNodeType::Element)
            return 0;
        const auto& runs = Runs();
        const auto it = runs.find(n.index);
        return it == runs.end() ? 0 : int(attributeRuns[it->second].count);
    }
    // 0 <= i < AttributeCount(n), or EXMLDocError.
    const Attribute& AttributeAt(NodeId n, int i) const {
        if (i < 0 || i >= AttributeCount(n))
            ThrowIndex(i);
        return attributes[attributeRuns[Runs().find(n.index)->second].first +
                          std::uint32_t(i)];
    }
    const std::string& AttributeName(NodeId n, int i) const {
        return *byId_[AttributeAt(n, i).name];
    }
    std::string_view AttributeValue(NodeId n, int i) const {
        const Attribute& a = AttributeAt(n, i);
        return {text.data() + a.first, a.length};
    }

private:
    // What only a view of the tree asks for, found in one pass on first demand so
    // that loading and the walk pay nothing for it: each record's parent, and
    // which element records own which attribute run.
    struct Places {
        std::vector<std::uint32_t> parent;
        std::unordered_map<std::uint32_t, std::size_t> attributeRun;
    };

    const Places& Placed() const {
        std::call_once(placedOnce_, [this] { Place(true); });
        return places_;
    }
    // Which attribute run each element owns, found without the table of
    // parents (4 bytes a node), which a reader of attributes may never need.
    const std::unordered_map<std::uint32_t, std::size_t>& Runs() const {
        std::call_once(runsOnce_, [this] { Place(false); });
        return places_.attributeRun;
    }

    // Visits the records in document order, the order in which the builder
    // counted the elements that own attribute runs: the parents, or the runs.
    void Place(bool parents) const {
        if (parents)
            places_.parent.assign(records.size(), 0);
        struct Frame {
            std::uint32_t index;
            std::uint32_t next;
        };
        std::vector<Frame> open{{0, 0}};
        std::size_t run = 0;
        std::uint32_t element = 0;
        while (!open.empty()) {
            Frame& top = open.back();
            const Record& r = At(top.index);
            if (r.head & kLoneText || top.next == r.length) {
                open.pop_back();
                continue;
            }
            const std::uint32_t parent = top.index, child = r.first + top.next++;
            if (parents)
                places_.parent[child] = parent;
            const Record& c = At(child);
            if (TNodeType(c.head & kTypeMask) != TNodeType::Element)
                continue;
            if (!parents && run < attributeRuns.size() && attributeRuns[run].element == element)
                places_.attributeRun.emplace(child, run++);
            ++element;
            if (!(c.head & kLoneText) && c.length != 0)
                open.push_back({child, 0});
        }
    }

    mutable std::once_flag placedOnce_;
    mutable std::once_flag runsOnce_;
    mutable Places places_;

    std::deque<std::string> names_;
    std::vector<const std::string*> byId_;
    std::unordered_map<std::string_view, std::uint32_t> nameIds_;
    std::unique_ptr<std::atomic<char*>[]> made_; // the block table of the three spaces
    ObjectSpace<Node> nodes_{Kind::Node};
    ObjectSpace<Node> loneTexts_{Kind::LoneText};
    ObjectSpace<List> lists_{Kind::List};
};

const Store& OwnerOf(const void* object) noexcept {
    return *HeadOf(object).store;
}

const std::string& Node::NodeName() const {
    return OwnerOf(this).Name(IdOf(this));
}

TNodeType Node::NodeType() const {
    return OwnerOf(this).Type(IdOf(this));
}

Variant Node::NodeValue() const {
    if (const VariantView v = OwnerOf(this).Value(IdOf(this)))
        return std::string(*v);
    return std::nullopt;
}

VariantView Node::NodeValueView() const {
    return OwnerOf(this).Value(IdOf(this));
}

const IXMLNode* Node::ParentNode() const {
    return OwnerOf(this).Parent(IdOf(this));
}

int Node::IndexInParent() const {
    return OwnerOf(this).IndexInParent(IdOf(this));
}

int Node::AttributeCount() const {
    return OwnerOf(this).AttributeCount(IdOf(this));
}

const std::string& Node::AttributeName(int i) const {
    return OwnerOf(this).AttributeName(IdOf(this), i);
}

std::string_view Node::AttributeValue(int i) const {
    return OwnerOf(this).AttributeValue(IdOf(this), i);
}

int List::Count() const {
    return OwnerOf(this).Count(IdOf(this));
}

NodeId List::Child(int index) const {
    const Store& store = OwnerOf(this);
    const NodeId self = IdOf(this);
    if (index < 0 || index >= store.Count(self))
        ThrowIndex(index);
    return store.Child(self, index);
}

IXMLNodePtr List::Get(int index) const {
    const Store& store = OwnerOf(this);
    const Node& child = store.Object(Child(index));
    return IXMLNodePtr(std::shared_ptr<const Store>(store.shared_from_this()), &child);
}

const IXMLNode& List::Item(int index) const {
    return OwnerOf(this).Object(Child(index));
}

const std::string& List::NameAt(int index) const {
    return OwnerOf(this).Name(Child(index));
}

VariantView List::ValueAt(int index) const {
    return OwnerOf(this).Value(Child(index));
}

TextValue List::KeptTextAt(int index) const {
    return OwnerOf(this).KeptText(Child(index));
}

class EmptyList final : public IXMLNodeList {
public:
    int Count() const override { return 0; }
    IXMLNodePtr Get(int index) const override { ThrowIndex(index); }
    const IXMLNode& Item(int index) const override { ThrowIndex(index); }
    const std::string& NameAt(int index) const override { ThrowIndex(index); }
    VariantView ValueAt(int index) const override { ThrowIndex(index); }
    TextValue KeptTextAt(int index) const override { ThrowIndex(index); }
};

const EmptyList kEmptyList;

// Nodes that are no elements share the one empty list.
const IXMLNodeList& Node::ChildNodes() const {
    const Store& store = OwnerOf(this);
    const NodeId self = IdOf(this);
    if (store.Type(self) != TNodeType::Element)
        return kEmptyList;
    return store.ListOf(self);
}

// =============================================================================
// SAX builder
// libxml2's SAX2 events of the document turned into the store.
// =============================================================================

bool IsBlank(const char* s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const char c = s[i];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return false;
    }
    return true;
}

const char* Str(const xmlChar* s) {
    return reinterpret_cast<const char*>(s);
}

// The first fatal error of a parse (or, lacking one, its first error). libxml2
// only reports a namespace error (undeclared prefix, xmlns:p="", misuse of xml or
// xmlns) and goes on; a namespace-aware parser refuses the document there, so
// the first one counts as fatal.
struct ErrorSink {
    bool haveFatal = false;
    bool haveAny = false;
    bool namespaceError = false;
    std::string message;
    int line = 0;

    static void OnError(void* data, xmlErrorPtr err) {
        auto* sink = static_cast<ErrorSink*>(data);
        if (!err || sink->haveFatal)
            return;
        const bool nsError = err->domain == XML_FROM_NAMESPACE && err->level >= XML_ERR_ERROR;
        sink->namespaceError = sink->namespaceError || nsError;
        const bool fatal = err->level == XML_ERR_FATAL || nsError;
        if (!fatal && (sink->haveAny || err->level < XML_ERR_ERROR))
            return;
        try {
            sink->message = err->message ? err->message : "";
        } catch (...) {
            sink->message.clear();
        }
        sink->line = err->line;
        sink->haveAny = true;
        sink->haveFatal = fatal;
    }
};

// Turns the SAX2 events of the document itself into the store. Events that
// libxml2 raises while it checks an entity's replacement text come from an inner
// parser context; they go to libxml2's own handlers, so entity content never
// reaches the model and each entity is parsed once.
//
// The records of an open element's children wait in `pending_`; when the element
// closes they move, side by side, to the end of the store's records, so every
// element's children end up next to each other. The document node's record is
// reserved first and filled last.
class Builder {
public:
    // `inputBytes`: the length of the document's bytes. A UTF-8 document never
    // holds more text than that, nor more nodes than a third of it (`&e;`), so
    // the room reserved for them is never copied while it fills; another
    // encoding may still need more, which grows as usual.
    Builder(xmlParserCtxtPtr ctxt, Store& store, const ErrorSink& errors, std::size_t inputBytes)
        : ctxt_(ctxt), s_(store), errors_(errors) {
        const std::size_t nodes = inputBytes / 3 + 2;
        s_.text.reserve(inputBytes);
        s_.records.reserve(nodes);
        pending_.reserve(nodes);
        const Record document{Head(TNodeType::Element, kDocumentId), 0, 0};
        s_.records.append(&document, 1);
    }

    static Builder* Of(void* ctx) {
        auto* c = static_cast<xmlParserCtxtPtr>(ctx);
        auto* b = c ? static_cast<Builder*>(c->_private) : nullptr;
        return b && b->ctxt_ == c ? b : nullptr;
    }

    // The depth is bounded by libxml2's parser itself (xmlParserMaxDepth), with its
    // own message, whether or not it builds its tree.
    // `namespaces` and `attributes` as libxml2's startElementNs hands them over.
    void StartElement(const xmlChar* localname, const xmlChar* prefix, int nbNamespaces,
                      const xmlChar** namespaces, int nbAttributes, int nbDefaulted,
                      const xmlChar** attributes) {
        FlushText();
        Add({Head(TNodeType::Element, ElementName(localname, prefix)), 0, 0});
        open_.push_back({pending_.size() - 1, pending_.size()});
        const std::uint32_t element = elements_++;
        if (nbNamespaces > 0 || nbAttributes > nbDefaulted)
            AddAttributes(element, localname, prefix, nbNamespaces, namespaces,
                          nbAttributes - nbDefaulted, attributes);
    }

    void EndElement() {
        FlushText();
        if (open_.empty())
            return;
        const Open o = open_.back();
        open_.pop_back();
        Close(pending_.data()[o.self], o.firstPending);
    }

    void Characters(const xmlChar* ch, int len) {
        if (len <= 0)
            return;
        const char* p = Str(ch);
        if (!inText_) {
            inText_ = true;
            textStart_ = s_.text.size();
            textHasInk_ = false;
        }
        if (!textHasInk_)
            textHasInk_ = !IsBlank(p, std::size_t(len));
        if (run_) {
            run_->append(p, std::size_t(len));
            return;
        }
        s_.text.append(p, std::size_t(len));
        // libxml2 hands a long text over in pieces: from kApartFrom on, the run
        // moves to a buffer of its own, so at most that much is ever copied.
        if (s_.text.size() - textStart_ >= kApartFrom) {
            run_ = std::make_shared<ApartText>();
            run_->append(s_.text.data() + textStart_, s_.text.size() - textStart_);
            s_.text.truncate(textStart_);
        }
    }

    void CData(const xmlChar* value, int len) {
        FlushText();
        AddLeaf(TNodeType::CData, kCDataId, Str(value), len > 0 ? std::size_t(len) : 0);
    }

    // Comments and processing instructions of the internal subset belong to the
    // document type declaration, which holds no children here.
    void Comment(const xmlChar* value) {
        if (ctxt_->inSubset)
            return;
        FlushText();
        AddLeaf(TNodeType::Comment, kCommentId, Str(value), value ? std::strlen(Str(value)) : 0);
    }

    void ProcessingInstruction(const xmlChar* target, const xmlChar* data) {
        if (ctxt_->inSubset)
            return;
        FlushText();
        AddLeaf(TNodeType::ProcessingInstruction, s_.Intern(target ? Str(target) : ""), Str(data),
                data ? std::strlen(Str(data)) : 0);
    }

    // libxml2 also reports an undeclared entity met inside an attribute value (or
    // an attribute default of the subset) as a reference; attributes add no nodes.
    void Reference(const xmlChar* name) {
        if (ctxt_->instate == XML_PARSER_ATTRIBUTE_VALUE || ctxt_->inSubset)
            return;
        FlushText();
        AddLeaf(TNodeType::EntityReference, s_.Intern(name ? Str(name) : ""), nullptr, 0);
    }

    void DocumentType(const xmlChar* name) {
        FlushText();
        AddLeaf(TNodeType::DocumentType, s_.Intern(name ? Str(name) : ""), nullptr, 0);
    }

    // Closes the document node once the parse has ended well.
    void Finish() {
        FlushText();
        while (!open_.empty())
            EndElement();
        Record document = s_.records.data()[0];
        Close(document, 0);
        s_.records.data()[0] = document;
        s_.text.shrink();
        s_.records.shrink();
        s_.Seal();
    }

    // A callback must not unwind through libxml2: remember the error, stop the parser.
    void Fail() noexcept {
        if (!failure_)
            failure_ = std::current_exception();
        xmlStopParser(ctxt_);
    }
    bool Failed() const noexcept { return bool(failure_); }
    // Past a namespace error the document is refused; parsing on is wasted.
    bool Refused() noexcept {
        if (!errors_.namespaceError)
            return false;
        xmlStopParser(ctxt_);
        return true;
    }
    std::exception_ptr Failure() const { return failure_; }

private:
    static constexpr int kNameCacheBits = 8;

    struct NameSlot {
        const xmlChar* localname = nullptr;
        const xmlChar* prefix = nullptr;
        std::uint32_t id = 0;
    };

    struct Open {
        std::size_t self; // the element's own record in pending_
        std::size_t firstPending;
    };

    // Element names come from the parser's dictionary, whose strings live as long
    // as the parse: while one lives, no other string can have its address, so the
    // pair of addresses identifies the name without hashing its text.
    std::uint32_t ElementName(const xmlChar* localname, const xmlChar* prefix) {
        const std::uint64_t key = (std::uint64_t(reinterpret_cast<std::uintptr_t>(localname)) ^
                                   std::uint64_t(reinterpret_cast<std::uintptr_t>(prefix)) << 1) *
                                  0x9E3779B97F4A7C15ull;
        NameSlot& slot = nameCache_[key >> (64 - kNameCacheBits)];
        if (slot.localname == localname && slot.prefix == prefix && slot.localname)
            return slot.id;
        std::uint32_t id;
        if (prefix) {
            scratch_.assign(Str(prefix));
            scratch_ += ':';
            scratch_ += Str(localname);
            id = s_.Intern(scratch_);
        } else {
            id = s_.Intern(Str(localname));
        }
        slot = {localname, prefix, id};
        return id;
    }

    // libxml2 hands namespace declarations over apart from the other attributes
    // (each kind in the order written, defaults from the DTD after them); the
    // start tag's own text, still in the parser's input, says how they interleave.
    // Out of line: most elements of a referral have no attributes.
    [[gnu::cold, gnu::noinline]] void AddAttributes(std::uint32_t element, const xmlChar* localname, const xmlChar* prefix,
                       int nbNamespaces, const xmlChar** namespaces, int nbWritten,
                       const xmlChar** attributes) {
        // Each entry: a namespace declaration's index (>= 0) or ~attribute index.
        plan_.clear();
        bool inOrder = WrittenNames(localname, prefix);
        int nextAttribute = 0;
        for (std::size_t w = 0; inOrder && w < written_.size(); ++w) {
            const std::string_view name = written_[w];
            if (name == "xmlns" || name.substr(0, 6) == "xmlns:") {
                const std::string_view declared = name.size() > 5 ? name.substr(6) : "";
                int k = 0;
                while (k < nbNamespaces &&
                       !(name.size() > 5 ? namespaces[2 * k] && Str(namespaces[2 * k]) == declared
                                         : !namespaces[2 * k]))
                    ++k;
                // libxml2 passes xmlns:xml on without a word: it may only bind the
                // prefix to the namespace it has anyway.
                if (k == nbNamespaces && declared != "xml")
                    inOrder = false;
                plan_.push_back(k);
            } else {
                inOrder = nextAttribute < nbWritten;
                plan_.push_back(~nextAttribute++);
            }
        }
        if (!inOrder || nextAttribute != nbWritten) {
            plan_.clear();
            for (int k = 0; k < nbNamespaces; ++k)
                plan_.push_back(k);
            for (int a = 0; a < nbWritten; ++a)
                plan_.push_back(~a);
        }
        const auto first = std::uint32_t(s_.attributes.size());
        for (std::size_t w = 0; w < plan_.size(); ++w) {
            const int k = plan_[w];
            if (k >= 0) {
                const bool known = k < nbNamespaces;
                const xmlChar* declared = known ? namespaces[2 * k] : BAD_CAST "xml";
                scratch_.assign(declared ? "xmlns:" : "xmlns");
                if (declared)
                    scratch_ += Str(declared);
                const char* uri = known ? Str(namespaces[2 * k + 1]) : Str(XML_XML_NAMESPACE);
                AddAttribute(s_.Intern(scratch_), uri, uri ? std::strlen(uri) : 0);
            } else {
                const xmlChar** a = attributes + 5 * ~k;
                AddAttribute(ElementName(a[0], a[1]), Str(a[3]), std::size_t(a[4] - a[3]));
            }
        }
        s_.attributeRuns.push_back(
            {element, first, std::uint32_t(s_.attributes.size() - first)});
    }

    // The attribute names of the start tag just read, as written and in order,
    // into `written_`; false when its text is not at hand as expected. The
    // parser stands at the tag's "/>" or ">", and it never drops input inside
    // a start tag; a "<" can only be the tag's own.
    bool WrittenNames(const xmlChar* localname, const xmlChar* prefix) {
        written_.clear();
        const xmlParserInputPtr in = ctxt_->input;
        if (!in || !in->base || !in->cur || in->cur < in->base)
            return false;
        const char* const base = Str(in->base);
        const char* open = Str(in->cur);
        while (open > base && open[-1] != '<')
            --open;
        if (open == base)
            return false;
        const std::string_view tag(open, std::size_t(Str(in->cur) - open));
        scratch_.clear();
        if (prefix) {
            scratch_ = Str(prefix);
            scratch_ += ':';
        }
        scratch_ += Str(localname);
        auto blank = [&](std::size_t i) {
            return i < tag.size() && (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '\r' ||
                                      tag[i] == '\n');
        };
        std::size_t i = scratch_.size();
        if (tag.substr(0, i) != scratch_ || (i < tag.size() && !blank(i)))
            return false;
        for (;;) {
            while (blank(i))
                ++i;
            if (i == tag.size())
                return true;
            const std::size_t start = i;
            while (i < tag.size() && !blank(i) && tag[i] != '=')
                ++i;
            written_.push_back(tag.substr(start, i - start));
            while (blank(i))
                ++i;
            if (i == tag.size() || tag[i] != '=')
                return false;
            ++i;
            while (blank(i))
                ++i;
            if (i == tag.size() || (tag[i] != '"' && tag[i] != '\''))
                return false;
            const std::size_t close = tag.find(tag[i], i + 1);
            if (close == std::string_view::npos)
                return false;
            i = close + 1;
        }
    }

    // Without entity replacement libxml2 hands an "&" of the value over as
    // "&#38;", so that it cannot be taken for the start of an entity reference.
    void AddAttribute(std::uint32_t name, const char* value, std::size_t len) {
        const std::size_t first = s_.text.size();
        const char* p = value;
        const char* const end = value + len;
        while (p != end) {
            const char* amp = static_cast<const char*>(std::memchr(p, '&', std::size_t(end - p)));
            if (!amp) {
                s_.text.append(p, std::size_t(end - p));
                break;
            }
            s_.text.append(p, std::size_t(amp - p));
            s_.text.push('&');
            p = amp + (end - amp >= 5 && std::memcmp(amp, "&#38;", 5) == 0 ? 5 : 1);
        }
        if (s_.text.size() > kMaxText)
            throw std::length_error("the document's text is longer than 4 GiB");
        s_.attributes.push_back({name, std::uint32_t(first), std::uint32_t(s_.text.size() - first)});
    }

    void Add(const Record& r) {
        if (s_.records.size() + pending_.size() >= kMaxNodes)
            throw std::length_error("too many nodes");
        pending_.push(r);
    }

    void AddLeaf(TNodeType type, std::uint32_t nameId, const char* value, std::size_t len) {
        if (len >= kApartFrom) {
            auto apart = std::make_shared<ApartText>();
            apart->append(value, len);
            AddApart(Head(type, nameId), std::move(apart));
            return;
        }
        const std::size_t first = s_.text.size();
        if (len > kMaxText - first)
            throw std::length_error("the document's text is longer than 4 GiB");
        s_.text.append(value, len);
        Add({Head(type, nameId), std::uint32_t(first), std::uint32_t(len)});
    }

    void FlushText() {
        if (!inText_)
            return;
        inText_ = false;
        if (!textHasInk_) {
            s_.text.truncate(textStart_);
            run_.reset();
            return;
        }
        if (run_) {
            AddApart(Head(TNodeType::Text, kTextId), std::move(run_));
            return;
        }
        // The text is already in the arena.
        if (s_.text.size() > kMaxText)
            throw std::length_error("the document's text is longer than 4 GiB");
        Add({Head(TNodeType::Text, kTextId), std::uint32_t(textStart_),
             std::uint32_t(s_.text.size() - textStart_)});
    }

    void AddApart(std::uint32_t head, std::shared_ptr<ApartText> apart) {
        if (apart->size() > kMaxText)
            throw std::length_error("the document's text is longer than 4 GiB");
        apart->shrink();
        const auto length = std::uint32_t(apart->size());
        s_.apart.push_back(std::move(apart));
        Add({head | kApart, std::uint32_t(s_.apart.size() - 1), length});
    }

    // Moves the children waiting from `firstPending` on to the store, next to each
    // other, and points `owner` at them.
    void Close(Record& owner, std::size_t firstPending) {
        const std::size_t count = pending_.size() - firstPending;
        const Record* children = pending_.data() + firstPending;
        if (count == 1 && (children->head & kTypeMask) == std::uint32_t(TNodeType::Text)) {
            owner.head |= kLoneText | (children->head & kApart);
            owner.first = children->first;
            owner.length = children->length;
        } else {
            owner.first = std::uint32_t(s_.records.size());
            owner.length = std::uint32_t(count);
            s_.records.append(children, count);
        }
        pending_.truncate(firstPending);
    }

    xmlParserCtxtPtr ctxt_;
    Store& s_;
    const ErrorSink& errors_;
    GrowBuffer<Record> pending_; // children of the open elements, innermost last
    std::vector<Open> open_;
    NameSlot nameCache_[1 << kNameCacheBits];
    std::string scratch_;
    bool inText_ = false;
    bool textHasInk_ = false;
    std::size_t textStart_ = 0;
    std::shared_ptr<ApartText> run_; // the open text run, once it is long
    std::uint32_t elements_ = 0;     // elements started so far
    std::vector<std::string_view> written_;
    std::vector<int> plan_;
    std::exception_ptr failure_;
};

// Runs `f` on the document's own builder, or `fallback` for an inner context.
template <class F, class G> void Dispatch(void* ctx, F&& f, G&& fallback) {
    Builder* b = Builder::Of(ctx);
    if (!b) {
        fallback();
        return;
    }
    if (b->Failed() || b->Refused())
        return;
    try {
        f(*b);
    } catch (...) {
        b->Fail();
    }
}

void OnStartElementNs(void* ctx, const xmlChar* localname, const xmlChar* prefix,
                      const xmlChar* uri, int nbNamespaces, const xmlChar** namespaces,
                      int nbAttributes, int nbDefaulted, const xmlChar** attributes) {
    Dispatch(
        ctx,
        [&](Builder& b) {
            b.StartElement(localname, prefix, nbNamespaces, namespaces, nbAttributes, nbDefaulted,
                           attributes);
        },
        [&] {
            xmlSAX2StartElementNs(ctx, localname, prefix, uri, nbNamespaces, namespaces,
                                  nbAttributes, nbDefaulted, attributes);
        });
}

void OnEndElementNs(void* ctx, const xmlChar* localname, const xmlChar* prefix,
                    const xmlChar* uri) {
    Dispatch(
        ctx, [&](Builder& b) { b.EndElement(); },
        [&] { xmlSAX2EndElementNs(ctx, localname, prefix, uri); });
}

void OnCharacters(void* ctx, const xmlChar* ch, int len) {
    Dispatch(
        ctx, [&](Builder& b) { b.Characters(ch, len); }, [&] { xmlSAX2Characters(ctx, ch, len); });
}

void OnCData(void* ctx, const xmlChar* value, int len) {
    Dispatch(
        ctx, [&](Builder& b) { b.CData(value, len); }, [&] { xmlSAX2CDataBlock(ctx, value, len); });
}

void OnComment(void* ctx, const xmlChar* value) {
    Dispatch(
        ctx, [&](Builder& b) { b.Comment(value); }, [&] { xmlSAX2Comment(ctx, value); });
}

void OnProcessingInstruction(void* ctx, const xmlChar* target, const xmlChar* data) {
    Dispatch(
        ctx, [&](Builder& b) { b.ProcessingInstruction(target, data); },
        [&] { xmlSAX2ProcessingInstruction(ctx, target, data); });
}

void OnReference(void* ctx, const xmlChar* name) {
    Dispatch(
        ctx, [&](Builder& b) { b.Reference(name); }, [&] { xmlSAX2Reference(ctx, name); });
}

void OnInternalSubset(void* ctx, const xmlChar* name, const xmlChar* externalId,
                      const xmlChar* systemId) {
    // libxml2 keeps the declarations it needs to recognise the entities.
    xmlSAX2InternalSubset(ctx, name, externalId, systemId);
    Dispatch(
        ctx, [&](Builder& b) { b.DocumentType(name); }, [] {});
}

// No external subset is ever read.
void OnExternalSubset(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}

xmlParserInputPtr OnResolveEntity(void*, const xmlChar*, const xmlChar*) {
    return nullptr;
}

// =============================================================================
// libxml2 set-up
// Parser context, handlers, error routing and input for one load.
// =============================================================================

xmlParserInputPtr DenyExternalEntity(const char*, const char*, xmlParserCtxtPtr) {
    return nullptr;
}

void InitLibxml() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        // Process-wide: nothing in this program may load an external resource.
        xmlSetExternalEntityLoader(DenyExternalEntity);
    });
}

const xmlSAXHandler& Handler() {
    static const xmlSAXHandler handler = [] {
        xmlSAXHandler h;
        std::memset(&h, 0, sizeof h);
        xmlSAXVersion(&h, 2);
        h.startElementNs = OnStartElementNs;
        h.endElementNs = OnEndElementNs;
        h.characters = OnCharacters;
        h.ignorableWhitespace = OnCharacters;
        h.cdataBlock = OnCData;
        h.comment = OnComment;
        h.processingInstruction = OnProcessingInstruction;
        h.reference = OnReference;
        h.internalSubset = OnInternalSubset;
        h.externalSubset = OnExternalSubset;
        h.resolveEntity = OnResolveEntity;
        h.serror = nullptr;
        return h;
    }();
    return handler;
}

void Silent(void*, const char*, ...) {}

// Routes libxml2's error reports of this thread to the sink while it lives, so
// nothing reaches stderr, and puts back whatever was installed before.
class QuietErrors {
public:
    explicit QuietErrors(ErrorSink& sink)
        : oldStructured_(xmlStructuredError), oldStructuredCtx_(xmlStructuredErrorContext),
          oldGeneric_(xmlGenericError), oldGenericCtx_(xmlGenericErrorContext) {
        xmlSetStructuredErrorFunc(&sink, ErrorSink::OnError);
        xmlSetGenericErrorFunc(nullptr, Silent);
    }
    ~QuietErrors() {
        xmlSetStructuredErrorFunc(oldStructuredCtx_, oldStructured_);
        xmlSetGenericErrorFunc(oldGenericCtx_, oldGeneric_);
    }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

private:
    xmlStructuredErrorFunc oldStructured_;
    void* oldStructuredCtx_;
    xmlGenericErrorFunc oldGeneric_;
    void* oldGenericCtx_;
};

// Feeds the parser from the caller's bytes without copying them whole.
struct Source {
    std::string_view bytes;
    std::size_t pos = 0;

    static int Read(void* ctx, char* buffer, int len) {
        auto* src = static_cast<Source*>(ctx);
        if (len <= 0)
            return 0;
        const std::size_t n = std::min(std::size_t(len), src->bytes.size() - src->pos);
        if (n == 0)
            return 0;
        std::memcpy(buffer, src->bytes.data() + src->pos, n);
        src->pos += n;
        return int(n);
    }
};

std::string LoadErrorMessage(const ErrorSink& sink, std::string_view bytes, const char* encoding) {
    return ::ParseErrorMessage(bytes, sink.line, encoding,
                               sink.haveAny ? std::string_view(sink.message) : "Unknown error");
}

struct CtxtFree {
    void operator()(xmlParserCtxtPtr c) const noexcept {
        if (c->myDoc)
            xmlFreeDoc(c->myDoc);
        c->myDoc = nullptr;
        xmlFreeParserCtxt(c);
    }
};

} // namespace

// =============================================================================
// TXMLDocument
// =============================================================================

struct TXMLDocument::Impl {
    std::shared_ptr<Store> doc;
};

TXMLDocument::TXMLDocument() : impl_(std::make_unique<Impl>()) {}
TXMLDocument::~TXMLDocument() = default;

bool TXMLDocument::Active() const noexcept {
    return bool(impl_->doc);
}

bool TXMLDocument::IsEmptyDoc() const noexcept {
    return !impl_->doc || impl_->doc->Count({0, false}) == 0;
}

const IXMLNodeList& TXMLDocument::ChildNodes() const {
    if (!impl_->doc)
        return kEmptyList;
    return impl_->doc->ListOf({0, false});
}

void TXMLDocument::LoadFromXML(std::string_view bytes) {
    impl_->doc.reset();
    bytes = UpToFirstNul(bytes);

    InitLibxml();
    ErrorSink sink;
    QuietErrors quiet(sink);

    auto store = std::make_shared<Store>();
    Source source{bytes};
    xmlSAXHandler sax = Handler();
    std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(xmlCreateIOParserCtxt(
        &sax, nullptr, Source::Read, nullptr, &source, XML_CHAR_ENCODING_NONE));
    if (!ctxt)
        throw Exception("Microsoft MSXML is not installed");
    xmlCtxtUseOptions(ctxt.get(), XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);

    Builder builder(ctxt.get(), *store, sink, bytes.size());
    ctxt->_private = &builder;
    xmlParseDocument(ctxt.get());
    ctxt->_private = nullptr;

    if (builder.Failed())
        std::rethrow_exception(builder.Failure());
    if (!ctxt->wellFormed || !ctxt->nsWellFormed || sink.namespaceError) {
        const char* encoding = nullptr;
        if (ctxt->input && ctxt->input->buf && ctxt->input->buf->encoder)
            encoding = ctxt->input->buf->encoder->name;
        throw EDOMParseError(LoadErrorMessage(sink, bytes, encoding));
    }
    builder.Finish();
    impl_->doc = std::move(store);
}
