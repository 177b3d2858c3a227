// SPDX-License-Identifier: Apache-2.0
#include "link/xml_sax_builder.h"

#include <libxml/SAX2.h>
#include <libxml/parserInternals.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "link/xml_blank.h"

namespace xml_impl {

namespace {

const char* Str(const xmlChar* s) {
    return reinterpret_cast<const char*>(s);
}

// memcmp(a, b, n) == 0 for the short texts of fields, in words and without a
// call: the loads overlap rather than step byte by byte.
inline bool SameBytes(const char* a, const char* b, std::size_t n) noexcept {
    auto word = [](const char* p) {
        std::uint64_t w;
        std::memcpy(&w, p, sizeof w);
        return w;
    };
    auto half = [](const char* p) {
        std::uint32_t w;
        std::memcpy(&w, p, sizeof w);
        return w;
    };
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8)
            if (word(a + i) != word(b + i))
                return false;
        return word(a + n - 8) == word(b + n - 8);
    }
    if (n >= 4)
        return half(a) == half(b) && half(a + n - 4) == half(b + n - 4);
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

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
        pendingAt_.reserve(nodes);
        const Record document{Head(TNodeType::Element, kDocumentId), 0, 0};
        s_.records.append(&document, 1);
        s_.positions.Append(kDocumentSpot);
    }

    // The children's waiting room is gone with the parse: its pages go back
    // at once, not to the next load, so the walk after it finds them free.
    ~Builder() { pending_.release(); }
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;

    static Builder* Of(void* ctx) {
        auto* c = static_cast<xmlParserCtxtPtr>(ctx);
        auto* b = c ? static_cast<Builder*>(c->_private) : nullptr;
        return b && b->ctxt_ == c ? b : nullptr;
    }

    // The depth is bounded by libxml2's parser itself (xmlParserMaxDepth), with its
    // own message, whether or not it builds its tree.
    void StartElement(const xmlChar* localname, const xmlChar* prefix) {
        FlushText();
        const NameSlot& name = ElementSlot(localname, prefix);
        const Position at = TagStart(name);
        Add({Head(TNodeType::Element, name.id), 0, 0}, at);
        open_.push_back({pending_.size() - 1, pending_.size()});
        ++elements_;
    }

    // The attributes of the element just started, `namespaces` and `attributes`
    // as libxml2's startElementNs hands them over: namespace declarations apart
    // from the other attributes (each kind in the order written, defaults from
    // the DTD after them); the start tag's own text, still in the parser's
    // input, says how they interleave. Out of line: most elements of a
    // referral have no attributes.
    [[gnu::cold, gnu::noinline]] void AddAttributes(const xmlChar* localname, const xmlChar* prefix,
                                                    int nbNamespaces, const xmlChar** namespaces,
                                                    int nbWritten, const xmlChar** attributes) {
        const std::uint32_t element = elements_ - 1;
        // Each entry: a namespace declaration's index (>= 0) or ~attribute index.
        plan_.clear();
        bool inOrder = WrittenNames(localname, prefix);
        int nextAttribute = 0;
        int nextNamespace = 0;
        for (std::size_t w = 0; inOrder && w < written_.size(); ++w) {
            const std::string_view name = written_[w];
            if (name == "xmlns" || name.substr(0, 6) == "xmlns:") {
                // libxml2 hands the declarations over in the order written.
                const std::string_view declared = name.size() > 5 ? name.substr(6) : "";
                const bool next =
                    nextNamespace < nbNamespaces &&
                    (name.size() > 5 ? namespaces[2 * nextNamespace] &&
                                           Str(namespaces[2 * nextNamespace]) == declared
                                     : !namespaces[2 * nextNamespace]);
                if (next) {
                    plan_.push_back(nextNamespace++);
                } else {
                    // libxml2 passes xmlns:xml on without a word: it may only bind
                    // the prefix to the namespace it has anyway.
                    inOrder = declared == "xml" && name.size() > 5;
                    plan_.push_back(nbNamespaces);
                }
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
        s_.attributeRuns.push_back({element, first, std::uint32_t(s_.attributes.size() - first)});
    }

    void EndElement() {
        if (open_.empty()) {
            FlushText();
            return;
        }
        const Open o = open_.back();
        // A text that is the element's only child (a field's, mostly) goes
        // straight into the element's record, never through the waiting room.
        if (inText_ && pending_.size() == o.firstPending) {
            open_.pop_back();
            KeepLoneText(pending_.data()[o.self]);
            return;
        }
        FlushText();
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
            textHasInk_ = !IsXmlBlank(std::string_view(p, std::size_t(len)));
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
        s_.positions.Shrink();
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
        // The name as a start tag writes it ("p:name"): its bytes and characters.
        std::uint32_t bytes = 0;
        std::uint32_t chars = 0;
    };

    struct Open {
        std::size_t self; // the element's own record in pending_
        std::size_t firstPending;
    };

    // The document node's position, which its first child's step starts from.
    static constexpr Position kDocumentSpot{0, 0};

    // Where the start tag just read begins. The parser stands at the tag's
    // "/>" or ">" with its line and column; a "<" can only be the tag's own.
    // Inlined: it runs once per element and mostly reads a short name.
    // A tag of its name alone ("<PID.5>", most of a referral's) is found
    // from the name's length, without reading the tag.
    [[gnu::always_inline]] Position TagStart(const NameSlot& name) const {
        const xmlParserInputPtr in = ctxt_->input;
        if (!in || !in->base || !in->cur || in->cur < in->base || in->line <= 0 || in->col <= 0)
            return {0, 0};
        const char* const base = Str(in->base);
        const char* p = Str(in->cur);
        if (std::size_t(p - base) > name.bytes && p[-std::ptrdiff_t(name.bytes) - 1] == '<') {
            const auto column = std::uint32_t(in->col);
            return {std::uint32_t(in->line), column > name.chars + 1 ? column - name.chars - 1 : 0};
        }
        std::uint32_t chars = 0, breaks = 0;
        while (p > base && p[-1] != '<') {
            --p;
            breaks += *p == '\n';
            chars += (*p & 0xC0) != 0x80;
        }
        if (p == base)
            return {0, 0};
        --p; // the "<"
        ++chars;
        const auto line = std::uint32_t(in->line), column = std::uint32_t(in->col);
        if (breaks == 0)
            return {line, column > chars ? column - chars : 0};
        // A tag over several lines (attributes one a line): its column is
        // counted from the line feed before it, where the input still holds it.
        std::uint32_t before = 0;
        while (p > base && p[-1] != '\n') {
            --p;
            before += (*p & 0xC0) != 0x80;
        }
        const bool whole = p > base || in->consumed == 0;
        return {line > breaks ? line - breaks : 0, whole ? before + 1 : 0};
    }

    // Element names come from the parser's dictionary, whose strings live as long
    // as the parse: while one lives, no other string can have its address, so the
    // pair of addresses identifies the name without hashing its text. Inlined:
    // it runs once per element.
    [[gnu::always_inline]] std::uint32_t ElementName(const xmlChar* localname,
                                                     const xmlChar* prefix) {
        return ElementSlot(localname, prefix).id;
    }

    [[gnu::always_inline]] const NameSlot& ElementSlot(const xmlChar* localname,
                                                       const xmlChar* prefix) {
        const std::uint64_t key = (std::uint64_t(reinterpret_cast<std::uintptr_t>(localname)) ^
                                   std::uint64_t(reinterpret_cast<std::uintptr_t>(prefix)) << 1) *
                                  0x9E3779B97F4A7C15ull;
        NameSlot& slot = nameCache_[key >> (64 - kNameCacheBits)];
        if (slot.localname == localname && slot.prefix == prefix && slot.localname)
            return slot;
        return NewSlot(slot, localname, prefix);
    }

    [[gnu::noinline]] const NameSlot& NewSlot(NameSlot& slot, const xmlChar* localname,
                                              const xmlChar* prefix) {
        scratch_.clear();
        if (prefix) {
            scratch_.assign(Str(prefix));
            scratch_ += ':';
        }
        scratch_ += Str(localname);
        std::uint32_t chars = 0;
        for (const char c : scratch_)
            chars += (c & 0xC0) != 0x80;
        slot = {localname, prefix, s_.Intern(scratch_), std::uint32_t(scratch_.size()), chars};
        return slot;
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
            return i < tag.size() &&
                   (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '\r' || tag[i] == '\n');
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
        s_.attributes.push_back(
            {name, std::uint32_t(first), std::uint32_t(s_.text.size() - first)});
    }

    // A node other than an element takes the place of the element before it:
    // only elements are asked for theirs.
    void Add(const Record& r) { Add(r, lastAt_); }

    void Add(const Record& r, Position at) {
        if (s_.records.size() + pending_.size() >= kMaxNodes)
            throw std::length_error("too many nodes");
        pending_.push(r);
        pendingAt_.push(at);
        lastAt_ = at;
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

    // Inlined to its test: most elements start and end with no text before.
    [[gnu::always_inline]] void FlushText() {
        if (inText_)
            FlushTextRun();
    }

    void FlushTextRun() {
        const Record* parent = open_.empty() ? nullptr : &pending_.data()[open_.back().self];
        if (const std::optional<Record> text = EndTextRun(parent))
            Add(*text);
    }

    // FlushText and Close for an element whose one child is the text run
    // open now, which `owner` then holds itself.
    void KeepLoneText(Record& owner) {
        if (const std::optional<Record> text = EndTextRun(&owner)) {
            owner.head |= kLoneText | (text->head & kApart);
            owner.first = text->first;
            owner.length = text->length;
        }
    }

    // Ends the text run open now, inside the element `parent` (null at the top
    // level): its record, none when it is blank.
    std::optional<Record> EndTextRun(const Record* parent) {
        inText_ = false;
        if (!textHasInk_) {
            s_.text.truncate(textStart_);
            run_.reset();
            return std::nullopt;
        }
        const std::uint32_t head = Head(TNodeType::Text, kTextId);
        if (run_) {
            const auto length = std::uint32_t(run_->size());
            return Record{head | kApart, AddApartText(std::move(run_)), length};
        }
        // The text is already in the arena.
        if (s_.text.size() > kMaxText)
            throw std::length_error("the document's text is longer than 4 GiB");
        const auto length = std::uint32_t(s_.text.size() - textStart_);
        const std::uint32_t first =
            parent ? SharedText(length, parent->head >> kNameShift) : std::uint32_t(textStart_);
        return Record{head, first, length};
    }

    // Where the text just added to the arena is kept: a field of a batch mostly
    // holds what the same field of the message before held (the sender, the
    // version, a code), so a text equal to the last one inside an element of the
    // same name shares that one's bytes and the arena gives its own back.
    // Texts are never written once added, so sharing them is safe.
    std::uint32_t SharedText(std::uint32_t length, std::uint32_t name) {
        if (name >= lastText_.size())
            lastText_.resize(std::size_t(name) + 1, {0, 0});
        LastText& last = lastText_[name];
        const char* const arena = s_.text.data();
        if (last.length == length && SameBytes(arena + last.first, arena + textStart_, length)) {
            s_.text.truncate(textStart_);
            return last.first;
        }
        last = {std::uint32_t(textStart_), length};
        return std::uint32_t(textStart_);
    }

    void AddApart(std::uint32_t head, std::shared_ptr<ApartText> apart) {
        const auto length = std::uint32_t(apart->size());
        const std::uint32_t index = AddApartText(std::move(apart));
        Add({head | kApart, index, length});
    }
    // Keeps a long text; returns its index among the apart texts.
    std::uint32_t AddApartText(std::shared_ptr<ApartText> apart) {
        if (apart->size() > kMaxText)
            throw std::length_error("the document's text is longer than 4 GiB");
        apart->shrink();
        s_.apart.push_back(std::move(apart));
        return std::uint32_t(s_.apart.size() - 1);
    }

    // Moves the children waiting from `firstPending` on to the store, next to each
    // other, and points `owner` at them, and their positions with them.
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
            s_.positions.Append(pendingAt_.data() + firstPending, count);
        }
        pending_.truncate(firstPending);
        pendingAt_.truncate(firstPending);
    }

    xmlParserCtxtPtr ctxt_;
    Store& s_;
    const ErrorSink& errors_;
    GrowBuffer<Record> pending_; // children of the open elements, innermost last
    // Where each of them begins; the store keeps them as steps.
    GrowBuffer<Position> pendingAt_;
    Position lastAt_ = kDocumentSpot; // the last element's
    std::vector<Open> open_;
    NameSlot nameCache_[1 << kNameCacheBits];
    std::string scratch_;
    bool inText_ = false;
    bool textHasInk_ = false;
    std::size_t textStart_ = 0;
    std::shared_ptr<ApartText> run_; // the open text run, once it is long
    std::uint32_t elements_ = 0;     // elements started so far
    std::vector<std::string_view> written_;
    // The last text kept for each element name: its place in the arena.
    struct LastText {
        std::uint32_t first;
        std::uint32_t length;
    };
    std::vector<LastText> lastText_;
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
            b.StartElement(localname, prefix);
            if (nbNamespaces > 0 || nbAttributes > nbDefaulted)
                b.AddAttributes(localname, prefix, nbNamespaces, namespaces,
                                nbAttributes - nbDefaulted, attributes);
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

} // namespace

bool ParseInto(xmlParserCtxtPtr ctxt, Store& store, const ErrorSink& errors,
               std::size_t inputBytes) {
    Builder builder(ctxt, store, errors, inputBytes);
    ctxt->_private = &builder;
    xmlParseDocument(ctxt);
    ctxt->_private = nullptr;
    if (builder.Failed())
        std::rethrow_exception(builder.Failure());
    if (!ctxt->wellFormed || !ctxt->nsWellFormed || errors.namespaceError)
        return false;
    builder.Finish();
    return true;
}

const xmlSAXHandler& SaxHandler() {
    return Handler();
}

} // namespace xml_impl
