// SPDX-License-Identifier: Apache-2.0
#include "display/er7_writer.h"

#include <cerrno>
#include <iconv.h>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "display/hl7_field_parts.h"
#include "display/referral_reading.h"
#include "link/exception.h"
#include "link/text_encoding.h"

namespace {

// How deep components may nest (field, component, subcomponent).
constexpr int kMaxDepth = 3;

// The N of a name "SEG.N" or "XPN.N"; 0 when it has none.
std::size_t NumberAfterDot(std::string_view name) {
    // Only the last dot counts, so "XPN.10" gives 10. A name without a dot, or with nothing after
    // it, gives 0, which callers take as "no place" and drop.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 >= name.size())
        return 0;
    std::size_t n = 0;
    for (const char c : name.substr(dot + 1)) {
        // The bound is tested before the multiplication, so the result can be at most 1000009.
        // This also limits how many separators one large number can make the writers append for
        // the gap before it.
        if (c < '0' || c > '9' || n > 100000)
            return 0;
        n = n * 10 + std::size_t(c - '0');
    }
    return n;
}

// An element's value: its text, or its child elements joined at the places
// their numbers give, with `separators[depth]` (component, then subcomponent).
std::string ValueOf(const IXMLNode& element, const char* separators, int depth) {
    if (const auto text = Hl7LoneText(element))
        return std::string(*text);
    std::string out;
    const IXMLNodeList& children = element.ChildNodes();
    // Keyed by number, so the parts come out in ascending places whatever order the child elements
    // have in the document.
    std::map<std::size_t, std::string> parts;
    for (int i = 0; i < children.Count(); ++i) {
        const IXMLNode& child = children.Item(i);
        if (child.NodeType() == TNodeType::Text || child.NodeType() == TNodeType::CData) {
            const VariantView value = child.NodeValueView();
            if (value)
                out += *value;
            continue;
        }
        // A subcomponent is at depth 2 and its element children are skipped. Parts are therefore
        // only filled at depth 0 or 1, which keeps separators[depth] inside the callers'
        // two-element arrays.
        if (child.NodeType() != TNodeType::Element || depth + 1 >= kMaxDepth)
            continue;
        const std::size_t n = NumberAfterDot(Hl7LocalName(child.NodeName()));
        // The first child with a given number wins; a later one with the same number is ignored,
        // as is a child without a number.
        if (n > 0 && !parts.count(n))
            parts[n] = ValueOf(child, separators, depth + 1);
    }
    if (parts.empty())
        return out;
    // Counts places from 1 and writes one separator per step. Parts 1 = "A" and 3 = "C" with '^'
    // give zero, then two separators: "A^^C". A lone part 2 gives "^B".
    std::size_t at = 1;
    for (const auto& [n, value] : parts) {
        out.append(n - at, separators[depth]);
        out += value;
        at = n;
    }
    return out;
}

// Works in two passes: the field elements are first gathered by number, so repetitions need not be
// adjacent and fields may be out of order, then written with one field separator per place.
void WriteSegment(const IXMLNode& segment, std::string_view name, const THl7Delimiters& delimiters,
                  std::string& out) {
    const char separators[] = {delimiters.component, delimiters.subcomponent};
    // Each field's repetitions, by field number.
    std::map<std::size_t, std::vector<std::string>> fields;
    const IXMLNodeList& children = segment.ChildNodes();
    for (int i = 0; i < children.Count(); ++i) {
        const IXMLNode& child = children.Item(i);
        if (child.NodeType() != TNodeType::Element)
            continue;
        const std::string_view childName = Hl7LocalName(child.NodeName());
        // The name must be the segment's, a dot and at least one more character. The size test
        // comes before the index, so childName[name.size()] is in range.
        if (!childName.starts_with(name) || childName.size() < name.size() + 2 ||
            childName[name.size()] != '.')
            continue;
        const std::size_t n = NumberAfterDot(childName);
        if (n > 0)
            fields[n].push_back(ValueOf(child, separators, 0));
    }
    out += name;
    const bool msh = name == "MSH";
    // MSH-1 is the field separator itself, MSH-2 follows it at once.
    std::size_t at = msh ? 1 : 0;
    // PID with fields 3 and 5 gives "PID|||x||y". MSH starts from place 1, so MSH-2 gets a single
    // separator: "MSH|" and then its value.
    for (const auto& [n, values] : fields) {
        if (msh && n == 1)
            continue;
        out.append(n - at, delimiters.field);
        at = n;
        for (std::size_t r = 0; r < values.size(); ++r) {
            if (r > 0)
                out += delimiters.repetition;
            out += values[r];
        }
    }
    // A header with no field past MSH-1 still shows its field separator, which the loop had no
    // occasion to write.
    if (msh && at == 1)
        out += delimiters.field;
    out += '\r';
}

// Writes the segments in document order, descending into groups. The depth limit of 64 bounds the
// recursion; groups nested deeper are left out.
void WriteChildren(const IXMLNode& parent, const THl7Delimiters& delimiters, std::string& out,
                   int depth) {
    const IXMLNodeList& children = parent.ChildNodes();
    for (int i = 0; i < children.Count(); ++i) {
        const IXMLNode& child = children.Item(i);
        if (child.NodeType() != TNodeType::Element)
            continue;
        const std::string_view name = Hl7LocalName(child.NodeName());
        if (Hl7IsSegmentName(name))
            WriteSegment(child, name, delimiters, out);
        else if (Hl7IsGroupName(name) && depth < 64)
            WriteChildren(child, delimiters, out, depth + 1);
    }
}

// UTF-8 text in the named encoding; nothing when a character has no place in it.
std::optional<std::string> FromUtf8(const std::string& text, const std::string& encoding) {
    const iconv_t cd = iconv_open(encoding.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    // The extra 16 bytes keep the buffer from being empty, so doubling it on E2BIG always makes it
    // larger.
    std::string out(text.size() + 16, '\0');
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    std::size_t done = 0;
    bool ok = true;
    for (bool flushing = false;;) {
        // Worked out anew on each pass, because resize may move the buffer.
        char* to = out.data() + done;
        std::size_t outLeft = out.size() - done;
        // The first stage converts the text; the second, with null input, writes the closing shift
        // sequence that a stateful encoding such as ISO-2022-JP needs.
        const std::size_t r = flushing ? iconv(cd, nullptr, nullptr, &to, &outLeft)
                                       : iconv(cd, &in, &inLeft, &to, &outLeft);
        // Taken before the error test, since iconv may have written some output before it reports
        // E2BIG. It has also advanced `in` and `inLeft`, so the next pass goes on from there.
        done = out.size() - outLeft;
        if (r == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            ok = false;
            break;
        }
        if (flushing)
            break;
        flushing = true;
    }
    iconv_close(cd);
    if (!ok)
        return std::nullopt;
    out.resize(done);
    return out;
}

} // namespace

// Starts at depth 0 with the separators in the same order as WriteSegment, so both give a field
// the same text.
std::string Er7FieldValue(const IXMLNode& field, const THl7Delimiters& delimiters) {
    const char separators[] = {delimiters.component, delimiters.subcomponent};
    return ValueOf(field, separators, 0);
}

std::string WriteEr7(const TXMLDocument& document) {
    std::string out;
    if (!document.Active())
        return out;
    TReferralReading reading;
    reading.SetDocument(document);
    for (const TReferralMessage& message : reading.Messages())
        WriteChildren(*message.element, message.context.delimiters, out, 0);
    // In the bytes the document's own encoding gives them, as ER7 read in
    // had them (its MSH-18 names that encoding, or none does).
    const std::string& encoding = document.Encoding();
    // The text is built in UTF-8, so a UTF-8 document needs no conversion.
    if (out.empty() || TTextEncoding::IsUtf8Name(encoding))
        return out;
    // An encoding iconv does not know also gives nothing here and ends in the same exception.
    std::optional<std::string> encoded = FromUtf8(out, encoding);
    if (!encoded)
        throw EConvertError("The message holds a character that " + encoding +
                            " cannot hold, so it cannot be written as pipe-delimited HL7 in "
                            "the document's encoding.");
    return std::move(*encoded);
}
