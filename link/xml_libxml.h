// SPDX-License-Identifier: Apache-2.0
// libxml2 set-up: the process-wide settings every parse in this program runs
// under, owning pointers for libxml2's objects, and for the document's own
// load the error routing and the input.
#pragma once

#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "link/cancel_signal.h"
#include "link/line_tap.h"
#include "link/xml_tag_bound.h"

// Before the first parse, on any thread, as often as liked: initialises libxml2
// and bans external resources for the whole process, for good: its external
// entity loader refuses every DTD, entity and network address.
void InitLibxml();

struct LibxmlFree {
    // A context is freed with the document it may still hold.
    void operator()(xmlParserCtxtPtr ctxt) const noexcept;
    void operator()(xmlDocPtr doc) const noexcept;
    void operator()(xmlBufferPtr buffer) const noexcept;
    void operator()(xmlCharEncodingHandlerPtr handler) const noexcept;
    // Closing flushes what is left into its buffer, so it must go before the buffer.
    void operator()(xmlSaveCtxtPtr save) const noexcept;
};
using ParserCtxtPtr = std::unique_ptr<xmlParserCtxt, LibxmlFree>;
using XmlDocPtr = std::unique_ptr<xmlDoc, LibxmlFree>;
using XmlBufferPtr = std::unique_ptr<xmlBuffer, LibxmlFree>;
using EncodingHandlerPtr = std::unique_ptr<xmlCharEncodingHandler, LibxmlFree>;
using SaveCtxtPtr = std::unique_ptr<xmlSaveCtxt, LibxmlFree>;

namespace xml_impl {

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
    // The parser had taken all the input it was given when that error came.
    bool atInputEnd = false;

    static void OnError(void* data, xmlErrorPtr err);
};

// Routes libxml2's error reports of this thread to the sink while it lives, so
// nothing reaches stderr, and puts back whatever was installed before.
class QuietErrors {
public:
    explicit QuietErrors(ErrorSink& sink);
    ~QuietErrors();
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

private:
    xmlStructuredErrorFunc oldStructured_;
    void* oldStructuredCtx_;
    xmlGenericErrorFunc oldGeneric_;
    void* oldGenericCtx_;
};

// Feeds the parser from the caller's bytes without copying them whole, up to
// where a start tag passes the bound. Once `cancel` is raised every read
// fails: libxml2 reads a few kilobytes at a time, so the parse ends (as an
// input error) soon after. (xmlStopParser is no help here: from inside a read
// it frees the input libxml2 then goes on using.)
// With a `tap`, the bytes are the line still arriving instead, each read as
// the whole line would serve it.
struct Source {
    std::string_view bytes;
    TLineTap* tap = nullptr;
    std::size_t pos = 0;
    const TCancelSignal* cancel = nullptr;
    StartTagBound bound;
    // Once these hold a fatal error the input ends: the document is refused
    // with that error, and libxml2 would read on reporting every later fault,
    // at a cost that can grow with the square of what it reads (each report
    // of a "--" in a comment copies the comment so far).
    const ErrorSink* errors = nullptr;

    static int Read(void* ctx, char* buffer, int len);
};

// A parser context over `source` with the `sax` handlers, the options every
// load uses (no network, no reports of its own) and the encoding left to the
// bytes; null when libxml2 cannot make one.
ParserCtxtPtr NewParserContext(const xmlSAXHandler& sax, Source& source);

// The converter the parser decoded with, or null for UTF-8.
const char* DecodedFrom(xmlParserCtxtPtr ctxt) noexcept;

} // namespace xml_impl
