// SPDX-License-Identifier: Apache-2.0
#include "link/xml_libxml.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

xmlParserInputPtr DenyExternalEntity(const char*, const char*, xmlParserCtxtPtr) {
    return nullptr;
}

void Silent(void*, const char*, ...) {}

} // namespace

// A thread that arrives while another is still in the set-up waits in call_once, so no load starts
// before the deny-all loader is in place.
void InitLibxml() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        // Process-wide: nothing in this program may load an external resource.
        xmlSetExternalEntityLoader(DenyExternalEntity);
    });
}

void LibxmlFree::operator()(xmlParserCtxtPtr ctxt) const noexcept {
    // xmlFreeParserCtxt leaves the document built in the context alone, so it is freed here first
    // and the pointer cleared.
    if (ctxt->myDoc)
        xmlFreeDoc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    xmlFreeParserCtxt(ctxt);
}

void LibxmlFree::operator()(xmlDocPtr doc) const noexcept {
    xmlFreeDoc(doc);
}

void LibxmlFree::operator()(xmlBufferPtr buffer) const noexcept {
    xmlBufferFree(buffer);
}

void LibxmlFree::operator()(xmlCharEncodingHandlerPtr handler) const noexcept {
    xmlCharEncCloseFunc(handler);
}

// Closing also flushes pending output, so whatever the save context writes to must still exist
// when this runs.
void LibxmlFree::operator()(xmlSaveCtxtPtr save) const noexcept {
    xmlSaveClose(save);
}

namespace xml_impl {

void ErrorSink::OnError(void* data, xmlErrorPtr err) {
    auto* sink = static_cast<ErrorSink*>(data);
    if (!err || sink->haveFatal)
        return;
    const bool nsError = err->domain == XML_FROM_NAMESPACE && err->level >= XML_ERR_ERROR;
    sink->namespaceError = sink->namespaceError || nsError;
    // libxml2 reports namespace errors as recoverable; counting them as fatal here also makes
    // Source::Read stop feeding the parser.
    const bool fatal = err->level == XML_ERR_FATAL || nsError;
    if (!fatal && (sink->haveAny || err->level < XML_ERR_ERROR))
        return;
    // libxml2's C code calls this function, so no exception may leave it. If the copy runs out of
    // memory, the message is empty but the line and flags are still recorded.
    try {
        sink->message = err->message ? err->message : "";
    } catch (...) {
        sink->message.clear();
    }
    sink->line = err->line;
    const auto* ctxt = static_cast<const xmlParserCtxt*>(err->ctxt);
    // Load uses this to tell an error caused by input cut at the start-tag bound from one that
    // came before the cut.
    sink->atInputEnd = ctxt && ctxt->input && ctxt->input->cur && ctxt->input->end &&
                       ctxt->input->cur >= ctxt->input->end;
    sink->haveAny = true;
    sink->haveFatal = fatal;
}

QuietErrors::QuietErrors(ErrorSink& sink)
    : oldStructured_(xmlStructuredError), oldStructuredCtx_(xmlStructuredErrorContext),
      oldGeneric_(xmlGenericError), oldGenericCtx_(xmlGenericErrorContext) {
    xmlSetStructuredErrorFunc(&sink, ErrorSink::OnError);
    xmlSetGenericErrorFunc(nullptr, Silent);
}

QuietErrors::~QuietErrors() {
    xmlSetStructuredErrorFunc(oldStructuredCtx_, oldStructured_);
    xmlSetGenericErrorFunc(oldGenericCtx_, oldGeneric_);
}

// Returns the bytes delivered, 0 for the end of input and -1 for a failure or cancellation.
int Source::Read(void* ctx, char* buffer, int len) {
    auto* src = static_cast<Source*>(ctx);
    if (src->cancel != nullptr && src->cancel->Raised())
        return -1;
    if (src->errors != nullptr && src->errors->haveFatal)
        return 0;
    if (len <= 0)
        return 0;
    if (src->tap != nullptr) {
        const long got = src->tap->Read(src->pos, buffer, std::size_t(len));
        if (got < 0)
            return -1;
        // The tap scans start tags on the receipt's side, unless it leaves that here.
        const std::size_t n = src->tap->ReaderScans()
                                  ? src->bound.Scan(std::string_view(buffer, std::size_t(got)))
                                  : std::size_t(got);
        src->pos += n;
        return int(n);
    }
    std::size_t n = std::min(std::size_t(len), src->bytes.size() - src->pos);
    // The bound may admit fewer bytes than offered, and only those are copied and counted. Without
    // a cut, 10000 bytes read with len 4000 arrive as 4000, 4000 and 2000, then 0.
    n = src->bound.Scan(src->bytes.substr(src->pos, n));
    if (n == 0)
        return 0;
    std::memcpy(buffer, src->bytes.data() + src->pos, n);
    src->pos += n;
    return int(n);
}

// The context keeps a pointer to `source` and has no close callback, so the caller owns `source`
// and must keep it alive until parsing ends.
ParserCtxtPtr NewParserContext(const xmlSAXHandler& sax, Source& source) {
    // libxml2 copies the handlers into the context.
    xmlSAXHandler handlers = sax;
    ParserCtxtPtr ctxt(xmlCreateIOParserCtxt(&handlers, nullptr, Source::Read, nullptr, &source,
                                             XML_CHAR_ENCODING_NONE));
    if (ctxt)
        xmlCtxtUseOptions(ctxt.get(), XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    return ctxt;
}

// Null when the input has no converter, which Load reports as UTF-8. The name belongs to the
// converter, so it is to be copied before the context goes.
const char* DecodedFrom(xmlParserCtxtPtr ctxt) noexcept {
    if (ctxt->input && ctxt->input->buf && ctxt->input->buf->encoder)
        return ctxt->input->buf->encoder->name;
    return nullptr;
}

} // namespace xml_impl
