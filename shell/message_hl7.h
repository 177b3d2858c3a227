// SPDX-License-Identifier: Apache-2.0
// The HL7 side of the Message window's rows: names for elements and the parts
// of a field's text, read with the message's own delimiters and version and
// decoded as the grid's tooltip decodes them. No Qt.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class IXMLNode;

// One non-empty part of a field's text: a repetition, component or
// subcomponent, in the order the text holds them.
struct TMessagePart {
    std::string node;    // "XPN.1", "PID.3[2]"
    std::string hl7Name; // "Family Name", "Repetition 2"
    std::string shown;   // decoded: escapes replaced, a code with its meaning
    std::string raw;     // as written
    int parent = -1;     // the enclosing part, -1 for a part of the field itself
    bool operator==(const TMessagePart&) const = default;
};

// A field's parts as rows stop after this many, with a last row that says so:
// rows for every piece of a 64 MiB value would take gigabytes.
inline constexpr std::size_t kMaxFieldParts = 10000;

// What one message element's values are read with.
class TMessageHl7 {
public:
    // `message`: the message element (REF_I12); null reads with the defaults.
    // `encoding`: the document's (TXMLDocument::Encoding), for \Xhh...\ escapes.
    explicit TMessageHl7(const IXMLNode* message, std::string_view encoding = "UTF-8");
    ~TMessageHl7();
    TMessageHl7(const TMessageHl7&) = delete;
    TMessageHl7& operator=(const TMessageHl7&) = delete;

    // The HL7 name of an element named `name`: a field (PID.5), a component
    // (XPN.1), a segment (MSH) or a message structure (REF_I12); empty when the
    // definitions have none. A namespace prefix is not part of the HL7 name.
    std::string ElementName(std::string_view name) const;
    // Whether FieldParts may give parts: `name` is a field's, other than MSH-1
    // and MSH-2, and `text` holds one of the message's delimiters. A look at the
    // bytes only, without decoding.
    bool MayHaveParts(std::string_view name, std::string_view text) const;
    // The parts of a field element's text, when the text holds delimiters;
    // none otherwise, and none for MSH-1 and MSH-2. At most kMaxFieldParts,
    // then one row "…" that says there are more.
    std::vector<TMessagePart> FieldParts(std::string_view name, std::string_view text) const;

    // The grid tooltip's text for an element named `name` holding `value`
    // (the field, its decoded parts, or the segment's or message's name),
    // within the bounds; empty when the definitions know nothing of it.
    std::string Description(std::string_view name, std::string_view value, std::size_t maxLines,
                            std::size_t maxChars) const;

private:
    struct Impl;
    Impl* impl_;
};
