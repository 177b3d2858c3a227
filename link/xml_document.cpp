// The node model is built straight from libxml2's SAX2 events; libxml2's own tree
// is never built for the document (only its doctype and entity declarations,
// which the parser itself needs). Nodes live in an arena owned by one shared
// block, and every node handed out shares ownership of that block.
#include "link/xml_document.h"

#include <libxml/SAX2.h>
#include <libxml/dict.h>
#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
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

namespace {

const std::string kTextName = "#text";
const std::string kCommentName = "#comment";
const std::string kCDataName = "#cdata-section";
const std::string kDocumentName = "#document";

[[noreturn]] void ThrowIndex(int index) {
    throw EXMLDocError("List index out of bounds (" + std::to_string(index) + ")");
}

// =============================================================================
// Arena
// Growable storage for the child index and the text of one document.
// =============================================================================

// Growable array of trivially copyable items on realloc, so large blocks move
// by remapping pages instead of holding the old and the new copy at once.
template <class T> class GrowBuffer {
public:
    GrowBuffer() = default;
    GrowBuffer(const GrowBuffer&) = delete;
    GrowBuffer& operator=(const GrowBuffer&) = delete;
    ~GrowBuffer() { std::free(data_); }

    std::size_t size() const noexcept { return size_; }
    const T* data() const noexcept { return data_; }
    void append(const T* items, std::size_t n) {
        if (n == 0)
            return; // memcpy from a null buffer is undefined even for 0 bytes
        if (n > cap_ - size_)
            grow(n);
        std::memcpy(data_ + size_, items, n * sizeof(T));
        size_ += n;
    }
    void push_back(T item) { append(&item, 1); }
    void truncate(std::size_t n) noexcept { size_ = std::min(size_, n); }
    // Returns unused capacity to the allocator once building is done.
    void shrink() noexcept {
        if (size_ == 0 || size_ == cap_)
            return;
        if (void* p = std::realloc(data_, size_ * sizeof(T))) {
            data_ = static_cast<T*>(p);
            cap_ = size_;
        }
    }

private:
    void grow(std::size_t n) {
        if (n > SIZE_MAX / sizeof(T) - size_)
            throw std::bad_alloc();
        std::size_t want = std::max<std::size_t>({size_ + n, cap_ + cap_ / 2, 256});
        if (want > SIZE_MAX / sizeof(T))
            want = size_ + n;
        void* p = std::realloc(data_, want * sizeof(T));
        if (!p)
            throw std::bad_alloc();
        data_ = static_cast<T*>(p);
        cap_ = want;
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t cap_ = 0;
};

// =============================================================================
// Node model
// The nodes handed out, their lists and values, and the store that owns them.
// =============================================================================

struct Store;

// One node of the model. An element's children are a range of the store's child
// index array; every other node's text is a range of the store's text arena.
class Node final : public IXMLNode, public IXMLNodeList {
public:
    Node(const Store* store, TNodeType type, const std::string* name, std::size_t first,
         std::size_t length)
        : store_(store), name_(name), first_(first), length_(std::uint32_t(length)), type_(type) {
        if (length > kMaxLength)
            throw std::length_error("a text of the document is longer than 2 GiB");
    }

    const std::string& NodeName() const override { return *name_; }
    TNodeType NodeType() const override { return type_; }
    const IXMLNodeList& ChildNodes() const override { return *this; }
    Variant NodeValue() const override;

    int Count() const override { return type_ == TNodeType::Element ? int(length_) : 0; }
    IXMLNodePtr Get(int index) const override;

    const Node& Child(std::size_t i) const;
    std::string_view Text() const;
    void SetChildren(std::size_t first, std::size_t count) noexcept {
        first_ = first;
        length_ = std::uint32_t(count);
    }

private:
    const Store* store_;
    const std::string* name_;
    std::size_t first_;
    // A child count or a text length; int-sized, as Count() is.
    static constexpr std::size_t kMaxLength = INT32_MAX;
    std::uint32_t length_;
    TNodeType type_;
};

// Nodes in fixed-size blocks: addresses never move, and no block is ever copied.
class NodeArena {
public:
    NodeArena() = default;
    NodeArena(const NodeArena&) = delete;
    NodeArena& operator=(const NodeArena&) = delete;
    ~NodeArena() {
        for (std::size_t i = 0; i < count_; ++i)
            (*this)[i].~Node();
    }

    std::size_t size() const noexcept { return count_; }
    std::size_t Add(const Node& node) {
        if (count_ == std::size_t{INT32_MAX})
            throw std::length_error("too many nodes");
        if (count_ == blocks_.size() * kBlock)
            blocks_.push_back(std::make_unique_for_overwrite<Slot[]>(kBlock));
        new (&blocks_[count_ / kBlock][count_ % kBlock]) Node(node);
        return count_++;
    }
    Node& operator[](std::size_t i) noexcept {
        return *std::launder(reinterpret_cast<Node*>(&blocks_[i / kBlock][i % kBlock]));
    }
    const Node& operator[](std::size_t i) const noexcept {
        return *std::launder(reinterpret_cast<const Node*>(&blocks_[i / kBlock][i % kBlock]));
    }

private:
    static constexpr std::size_t kBlock = 512;
    struct Slot {
        alignas(Node) unsigned char bytes[sizeof(Node)];
    };
    std::vector<std::unique_ptr<Slot[]>> blocks_;
    std::size_t count_ = 0;
};

// Everything one loaded document owns. Node 0 is the document node.
struct Store : std::enable_shared_from_this<Store> {
    NodeArena nodes;
    GrowBuffer<std::uint32_t> children;
    GrowBuffer<char> text;
    std::deque<std::string> names;

    const Node& Root() const { return nodes[0]; }
};

const Node& Node::Child(std::size_t i) const {
    return store_->nodes[store_->children.data()[first_ + i]];
}

std::string_view Node::Text() const {
    if (type_ == TNodeType::Element || length_ == 0)
        return {};
    return {store_->text.data() + first_, length_};
}

IXMLNodePtr Node::Get(int index) const {
    if (index < 0 || index >= Count())
        ThrowIndex(index);
    return IXMLNodePtr(store_->shared_from_this(), &Child(std::size_t(index)));
}

Variant Node::NodeValue() const {
    if (type_ != TNodeType::Element) {
        const std::string_view t = Text();
        if (t.empty())
            return std::nullopt;
        return std::string(t);
    }
    if (length_ == 0)
        return std::nullopt;
    if (length_ == 1) {
        const Node& only = Child(0);
        if (only.type_ == TNodeType::Text) {
            const std::string_view t = only.Text();
            if (t.empty())
                return std::nullopt;
            return std::string(t);
        }
    }
    throw EXMLDocError("Element does not contain a single text node");
}

class EmptyList final : public IXMLNodeList {
public:
    int Count() const override { return 0; }
    IXMLNodePtr Get(int index) const override { ThrowIndex(index); }
};

const EmptyList kEmptyList;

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
class Builder {
public:
    Builder(xmlParserCtxtPtr ctxt, Store& store, const ErrorSink& errors)
        : ctxt_(ctxt), s_(store), errors_(errors) {
        s_.nodes.Add(Node(&s_, TNodeType::Element, &kDocumentName, 0, 0));
    }

    static Builder* Of(void* ctx) {
        auto* c = static_cast<xmlParserCtxtPtr>(ctx);
        auto* b = c ? static_cast<Builder*>(c->_private) : nullptr;
        return b && b->ctxt_ == c ? b : nullptr;
    }

    // The depth is bounded by libxml2's parser itself (xmlParserMaxDepth), with its
    // own message, whether or not it builds its tree.
    void StartElement(const xmlChar* localname, const xmlChar* prefix) {
        FlushText();
        const std::size_t id =
            s_.nodes.Add(Node(&s_, TNodeType::Element, ElementName(localname, prefix), 0, 0));
        pending_.push_back(std::uint32_t(id));
        open_.push_back({id, pending_.size()});
    }

    void EndElement() {
        FlushText();
        if (open_.empty())
            return;
        Close(open_.back());
        open_.pop_back();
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
        s_.text.append(p, std::size_t(len));
    }

    void CData(const xmlChar* value, int len) {
        FlushText();
        AddLeaf(TNodeType::CData, &kCDataName, Str(value), len > 0 ? std::size_t(len) : 0);
    }

    // Comments and processing instructions of the internal subset belong to the
    // document type declaration, which holds no children here.
    void Comment(const xmlChar* value) {
        if (ctxt_->inSubset)
            return;
        FlushText();
        AddLeaf(TNodeType::Comment, &kCommentName, Str(value), value ? std::strlen(Str(value)) : 0);
    }

    void ProcessingInstruction(const xmlChar* target, const xmlChar* data) {
        if (ctxt_->inSubset)
            return;
        FlushText();
        AddLeaf(TNodeType::ProcessingInstruction, Intern(target ? Str(target) : ""), Str(data),
                data ? std::strlen(Str(data)) : 0);
    }

    // libxml2 also reports an undeclared entity met inside an attribute value (or
    // an attribute default of the subset) as a reference; attributes add no nodes.
    void Reference(const xmlChar* name) {
        if (ctxt_->instate == XML_PARSER_ATTRIBUTE_VALUE || ctxt_->inSubset)
            return;
        FlushText();
        AddLeaf(TNodeType::EntityReference, Intern(name ? Str(name) : ""), nullptr, 0);
    }

    void DocumentType(const xmlChar* name) {
        FlushText();
        AddLeaf(TNodeType::DocumentType, Intern(name ? Str(name) : ""), nullptr, 0);
    }

    // Closes the document node once the parse has ended well.
    void Finish() {
        FlushText();
        while (!open_.empty()) {
            Close(open_.back());
            open_.pop_back();
        }
        Close({0, 0});
        s_.text.shrink();
        s_.children.shrink();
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
    std::exception_ptr Failure() const noexcept { return failure_; }

private:
    static constexpr int kNameCacheBits = 8;

    struct NameSlot {
        const xmlChar* localname = nullptr;
        const xmlChar* prefix = nullptr;
        const std::string* name = nullptr;
    };

    struct Open {
        std::size_t node;
        std::size_t firstPending;
    };

    // Element names come from the parser's dictionary, whose strings live as long
    // as the parse: while one lives, no other string can have its address, so the
    // pair of addresses identifies the name without hashing its text.
    const std::string* ElementName(const xmlChar* localname, const xmlChar* prefix) {
        const std::uint64_t key = (std::uint64_t(reinterpret_cast<std::uintptr_t>(localname)) ^
                                   std::uint64_t(reinterpret_cast<std::uintptr_t>(prefix)) << 1) *
                                  0x9E3779B97F4A7C15ull;
        NameSlot& slot = nameCache_[key >> (64 - kNameCacheBits)];
        if (slot.localname == localname && slot.prefix == prefix && slot.name)
            return slot.name;
        const std::string* name;
        if (prefix) {
            scratch_.assign(Str(prefix)).append(1, ':').append(Str(localname));
            name = Intern(scratch_);
        } else {
            name = Intern(Str(localname));
        }
        if (ctxt_->dict && xmlDictOwns(ctxt_->dict, localname) == 1 &&
            (!prefix || xmlDictOwns(ctxt_->dict, prefix) == 1))
            slot = {localname, prefix, name};
        return name;
    }

    const std::string* Intern(std::string_view name) {
        if (auto it = names_.find(name); it != names_.end())
            return it->second;
        const std::string& kept = s_.names.emplace_back(name);
        names_.emplace(std::string_view(kept), &kept);
        return &kept;
    }

    void AddLeaf(TNodeType type, const std::string* name, const char* value, std::size_t len) {
        const std::size_t first = s_.text.size();
        if (len)
            s_.text.append(value, len);
        pending_.push_back(std::uint32_t(s_.nodes.Add(Node(&s_, type, name, first, len))));
    }

    void FlushText() {
        if (!inText_)
            return;
        inText_ = false;
        if (!textHasInk_) {
            s_.text.truncate(textStart_);
            return;
        }
        // The text is already in the arena.
        pending_.push_back(std::uint32_t(s_.nodes.Add(
            Node(&s_, TNodeType::Text, &kTextName, textStart_, s_.text.size() - textStart_))));
    }

    void Close(const Open& o) {
        const std::size_t count = pending_.size() - o.firstPending;
        const std::size_t first = s_.children.size();
        s_.children.append(pending_.data() + o.firstPending, count);
        s_.nodes[o.node].SetChildren(first, count);
        pending_.resize(o.firstPending);
    }

    xmlParserCtxtPtr ctxt_;
    Store& s_;
    const ErrorSink& errors_;
    std::vector<std::uint32_t> pending_; // children of the open elements, innermost last
    std::vector<Open> open_;
    std::unordered_map<std::string_view, const std::string*> names_;
    NameSlot nameCache_[1 << kNameCacheBits];
    std::string scratch_;
    bool inText_ = false;
    bool textHasInk_ = false;
    std::size_t textStart_ = 0;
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
        ctx, [&](Builder& b) { b.StartElement(localname, prefix); },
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
    return !impl_->doc || impl_->doc->Root().Count() == 0;
}

const IXMLNodeList& TXMLDocument::ChildNodes() const {
    if (!impl_->doc)
        return kEmptyList;
    return impl_->doc->Root();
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

    Builder builder(ctxt.get(), *store, sink);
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
