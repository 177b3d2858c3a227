// SPDX-License-Identifier: Apache-2.0
#include "tools/message_file.h"

#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "link/line_breaks.h"
#include "link/xml_blank.h"
#include "link/xml_libxml.h"

namespace fs = std::filesystem;

namespace {

// Gives "name:line: reason", or "name: reason" when the line is 0, meaning unknown or not
// applicable.
[[noreturn]] void Refuse(const std::string& name, long line, const std::string& reason) {
    std::string text = name;
    if (line > 0) {
        text += ':';
        text += std::to_string(line);
    }
    throw MessageFileError(text + ": " + reason);
}

// libxml2 reasons end in a newline and some hold one inside; the report is one line.
std::string OneLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
}

// The most severe error seen in one parse; level 0 means none yet.
struct ParseReport {
    std::string reason;
    long line = 0;
    int level = 0;
};

// Keeps the first error of the highest level. Warnings are dropped, a fatal error replaces an
// ordinary one, and later errors of the same level, often mere consequences of the first, change
// nothing.
void CollectError(void* context, xmlErrorPtr error) {
    auto* report = static_cast<ParseReport*>(context);
    if (error == nullptr || error->level < XML_ERR_ERROR || error->level <= report->level)
        return;
    report->level = error->level;
    report->reason = OneLine(error->message != nullptr ? error->message : "");
    report->line = error->line;
}

// The parser's error hook is set only for the span of one parse.
class ReportErrors {
public:
    // libxml2 keeps the pointer to the report, so the hook must be removed before the report goes
    // out of scope. The destructor does this also when Refuse throws during the parse.
    explicit ReportErrors(ParseReport* report) { xmlSetStructuredErrorFunc(report, CollectError); }
    ~ReportErrors() { xmlSetStructuredErrorFunc(nullptr, nullptr); }
    ReportErrors(const ReportErrors&) = delete;
    ReportErrors& operator=(const ReportErrors&) = delete;
};

XmlDocPtr Parse(std::string_view bytes, const std::string& name) {
    // The parser takes the size as an int, so a larger value would not survive the cast below.
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX))
        Refuse(name, 0, "file is larger than 2 GiB");
    InitLibxml(); // among others, no external resource is ever read
    ParseReport report;
    xmlDocPtr doc = nullptr;
    {
        ReportErrors hooks(&report);
        const ParserCtxtPtr ctxt(xmlNewParserCtxt());
        if (ctxt == nullptr)
            Refuse(name, 0, "out of memory");
        // No XML_PARSE_NOENT (entities stay references), no DTD loading, no HUGE.
        doc = xmlCtxtReadMemory(ctxt.get(), bytes.data(), static_cast<int>(bytes.size()), nullptr,
                                nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    }
    // Without the recovery option libxml2 returns no document for malformed input, so null is the
    // one sign of failure to check.
    if (doc == nullptr)
        Refuse(name, report.line,
               "not well-formed XML: " + (report.reason.empty() ? "parse failed" : report.reason));
    return XmlDocPtr(doc);
}

bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// The view points into the node and ends with its content; copy it before changing or freeing the
// node.
std::string_view Content(const xmlNode* node) {
    return node->content != nullptr ? std::string_view(reinterpret_cast<const char*>(node->content))
                                    : std::string_view();
}

// For the text, comment and instruction nodes passed here, libxml2 stores the bytes as they are,
// so an "&" is not read as a reference.
void SetContent(xmlNodePtr node, const std::string& text) {
    xmlNodeSetContentLen(node, reinterpret_cast<const xmlChar*>(text.data()),
                         static_cast<int>(text.size()));
}

// Neighbours that make white space part of the text rather than layout.
bool IsTextLike(const xmlNode* node) {
    return node != nullptr && (node->type == XML_ENTITY_REF_NODE ||
                               node->type == XML_CDATA_SECTION_NODE || node->type == XML_TEXT_NODE);
}

// "a\nb" becomes the text "a", the character reference &#10; and the text "b":
// the serializer writes a reference node as written, so the text survives the
// trip through the client's parser unchanged.
void SplitLineBreaks(xmlDocPtr doc, xmlNodePtr text) {
    // A copy is needed, because SetContent frees the content that the view refers to.
    const std::string content(Content(text));
    std::size_t start = content.find_first_of("\r\n");
    SetContent(text, content.substr(0, start));
    xmlNodePtr last = text;
    while (start != std::string::npos) {
        // The parser has already turned a raw CR LF into one LF, so a CR found here comes from a
        // &#13; in the source and goes out as one again.
        xmlNodePtr ref = xmlNewCharRef(doc, BAD_CAST(content[start] == '\n' ? "#10" : "#13"));
        // The returned node is the one to go on from, since libxml2 may merge text nodes and free
        // the one passed in.
        last = xmlAddNextSibling(last, ref);
        const std::size_t next = content.find_first_of("\r\n", start + 1);
        const std::string piece = content.substr(
            start + 1, next == std::string::npos ? std::string::npos : next - start - 1);
        // Two breaks in a row, as in "a\n\nb", give two references with no empty text node between
        // them.
        if (!piece.empty()) {
            xmlNodePtr node = xmlNewDocTextLen(doc, reinterpret_cast<const xmlChar*>(piece.data()),
                                               static_cast<int>(piece.size()));
            last = xmlAddNextSibling(last, node);
        }
        start = next;
    }
    // Happens when the text began with a break. The node can go only now, because the new siblings
    // were attached behind it.
    if (Content(text).empty()) {
        xmlUnlinkNode(text);
        xmlFreeNode(text);
    }
}

