// SPDX-License-Identifier: Apache-2.0
// A load: the libxml2 set-up, the SAX builder filling a node store, and the
// error message of a failed parse. The document holds the store it loaded last.
#include "link/xml_document.h"

#include <new>
#include <optional>

#include "link/exception.h"
#include "link/line_tap.h"
#include "link/parse_error_message.h"
#include "link/received_line.h"
#include "link/xml_libxml.h"
#include "link/xml_node_store.h"
#include "link/xml_sax_builder.h"

using xml_impl::ErrorSink;
using xml_impl::Store;

// Loads XML bytes through libxml2 into a node store and answers queries from the store loaded
// last. LoadFromXML clears the old state, parses into a fresh store and publishes it only on
// success, so a failed load leaves no document and the encoding at "UTF-8". Active, IsEmptyDoc and
// ChildNodes take a null store to mean no document.
struct TXMLDocument::Impl {
    std::shared_ptr<Store> doc;
    std::string encoding = "UTF-8";
};

TXMLDocument::TXMLDocument() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr can delete Impl only where that type is complete.
TXMLDocument::~TXMLDocument() = default;

bool TXMLDocument::Active() const noexcept {
    return bool(impl_->doc);
}

bool TXMLDocument::IsEmptyDoc() const noexcept {
    return !impl_->doc || impl_->doc->Count({0, false}) == 0;
}

const std::string& TXMLDocument::Encoding() const noexcept {
    return impl_->encoding;
}

const IXMLNodeList& TXMLDocument::ChildNodes() const {
    if (!impl_->doc)
        return xml_impl::EmptyList();
    return impl_->doc->ListOf({0, false});
}

void TXMLDocument::Swap(TXMLDocument& other) noexcept {
    impl_.swap(other.impl_);
}

void TXMLDocument::LoadFromXML(std::string_view bytes, const TCancelSignal* cancel) {
    try {
        Load(UpToFirstNul(bytes), nullptr, cancel);
    } catch (const std::bad_alloc&) {
        impl_->doc.reset();
        throw EOutOfMemory("Out of memory.\r\nLoading the XML document");
    }
}

void TXMLDocument::LoadArriving(TLineTap& tap, const TCancelSignal* cancel) {
    try {
        Load({}, &tap, cancel);
    } catch (const std::bad_alloc&) {
        impl_->doc.reset();
        throw EOutOfMemory("Out of memory.\r\nLoading the XML document");
    }
}

void TXMLDocument::Load(std::string_view bytes, TLineTap* tap, const TCancelSignal* cancel) {
    impl_->doc.reset();
    impl_->encoding = "UTF-8";

    InitLibxml();
    ErrorSink sink;
    xml_impl::QuietErrors quiet(sink);

    auto store = std::make_shared<Store>();
    xml_impl::Source source;
    source.bytes = bytes;
    source.tap = tap;
    source.cancel = cancel;
    source.errors = &sink;
    const ParserCtxtPtr ctxt = xml_impl::NewParserContext(xml_impl::SaxHandler(), source);
    if (cancel != nullptr && cancel->Raised())
        throw EIdCancelled();
    if (!ctxt)
        throw Exception("Microsoft MSXML is not installed");
    const bool parsed = xml_impl::ParseInto(ctxt.get(), *store, sink, bytes.size());
    if (cancel != nullptr && cancel->Raised())
        throw EIdCancelled();
    // A message quotes the line, and the tap's scan is done with the receipt:
    // a line still arriving is waited for.
    const xml_impl::StartTagBound* bound = &source.bound;
    bool boundPassed = source.bound.Exceeded();
    if (tap != nullptr) {
        const std::optional<std::string_view> whole = tap->Whole();
        if (!whole)
            throw EIdException("The line was not received.");
        bytes = *whole;
        if (!tap->ReaderScans()) {
            bound = &tap->Bound();
            boundPassed = tap->BoundReached();
        }
    }
    // Past the bound the parser saw the document end there: its own error then
    // is the cut's, unless it came before.
    if (boundPassed && (parsed || !sink.haveAny || sink.atInputEnd))
        throw EDOMParseError(ParseErrorMessage(bytes, bound->Line(),
                                               xml_impl::DecodedFrom(ctxt.get()), bound->Reason()));
    if (!parsed)
        throw EDOMParseError(
            ParseErrorMessage(bytes, sink.line, xml_impl::DecodedFrom(ctxt.get()),
                              sink.haveAny ? std::string_view(sink.message) : "Unknown error"));
    const char* decodedFrom = xml_impl::DecodedFrom(ctxt.get());
    std::string encoding = decodedFrom ? decodedFrom : "UTF-8";
    impl_->doc = std::move(store);
    impl_->encoding = std::move(encoding);
}
