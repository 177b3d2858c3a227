// SPDX-License-Identifier: Apache-2.0
#include "link/xml_node_store.h"

#include <sys/mman.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "link/exception.h"

namespace xml_impl {

// Turns a store's flat records into the node tree its callers walk. Intern collects the names
// while the records are being filled, and Seal, called once they are complete, lays out the tables
// for the objects. After that, a Node or List finds its store and record from its own address and
// passes each question to the Store. Objects, parents and attribute runs are built on first demand
// inside const methods, so even reading changes shared state.
void ThrowIndex(int index) {
    throw EXMLDocError("List index out of bounds (" + std::to_string(index) + ")");
}

namespace {

// The order must match kDocumentId to kCDataId, since Name looks a node's name up by that id: a
// lone text uses kTextId, 1, and so gets "#text".
const std::string kNames[] = {"#document", "#text", "#comment", "#cdata-section"};
const std::string* const kFixedNames[] = {&kNames[0], &kNames[1], &kNames[2], &kNames[3]};

// Holds no state and lives as long as the program, so any document can hand out the one instance.
// ThrowIndex never returns, so the bodies that only call it need no return value.
class NoChildren final : public IXMLNodeList {
public:
    int Count() const override { return 0; }
    IXMLNodePtr Get(int index) const override { ThrowIndex(index); }
    const IXMLNode& Item(int index) const override { ThrowIndex(index); }
    const std::string& NameAt(int index) const override { ThrowIndex(index); }
    VariantView ValueAt(int index) const override { ThrowIndex(index); }
    TextValue KeptTextAt(int index) const override { ThrowIndex(index); }
    const IXMLNodeList& ChildNodesAt(int index) const override { ThrowIndex(index); }
    int Glance(int from, TChildGlance*, int) const override {
        // With a count of 0, the one valid start is 0, which is also the end of the walk.
        if (from != 0)
            ThrowIndex(from);
        return 0;
    }
};

const NoChildren kNoChildren;

template <class T> void MakeObjects(char* slots, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k)
        new (slots + k * kObjectBytes) T();
}

// From this many blocks on, the room is reserved at once.
constexpr std::size_t kReserveFrom = 64;

} // namespace

const IXMLNodeList& EmptyList() noexcept {
    return kNoChildren;
}

// -- ObjectSpace ---------------------------------------------------------------

ObjectSpace::~ObjectSpace() {
    if (base_) {
        munmap(base_, blocks_ * kBlockBytes);
        return;
    }
    // Blocks never asked for are still null and are skipped. The objects inside get no destructor
    // call, as they hold no data. This reads the table that the Store owns, so `made_` must stay
    // declared before the three spaces there.
    for (std::size_t b = 0; b < blocks_; ++b)
        if (char* block = made_[b])
            ::operator delete(block, std::align_val_t(kBlockBytes));
}

// Sets the fields before it tries the mapping: if that fails, the destructor finds no base and
// only null entries, and frees nothing. A block has 510 slots, so 32,130 nodes fit in 63 heap
// blocks and one more node switches to the mapping.
void ObjectSpace::Reserve(std::size_t count, char** made) {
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
}

// Block b starts at node b * 510. With 600 nodes, block 1 has `first` 510 and builds 90 objects.
// The block must lie on a kBlockBytes boundary, because HeadOf finds the head by clearing the low
// bits of an object's address.
char* ObjectSpace::Make(const Store* store, std::size_t b) const {
    char* block =
        base_ ? base_ + b * kBlockBytes
              : static_cast<char*>(::operator new(kBlockBytes, std::align_val_t(kBlockBytes)));
    new (block) BlockHead{store, std::uint32_t(b * kPerBlock), kind_};
    make_(block + kHeadBytes, std::min(kPerBlock, count_ - b * kPerBlock));
    made_[b] = block;
    return block;
}

// -- PositionTable -------------------------------------------------------------

Position PositionTable::At(std::uint32_t i) const noexcept {
    if (i >= count_)
        return {0, 0};
    // Record 130 uses anchor 2, which holds record 128, and then reads two steps.
    const Anchor& anchor = anchors_[i / kStride];
    Position p = anchor.position;
    const std::uint8_t* step = steps_.data() + anchor.steps;
    for (std::uint32_t k = i % kStride; k > 0; --k)
        step = ReadPositionStep(step, p);
    return p;
}