// Each line break one space.
std::string Spaced(std::string_view text) {
    // A break of n bytes becomes one space, whatever n is; everything else is copied.
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t n = LineBreakAt(text, i)) {
            out += ' ';
            i += n;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// Walks the tree and removes all raw line breaks that Serialize would otherwise write: layout is
// dropped, breaks in text become references, and those in comments and instructions become spaces.
// A break in CDATA is refused, since references have no meaning there.
void Prepare(xmlDocPtr doc, xmlNodePtr parent, bool preserve, const std::string& name) {
    xmlNodePtr child = parent->children;
    while (child != nullptr) {
        // Taken before the switch, which may free the child or insert siblings after it. The
        // inserted nodes are finished and need no visit.
        xmlNodePtr next = child->next;
        switch (child->type) {
        case XML_ELEMENT_NODE:
            // libxml2 looks for xml:space on the element and then its ancestors, so "preserve"
            // holds for nested elements until one sets "default".
            Prepare(doc, child, xmlNodeGetSpacePreserve(child) == 1, name);
            break;
        case XML_TEXT_NODE: {
            // Blank text that is an element's entire content counts as its value: in <A> </A> the
            // space stays, while the indentation between two elements goes.
            const bool only = child->prev == nullptr && child->next == nullptr;
            if (!preserve && !only && IsXmlBlank(Content(child)) && !IsTextLike(child->prev) &&
                !IsTextLike(child->next)) {
                xmlUnlinkNode(child);
                xmlFreeNode(child);
            } else if (HasLineBreak(Content(child))) {
                SplitLineBreaks(doc, child);
            }
            break;
        }
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
            // Their text has no references; the client never shows it either.
            if (HasLineBreak(Content(child)))
                SetContent(child, Spaced(Content(child)));
            break;
        case XML_CDATA_SECTION_NODE:
            if (HasLineBreak(Content(child)))
                // libxml2 numbers elements' lines, not those of CDATA sections.
                Refuse(name, static_cast<long>(child->line != 0 ? child->line : parent->line),
                       "a CDATA section holds a line break, which cannot be sent on one line "
                       "(write the text without CDATA)");
            break;
        // Entity references stay as written. The internal subset is left to Serialize, which puts
        // spaces for its line breaks.
        default:
            break;
        }
        child = next;
    }
}

// Tells whether the encoding writes ASCII as the same single bytes, which a line ending in a plain
// line feed relies on. The nine characters of the probe come out of UTF-16 as at least 18 bytes,
// so it fails; ISO-8859-1 passes. An unknown encoding counts as incompatible.
bool AsciiCompatible(const char* encoding) {
    const EncodingHandlerPtr handler(xmlFindCharEncodingHandler(encoding));
    if (handler == nullptr)
        return false;
    const char probe[] = "<?xml \n\r>";
    const XmlBufferPtr in(xmlBufferCreate());
    const XmlBufferPtr out(xmlBufferCreate());
    xmlBufferAdd(in.get(), BAD_CAST probe, static_cast<int>(sizeof probe - 1));
    xmlCharEncOutFunc(handler.get(), out.get(), nullptr); // an encoder's prologue, such as a BOM
    xmlCharEncOutFunc(handler.get(), out.get(), in.get());
    return xmlBufferLength(out.get()) == static_cast<int>(sizeof probe - 1) &&
           std::memcmp(xmlBufferContent(out.get()), probe, sizeof probe - 1) == 0;
}

// Values of standalone other than 0 and 1 mean that it was not stated, and then nothing is written
// for it.
std::string Declaration(const xmlDoc* doc, const std::string& encoding) {
    std::string decl = "<?xml version=\"";
    decl += doc->version != nullptr ? reinterpret_cast<const char*>(doc->version) : "1.0";
    decl += "\"";
    if (!encoding.empty())
        decl += " encoding=\"" + encoding + "\"";
    if (doc->standalone == 1)
        decl += " standalone=\"yes\"";
    else if (doc->standalone == 0)
        decl += " standalone=\"no\"";
    return decl + "?>";
}

std::string Serialize(xmlDocPtr doc, const std::string& name) {
    // The parser leaves standalone at -1 only when there was no XML declaration.
    const bool hadDeclaration = doc->standalone != -1;
    std::string encoding =
        doc->encoding != nullptr ? reinterpret_cast<const char*>(doc->encoding) : "";
    // A document in UTF-16, for example, is sent as UTF-8, and its declaration is written to
    // match.
    if (!encoding.empty() && !AsciiCompatible(encoding.c_str()))
        encoding = "UTF-8";
    // A document with neither a declaration nor a known encoding gets no declaration added.
    std::string line;
    if (hadDeclaration || !encoding.empty())
        line = Declaration(doc, encoding);

    // Without an encoding UTF-8 is still named to the serializer; given none, it would write
    // characters beyond ASCII as numeric references.
    const XmlBufferPtr buffer(xmlBufferCreate());
    const SaveCtxtPtr save(buffer ? xmlSaveToBuffer(buffer.get(),
                                                    encoding.empty() ? "UTF-8" : encoding.c_str(),
                                                    XML_SAVE_NO_DECL)
                                  : nullptr);
    if (save == nullptr)
        Refuse(name, 0, "cannot write the document in encoding " + encoding);
    // Top-level nodes are saved one at a time, since saving the whole document would put a line
    // feed after each.
    for (xmlNodePtr node = doc->children; node != nullptr; node = node->next) {
        xmlSaveTree(save.get(), node);
        // The save context buffers its output, so it must be flushed before the buffer is read.
        xmlSaveFlush(save.get());
        std::string piece(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                          static_cast<std::size_t>(xmlBufferLength(buffer.get())));
        xmlBufferEmpty(buffer.get());
        // The serializer puts each declaration of an internal subset on its own line.
        if (node->type == XML_DTD_NODE)
            piece = Spaced(piece);
        line += piece;
    }
    // Last guard of the rule that the result is one line: whatever break came through the earlier
    // steps ends in a refusal, not in a message cut in two.
    if (HasLineBreak(line))
        Refuse(name, 0, "the document cannot be written on one line");
    return line;
}

} // namespace

