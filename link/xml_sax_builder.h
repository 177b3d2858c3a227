// SPDX-License-Identifier: Apache-2.0
// The SAX builder: libxml2's SAX2 events of a document turned into its node
// store. libxml2's own tree is never built for the document (only its doctype
// and entity declarations, which the parser itself needs).
#pragma once

#include <libxml/parser.h>

#include <cstddef>

#include "link/xml_libxml.h"
#include "link/xml_node_store.h"

namespace xml_impl {

// The handlers a context must be made with for ParseInto.
const xmlSAXHandler& SaxHandler();

// Parses the document of `ctxt` into the empty `store`, with `errors` receiving
// libxml2's reports. True when the document is well-formed (namespaces too) and
// the store complete; false on a parse error, with the store to be dropped.
// What a callback raised (out of memory, a bound passed) is rethrown.
// `inputBytes`: the length of the document's bytes, for reserving room.
bool ParseInto(xmlParserCtxtPtr ctxt, Store& store, const ErrorSink& errors,
               std::size_t inputBytes);

} // namespace xml_impl
