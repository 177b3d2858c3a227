// SPDX-License-Identifier: Apache-2.0
// The files referral-tool reads, taken as the client's Ctrl+O takes them and
// loaded with the client's own parser, so that a file the tool accepts is one
// the window shows, and a refusal reads as the window's box would.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/referral_file.h"
#include "link/xml_document.h"

// A file that cannot be read or holds a document that is not well-formed.
// what() is "FILE: <the reason as the client shows it>", on as many lines
// as the client's box has (its CR LF written as line feeds).
class TToolFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TToolDocument {
    std::string path;
    std::size_t number = 1;    // 1-based place among the file's documents
    std::size_t count = 1;     // how many documents the file holds
    std::size_t firstLine = 1; // the file's line where the document begins
    TFileForm form = TFileForm::kLine;
    std::string bytes;                      // the document as loaded
    std::unique_ptr<TXMLDocument> document; // loaded, active
};

// Every document of `path`, each parsed once so that a file with a document
// that is not well-formed is refused before anything is written. With kKept
// each stays loaded; with kReleased none does (a batch of a million messages
// then costs one document's memory at a time): LoadedToolDocument loads it
// again when it is needed. Throws TToolFileError.
enum class TToolLoad { kKept, kReleased };
std::vector<TToolDocument> LoadToolDocuments(const std::string& path,
                                             TToolLoad load = TToolLoad::kKept);
// The document loaded, again if it was released. Throws TToolFileError.
const TXMLDocument& LoadedToolDocument(TToolDocument& document);

// How output names a document: "FILE" when the file holds one, "FILE(3)"
// for the third of several.
std::string ToolDocumentName(const TToolDocument& document);