// The order is fixed: Prepare changes the parsed tree in place, and Serialize relies on it having
// dealt with the breaks. "<HL7XML>\n  <A/>\n</HL7XML>\n" becomes "<HL7XML><A/></HL7XML>".
std::string FlattenDocument(std::string_view bytes, const std::string& name) {
    XmlDocPtr doc = Parse(bytes, name);
    // A libxml2 document starts with the same fields as a node, so it can stand as the parent of
    // the top-level nodes.
    Prepare(doc.get(), reinterpret_cast<xmlNodePtr>(doc.get()), false, name);
    return Serialize(doc.get(), name);
}

// A file that already is one line goes out byte for byte, without passing through the serializer;
// only its final line break is taken off.
std::string MessageLine(std::string_view bytes, const std::string& name) {
    const std::string_view body = WithoutFinalLineBreak(bytes);
    if (HasLineBreak(body))
        return FlattenDocument(bytes, name);
    // Called only for its exception on malformed input; the document is dropped.
    Parse(body, name);
    return std::string(body);
}

// Keeps the order of the arguments and puts a folder's files in its place. Duplicates stay, so a
// file named twice appears twice.
std::vector<std::string> ExpandMessagePaths(const std::vector<std::string>& args) {
    std::vector<std::string> paths;
    for (const std::string& arg : args) {
        std::error_code ec;
        // A path that does not exist also goes through here as a file, and LoadMessageFile then
        // reports it.
        if (!fs::is_directory(arg, ec)) {
            paths.push_back(arg);
            continue;
        }
        std::vector<std::string> entries;
        for (const fs::directory_entry& entry : fs::directory_iterator(arg, ec)) {
            const std::string file = entry.path().filename().string();
            std::string lower = file;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            // Kept apart from ec, which still has to tell after the loop whether the folder could
            // be opened.
            std::error_code typeError;
            // Hidden files and subfolders are passed over, even a folder named "x.xml"; the ending
            // may be in capitals.
            if (file.starts_with('.') || !lower.ends_with(".xml") ||
                !fs::is_regular_file(entry.path(), typeError))
                continue;
            entries.push_back(entry.path().string());
        }
        if (ec)
            throw MessageFileError(arg + ": cannot read the folder: " + ec.message());
        if (entries.empty())
            throw MessageFileError(arg + ": the folder holds no *.xml file");
        // Directory order is not defined, so it is sorted here, by bytes: "10.xml" comes before
        // "2.xml".
        std::sort(entries.begin(), entries.end());
        paths.insert(paths.end(), entries.begin(), entries.end());
    }
    return paths;
}

MessageFile LoadMessageFile(const std::string& path) {
    std::error_code ec;
    // Checked first, because on Linux a folder can be opened as a stream and would fail only at
    // reading, with a less clear message.
    if (fs::is_directory(path, ec))
        throw MessageFileError(path + ": is a folder");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw MessageFileError(path + ": cannot open: " + std::strerror(errno));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw MessageFileError(path + ": cannot read: " + std::strerror(errno));
    // The path doubles as the name in error messages, so a refusal points to the file as it was
    // given.
    return MessageFile{path, MessageLine(bytes, path)};
}
