// SPDX-License-Identifier: Apache-2.0
// The one decomposition of a field's value into its named, decoded parts:
// repetitions, components and subcomponents in the order the value holds them,
// each with its HL7 name, data type, table, raw text and shown text. Every view
// of a value reads it from here: the grid's tooltip renders the parts as lines
// (hl7_cell_text.h), the Message window as rows; a check, compare, hide or
// letter view takes the same parts (with referral_reading.h for which field of
// which message a value is). No Qt. Linear in the value's length whatever its
// shape: raw texts are views into the value, never copies of spans.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "display/hl7_definitions.h"
#include "display/hl7_value.h"

// A field's identity from its element's own name: "PID.7" is PID-7. The name
// must be a segment name (a capital letter, then two capitals or digits), a
// dot and a field number from 1 without leading zeros; nothing otherwise.
struct THl7FieldId {
    std::string segment;
    int number = 0;
    // "PID-7"
    std::string Text() const;
    friend bool operator==(const THl7FieldId&, const THl7FieldId&) = default;
};
std::optional<THl7FieldId> ParseHl7FieldName(std::string_view elementName);

// A field's parts stop after this many (a last mark says there are more): rows
// or lines for every piece of a 64 MiB value would take gigabytes.
inline constexpr std::size_t kMaxFieldParts = 10000;

struct THl7FieldPart {
    enum class Kind : unsigned char {
        Repetition,   // a heading: its parts follow
        Component,    // a heading when `heading`, else a piece of text
        Subcomponent, // a piece of text
        Delimiter,    // one character of MSH-1 or MSH-2
    };
    Kind kind = Kind::Component;
    // Whether the part holds parts of its own (a repetition; a component cut
    // into subcomponents). A heading has no shown text of its own: its parts
    // have theirs.
    bool heading = false;
    std::size_t repetition = 1, component = 1, subcomponent = 1;
    // The node as the standard XML encoding names it where the data types are
    // known ("XPN.1", "FN.1", "PID.3[2]"), else by position ("PID.19.2").
    std::string node;
    // "Family Name", "Repetition 2", "Component 7"; empty for a value of a
    // primitive or unknown type that stands alone.
    std::string name;
    std::string_view dataType; // "FN"; empty when not known
    int table = 0;             // the HL7 table the part's code is read in; 0 for none
    // As written: a view into the value handed to Hl7FieldParts. A heading's
    // runs from its first non-empty piece to the end of its last.
    std::string_view raw;
    // Escapes decoded, a date or time readable, a code with its meaning
    // ("SV = Severe"); as written where it does not read as its type.
    std::string shown;
    // The shown text stops at the decoding bound: it is neither whole nor read
    // as its type.
    bool cut = false;
    int parent = -1; // the enclosing part's index; -1 for a part of the field itself
};

struct THl7FieldParts {
    std::vector<THl7FieldPart> parts;
    // More parts follow than the bound let in.
    bool more = false;
    // The value holds no delimiter: its one part (if any) is the field's own
    // value, not a part of it.
    bool standsAlone = false;
};

struct THl7PartBounds {
    std::size_t maxParts = kMaxFieldParts;
    // Bytes of each part's shown text; a part decoded only so far is `cut`.
    std::size_t maxShownBytes = std::string::npos;
};

// The parts of `value`, the text of the field `id`, read with `context`.
// `valueType` is the data type a value of a varying type (OBX-5) has (OBX-2 of
// its segment); ignored when empty or unknown. Empty pieces, and pieces that
// decode to nothing, give no part. MSH-1 and MSH-2 give one Delimiter part per
// character, saying which delimiter it is ("^ component separator") when the
// message reads its delimiters from that text.
THl7FieldParts Hl7FieldParts(const THl7FieldId& id, std::string_view value,
                             const THl7MessageContext& context, std::string_view valueType = {},
                             THl7PartBounds bounds = {});

// The field's definition, with `valueType` in place of a varying type.
std::optional<THl7Element> Hl7FieldDefinition(THl7Version version, const THl7FieldId& id,
                                              std::string_view valueType = {});

// The HL7 name of an element of either XML encoding, from its local name
// (without a namespace prefix): a field (PID.5 "Patient Name"), a component
// (XPN.1 "Family Name"), a segment (MSH "Message Header"), a message structure
// (REF_I12 "Patient referral") or a group of one (REF_I12.PROVIDER_CONTACT
// "Provider contact"); empty when the definitions have none.
std::string Hl7ElementName(THl7Version version, std::string_view localName);

// A name without its namespace prefix.
std::string_view Hl7LocalName(std::string_view name);

// Whether Hl7FieldParts may give `value` parts of its own: MSH-2 with any
// text, any other field (MSH-1 aside) whose text holds a component,
// repetition or subcomponent delimiter. A look at the bytes, without decoding.
bool Hl7MayHaveParts(const THl7FieldId& id, std::string_view value,
                     const THl7Delimiters& delimiters);
