// SPDX-License-Identifier: Apache-2.0
// XML document over libxml2, read into the node model of link/xml_node.h.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "link/xml_node.h"

class TCancelSignal;
class TLineTap;

class TXMLDocument {
public:
    TXMLDocument();
    ~TXMLDocument();
    TXMLDocument(const TXMLDocument&) = delete;
    TXMLDocument& operator=(const TXMLDocument&) = delete;

    // Replaces the document with one parsed from the bytes; the old one is
    // released first. Only the bytes before the first NUL reach the parser, and
    // they alone decide their decoding: the encoding the XML declaration names
    // (any iconv knows; first bytes 4C 6F A7 94 are a declaration in EBCDIC),
    // even after a UTF-8 byte order mark, as libxml2 decides; without a
    // declaration, or with one that names none, UTF-8, with or without its byte
    // order mark. A UTF-16 or UTF-32 text holds a NUL within its first two
    // characters, so it never loads, with or without a byte order mark.
    // Text made only of space, tab, CR and LF is dropped; entity references stay
    // nodes and are never expanded; comments and processing instructions of the
    // internal subset and anything in attribute values add no nodes; nothing
    // external (DTD, entity, network) is ever read: the first load installs a
    // deny-all external entity loader for the whole process. Nothing is written
    // to stderr. The parser is namespace-aware: a namespace error (undeclared
    // prefix, xmlns:p="", misuse of xml or xmlns) is a parse error.
    // On a parse error no document is active and EDOMParseError is thrown with
    // "<libxml2's reason>\r\nLine: <n>\r\n<first 40 characters of line n>".
    // Documents on different threads may load at the same time; a document and
    // its nodes are read by one thread at a time.
    // Once `cancel` (if any) is raised the load ends within a few kilobytes of
    // input with EIdCancelled, and no document is active. Running out of memory
    // throws EOutOfMemory "Out of memory.\r\nLoading the XML document", with no
    // document left.
    void LoadFromXML(std::string_view bytes, const TCancelSignal* cancel = nullptr);
    // LoadFromXML of a received line while it arrives, read through `tap` on
    // this thread as the receipt feeds it on another: the same document, the
    // same errors. The load ends with the receipt (an error's message quotes
    // the whole line); when the receipt brings no line, it throws EIdException
    // and no document is active.
    void LoadArriving(TLineTap& tap, const TCancelSignal* cancel = nullptr);
    // Exchanges the documents (and their encodings): a document loaded on
    // another thread becomes this one's without a copy; its nodes stay valid.
    void Swap(TXMLDocument& other) noexcept;
    bool Active() const noexcept;
    // True when there is no document or the document node has no children.
    bool IsEmptyDoc() const noexcept;
    // The document's top-level nodes; an empty list when none is active.
    const IXMLNodeList& ChildNodes() const;
    // The encoding the active document was decoded from, as libxml2 chose it
    // (the declaration's name as written, or its converter's name); "UTF-8"
    // for a document without one and when none is active.
    const std::string& Encoding() const noexcept;

private:
    void Load(std::string_view bytes, TLineTap* tap, const TCancelSignal* cancel);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};
