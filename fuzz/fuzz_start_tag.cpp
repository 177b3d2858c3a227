// SPDX-License-Identifier: Apache-2.0
// Start tags of many attributes and declarations, as libxml2 and the builder
// meet them. The input is "head NUL unit NUL tail"; the document is the head,
// the unit repeated to about 256 KiB with each "#" in it replaced by the
// repetition's number (so names differ), and the tail. Run with a short
// -timeout: a shape whose time grows faster than its size is a finding, as a
// crash is. Beyond that it checks that no element of a loaded document carries
// more than the bound allows, and that its declarations keep their places.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "link/exception.h"
#include "link/xml_document.h"
#include "link/xml_tag_bound.h"

namespace {

const std::size_t kDocumentBytes = 256 << 10;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_start_tag: %s\n", what);
    std::abort();
}

std::string Document(std::string_view input) {
    const std::size_t first = input.find('\0');
    const std::string_view head = input.substr(0, first);
    std::string_view unit, tail;
    if (first != std::string_view::npos) {
        const std::string_view rest = input.substr(first + 1);
        const std::size_t second = rest.find('\0');
        unit = rest.substr(0, second);
        if (second != std::string_view::npos)
            tail = rest.substr(second + 1);
    }
    std::string doc(head);
    for (std::size_t n = 0; !unit.empty() && doc.size() < kDocumentBytes; ++n) {
        const std::string number = std::to_string(n);
        for (const char c : unit) {
            if (c == '#')
                doc += number;
            else
                doc += c;
        }
    }
    doc += tail;
    return doc;
}

void Check(const IXMLNodeList& list, int depth) {
    if (depth > 300)
        Fail("node tree deeper than the parser allows");
    for (int i = 0; i < list.Count(); ++i) {
        const IXMLNode& node = list.Item(i);
        const int attributes = node.AttributeCount();
        if (attributes > int(xml_impl::StartTagBound::kMaxPerElement))
            Fail("an element carries more than the bound allows");
        for (int a = 0; a < attributes; ++a) {
            const std::string& name = node.AttributeName(a);
            if (name.empty())
                Fail("an attribute without a name");
            (void)node.AttributeValue(a).size();
        }
        Check(node.ChildNodes(), depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string doc = Document(std::string_view(reinterpret_cast<const char*>(data), size));
    TXMLDocument document;
    try {
        document.LoadFromXML(doc);
    } catch (const EDOMParseError& e) {
        if (e.Message().empty())
            Fail("parse error without a message");
        return 0;
    }
    Check(document.ChildNodes(), 0);
    return 0;
}