// -- Store ---------------------------------------------------------------------

Store::Store()
    : byId_(std::begin(kFixedNames), std::end(kFixedNames)), nodes_(Kind::Node, MakeObjects<Node>),
      loneTexts_(Kind::LoneText, MakeObjects<Node>), lists_(Kind::List, MakeObjects<List>) {}

Store::~Store() = default;

// Ids count on from the fixed names, so the first new name gets 4. The id shares a 32-bit head
// with 5 flag and type bits, hence the limit of 2^27 names.
std::uint32_t Store::Intern(std::string_view name) {
    if (auto it = nameIds_.find(name); it != nameIds_.end())
        return it->second;
    if (byId_.size() >= kMaxNames)
        throw std::length_error("too many names");
    // A deque never moves its strings when it grows at the end, so the pointer in `byId_` and the
    // view used as the map's key both stay good.
    const std::string& kept = names_.emplace_back(name);
    const auto id = std::uint32_t(byId_.size());
    byId_.push_back(&kept);
    nameIds_.emplace(std::string_view(kept), id);
    return id;
}

// Drops the name map, which only Intern reads; look-ups by id go on through `byId_`. The three
// spaces share one zeroed table: 600 nodes need 2 blocks per kind, so the slices start at entries
// 0, 2 and 4.
void Store::Seal() {
    nameIds_ = {};
    const std::size_t n = records.size(), blocks = ObjectSpace::BlocksFor(n);
    made_ = std::make_unique<char*[]>(3 * blocks);
    nodes_.Reserve(n, made_.get());
    loneTexts_.Reserve(n, made_.get() + blocks);
    lists_.Reserve(n, made_.get() + 2 * blocks);
}

void Store::ThrowNotSingleText() {
    throw EXMLDocError("Element does not contain a single text node");
}

TextValue Store::KeptText(NodeId n) const {
    const VariantView v = Value(n);
    if (!v)
        VarToView(v); // raises the null error
    // Value has already thrown for an element with child records, so `first` is a text offset or a
    // buffer index here, not a child's index. A lone text reads its element's record, where its
    // text is kept.
    const Record& r = At(n.index);
    if (r.head & kApart)
        return TextValue(apart[r.first], *v);
    return TextValue(*v);
}

const Node* Store::Parent(NodeId n) const {
    if (n.loneText)
        return &Object({n.index, false});
    // Parent 0 is the document node, which is reported as null.
    const std::uint32_t parent = n.index == 0 ? 0 : ParentTable()[n.index];
    return parent == 0 ? nullptr : &Object({parent, false});
}

int Store::IndexInParent(NodeId n) const {
    if (n.loneText || n.index == 0)
        return 0;
    // Siblings are adjacent records: if the parent's `first` is 10, record 12 is child 2.
    return int(n.index - At(ParentTable()[n.index]).first);
}

int Store::AttributeCount(NodeId n) const {
    // A lone text has the same index as its element, so without the type check it would report the
    // element's attributes. The empty check saves building the run table for a document without
    // attributes.
    if (attributeRuns.empty() || Type(n) != TNodeType::Element)
        return 0;
    const Runs& runs = RunTable();
    const auto it = runs.find(n.index);
    return it == runs.end() ? 0 : int(attributeRuns[it->second].count);
}

const Attribute& Store::AttributeAt(NodeId n, int i) const {
    if (i < 0 || i >= AttributeCount(n))
        ThrowIndex(i);
    // The range check above has proved that the element has a run, so the find cannot miss.
    return attributes[attributeRuns[RunTable().find(n.index)->second].first + std::uint32_t(i)];
}

const std::string& Store::AttributeName(NodeId n, int i) const {
    return *byId_[AttributeAt(n, i).name];
}

std::string_view Store::AttributeValue(NodeId n, int i) const {
    const Attribute& a = AttributeAt(n, i);
    return {text.data() + a.first, a.length};
}

