// SPDX-License-Identifier: Apache-2.0
#include "tools/referral_tool/tool_documents.h"

#include <string_view>

#include "link/exception.h"
#include "link/parse_error_message.h"
#include "link/referral_file.h"

namespace {

// The client's boxes break lines with CR LF; a terminal wants line feeds.
std::string AsLines(std::string_view text) {
    std::string lines;
    lines.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly before a LF is dropped: "a\r\nb" becomes "a\nb", while a lone CR,
        // also at the very end, stays.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        lines += text[i];
    }
    return lines;
}

} // namespace

namespace {

void Load(TToolDocument& document) {
    document.document = std::make_unique<TXMLDocument>();
    try {
        document.document->LoadFromXML(document.bytes);
    } catch (const Exception& e) {
        // LoadedToolDocument takes a non-null pointer to mean loaded, so a document that failed to
        // parse must not stay behind.
        document.document.reset();
        throw TToolFileError(ToolDocumentName(document) + ": " +
                             AsLines(InFileLines(e.Message(), document.firstLine)));
    }
}

} // namespace

const TXMLDocument& LoadedToolDocument(TToolDocument& document) {
    // The returned reference lasts only until the caller resets `document.document`; calling again
    // afterwards parses the kept bytes once more.
    if (!document.document)
        Load(document);
    return *document.document;
}

std::vector<TToolDocument> LoadToolDocuments(const std::string& path, TToolLoad load) {
    std::vector<TFileDocument> read;
    try {
        read = ReadReferralFile(path);
    } catch (const Exception& e) {
        // The message names the path already.
        throw TToolFileError(AsLines(e.Message()));
    }
    std::vector<TToolDocument> documents;
    documents.reserve(read.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        TToolDocument document;
        document.path = path;
        document.number = i + 1;
        document.count = read.size();
        document.firstLine = read[i].firstLine;
        document.form = read[i].form;
        document.bytes = std::move(read[i].bytes);
        // Load comes after the other members are set: it parses `bytes`, and its error text uses
        // the path, number, count and first line.
        Load(document);
        // Released only after parsing, so a malformed document throws here in either mode; `bytes`
        // stays for loading it again.
        if (load == TToolLoad::kReleased)
            document.document.reset();
        documents.push_back(std::move(document));
    }
    return documents;
}

std::string ToolDocumentName(const TToolDocument& document) {
    // The number is added only when there are several: the third of "a.hl7" is "a.hl7(3)".
    if (document.count <= 1)
        return document.path;
    return document.path + "(" + std::to_string(document.number) + ")";
}
