// SPDX-License-Identifier: Apache-2.0
// Pipe-delimited HL7 read into XML documents. Beyond crashes and sanitizer
// reports it checks that every document made loads in the client's own
// document as one HL7XML holding one message, that its size is linear in the
// message's bytes, that the messages lie in order inside the input, that a
// stop always says why, and that the segments and fields the document holds
// give back the message's lines exactly (but for trailing empty fields).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "link/er7.h"
#include "link/exception.h"
#include "link/line_breaks.h"
#include "link/utf8.h"
#include "link/xml_document.h"
#include "link/xml_node.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_er7: %s\n", what);
    std::abort();
}

// A loaded text back in the bytes of its document: UTF-8 as it is, ISO-8859-1
// one byte a character.
bool BackToBytes(std::string_view text, bool latin1, std::string& out) {
    if (!latin1) {
        out.append(text);
        return true;
    }
    std::size_t i = 0;
    std::uint32_t cp = 0;
    while (i < text.size()) {
        if (!NextUtf8Character(text, i, cp) || cp > 0xFF)
            return false;
        out += char(cp);
    }
    return true;
}

// The message's lines as a writer would give them back: blank lines left out,
// trailing empty fields dropped.
std::vector<std::string_view> ExpectedLines(std::string_view bytes) {
    std::vector<std::string_view> lines;
    const char separator = bytes[3]; // MSH-1
    for (std::string_view line : SplitLines(bytes)) {
        if (line.find_first_not_of(" \t") == std::string_view::npos)
            continue;
        const std::size_t keep = line.starts_with("MSH") ? 4 : 3;
        while (line.size() > keep && line.back() == separator)
            line.remove_suffix(1);
        lines.push_back(line);
    }
    return lines;
}

// The segments of the loaded message written back as ER7 lines; false when a
// field's text did not survive loading (a field of blanks only, which the
// document drops as layout).
bool WrittenBack(const IXMLNode& message, bool latin1, std::vector<std::string>& lines) {
    const IXMLNodeList& segments = message.ChildNodes();
    char separator = '|';
    for (int s = 0; s < segments.Count(); ++s) {
        const IXMLNode& segment = segments.Item(s);
        if (segment.NodeType() != TNodeType::Element)
            Fail("a segment that is no element");
        const std::string& name = segment.NodeName();
        std::string line = name;
        std::size_t written = name == "MSH" ? 1 : 0; // fields written so far
        const IXMLNodeList& fields = segment.ChildNodes();
        for (int f = 0; f < fields.Count(); ++f) {
            const IXMLNode& field = fields.Item(f);
            const std::string& fieldName = field.NodeName();
            if (field.NodeType() != TNodeType::Element ||
                fieldName.compare(0, name.size() + 1, name + ".") != 0)
                Fail("a field element not named after its segment");
            const std::size_t number = std::stoul(fieldName.substr(name.size() + 1));
            if (number <= written && !(name == "MSH" && number == 1 && f == 0))
                Fail("fields out of order");
            const IXMLNodeList& text = field.ChildNodes();
            if (text.Count() == 0)
                return false;
            if (text.Count() != 1 || text.Item(0).NodeType() != TNodeType::Text)
                Fail("a field that is not one text");
            std::string bytes;
            if (!BackToBytes(*text.Item(0).NodeValue(), latin1, bytes))
                Fail("a text that is not of its declared encoding");
            if (name == "MSH" && number == 1) {
                if (bytes.size() != 1)
                    Fail("MSH-1 is not one character");
                separator = bytes[0];
                line += bytes;
                continue;
            }
            // Each field after the segment name has a separator before it, but
            // MSH-2, which follows MSH-1 (the separator) at once.
            for (std::size_t n = written + 1; n <= number; ++n)
                if (!(name == "MSH" && n == 2))
                    line += separator;
            line += bytes;
            written = number;
        }
        lines.push_back(line);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    (void)LooksLikeEr7(in);
    const Er7Reading reading = ReadEr7(in);
    std::size_t after = 0;
    std::size_t segments = reading.envelope.size();
    for (const Er7Message& message : reading.messages) {
        if (message.offset < after || message.offset + message.length > in.size())
            Fail("a message outside the input or out of order");
        after = message.offset + message.length;
        // Each field costs at most its bytes five times (&amp;) plus two names of
        // a few bytes per separator; the envelope a fixed amount besides MSH-9.
        if (message.xml.size() > 24 * message.length + 256)
            Fail("a document that is not linear in its message");
        if (message.xml.find_first_of("\r\n") != std::string::npos)
            Fail("a document of more than one line");
        TXMLDocument doc;
        try {
            doc.LoadFromXML(message.xml);
        } catch (const Exception& e) {
            std::fprintf(stderr, "fuzz_er7: %s\n%s\n", e.Message().c_str(), message.xml.c_str());
            Fail("a document that does not load");
        }
        const IXMLNodeList& top = doc.ChildNodes();
        if (top.Count() != 1 || top.Item(0).NodeName() != "HL7XML" ||
            top.Item(0).ChildNodes().Count() != 1)
            Fail("not one HL7XML holding one message");
        const bool latin1 = message.encoding == "ISO-8859-1";
        const std::vector<std::string_view> expected =
            ExpectedLines(in.substr(message.offset, message.length));
        segments += expected.size();
        if (!latin1 && message.encoding != "UTF-8")
            continue; // another 8-bit set: loading is what is checked
        std::vector<std::string> lines;
        if (!WrittenBack(top.Item(0).ChildNodes().Item(0), latin1, lines))
            continue;
        if (lines.size() != expected.size())
            Fail("a segment lost or added");
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i] != expected[i]) {
                std::fprintf(stderr, "fuzz_er7: written back \"%s\", sent \"%.*s\"\n",
                             lines[i].c_str(), int(expected[i].size()), expected[i].data());
                Fail("a segment that does not come back as sent");
            }
    }
    if (reading.errorLine != 0 &&
        !reading.error.starts_with("line " + std::to_string(reading.errorLine) + ": "))
        Fail("an error that does not name its line");
    if (reading.error.empty()) {
        // Read whole: every line that is not blank is a message's or the envelope's.
        std::string_view rest = in.starts_with("\xEF\xBB\xBF") ? in.substr(3) : in;
        std::size_t lines = 0;
        for (std::string_view line : SplitLines(rest))
            lines += line.find_first_not_of(" \t") != std::string_view::npos;
        if (lines != segments)
            Fail("a line that is in no message and no envelope, without an error");
    }
    return 0;
}