TSourcePosition Store::PositionOf(NodeId n) const {
    if (n.loneText || n.index == 0 || Type(n) != TNodeType::Element)
        return {};
    const Position p = positions.At(n.index);
    if (p.line == 0 || p.line > INT_MAX || p.column > INT_MAX)
        return {};
    return {int(p.line), int(p.column)};
}

const Store::Parents& Store::ParentTable() const {
    if (!parents_) {
        // Filled in a local first, so an exception on the way leaves no half-built table behind
        // for the next call.
        auto parents = std::make_unique<Parents>(records.size(), 0);
        Place(parents.get(), nullptr);
        parents_ = std::move(parents);
    }
    return *parents_;
}

const Store::Runs& Store::RunTable() const {
    if (!runs_) {
        auto runs = std::make_unique<Runs>();
        Place(nullptr, runs.get());
        runs_ = std::move(runs);
    }
    return *runs_;
}

// Walks depth first with its own stack, so deep nesting cannot exhaust the call stack. Record
// order won't do, since siblings lie together ahead of their descendants.
void Store::Place(Parents* parents, Runs* runs) const {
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
        // With kLoneText set, `length` counts text and not children, so it must not be used as a
        // child count.
        if (r.head & kLoneText || top.next == r.length) {
            open.pop_back();
            continue;
        }
        const std::uint32_t parent = top.index, child = r.first + top.next++;
        if (parents)
            (*parents)[child] = parent;
        const Record& c = At(child);
        if (TNodeType(c.head & kTypeMask) != TNodeType::Element)
            continue;
        // Runs are in element order, so one cursor is enough: with runs for elements 0 and 2, it
        // waits at the second run while element 1 goes by.
        if (runs && run < attributeRuns.size() && attributeRuns[run].element == element)
            runs->emplace(child, run++);
        // Counted before the walk descends, which numbers elements by their start tags.
        ++element;
        // `top` is dangling once this push makes the vector grow, so nothing may use it
        // afterwards.
        if (!(c.head & kLoneText) && c.length != 0)
            open.push_back({child, 0});
    }
}

// -- The objects handed out ----------------------------------------------------

static inline const Store& OwnerOf(const void* object) noexcept {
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

TSourcePosition Node::Position() const {
    return OwnerOf(this).PositionOf(IdOf(this));
}

int List::Count() const {
    return OwnerOf(this).Count(IdOf(this));
}

// Does the bounds check for the single-child readers, as Store::Child does none.
inline NodeId List::Child(int index) const {
    const Store& store = OwnerOf(this);
    const NodeId self = IdOf(this);
    if (index < 0 || index >= store.Count(self))
        ThrowIndex(index);
    return store.Child(self, index);
}

IXMLNodePtr List::Get(int index) const {
    const Store& store = OwnerOf(this);
    const Node& child = store.Object(Child(index));
    // The pointer addresses the child but shares the store's count, so no separate control block
    // is allocated. The store must itself be held by a shared_ptr, or shared_from_this throws.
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

int List::Glance(int from, TChildGlance* out, int max) const {
    const Store& store = OwnerOf(this);
    const NodeId self = IdOf(this);
    const int count = store.Count(self);
    if (from < 0 || from > count)
        ThrowIndex(from);
    // From child 5 of 7 with `max` 4, n is 2. A negative `max` makes n negative: the loop is
    // skipped and the result is raised to 0.
    const int n = std::min(max, count - from);
    for (int k = 0; k < n; ++k) {
        const NodeId child = store.Child(self, from + k);
        out[k] = {&store.Name(child), store.ValueKind(child)};
    }
    return std::max(n, 0);
}

const IXMLNodeList& List::ChildNodesAt(int index) const {
    const Store& store = OwnerOf(this);
    const NodeId child = Child(index);
    if (store.Type(child) != TNodeType::Element)
        return EmptyList();
    return store.ListOf(child);
}

// Nodes that are no elements share the one empty list.
const IXMLNodeList& Node::ChildNodes() const {
    const Store& store = OwnerOf(this);
    const NodeId self = IdOf(this);
    if (store.Type(self) != TNodeType::Element)
        return EmptyList();
    return store.ListOf(self);
}

} // namespace xml_impl
