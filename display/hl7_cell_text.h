// SPDX-License-Identifier: Apache-2.0
// What a grid cell holds in HL7 terms, as plain lines of text: the tooltip's
// text and the cell's accessible description. No Qt; the window wraps the lines.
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

// The field a fixed cell explanation names by its leading "SEG-N " ("PID-5
// Patient name" names PID-5); nothing for one that names no field.
std::optional<THl7FieldId> ExplainedHl7Field(std::string_view explanation);

// The names of the piece a THl7PieceReader stands on, in `field`'s data type
// (`field` as FindHl7Field gives it; an empty one for an unknown field), as
// Hl7CellText names it: `component` "Family Name" ("Component 7" past what the
// type defines, or for a primitive or unknown type whose value has
// components; empty for such a value without components, which stands
// alone); `subcomponent` "Surname" ("Subcomponent 2") when the component is
// cut into subcomponents, else empty.
struct THl7PieceName {
    std::string component;
    std::string subcomponent;
};
THl7PieceName Hl7PieceName(THl7Version version, const THl7Element& field,
                           const THl7PieceReader& piece);
// The piece's unescaped text as Hl7CellText shows it: a date or time (DT, DTM,
// TS) readable, a code its table knows with its meaning ("SV = Severe"),
// anything else as it is.
std::string Hl7ShownPiece(THl7Version version, const THl7Element& field,
                          const THl7PieceReader& piece, std::string decoded);

// How much text to make at most: a tooltip shows only so much, and a value can
// be many MB long. Characters are UTF-8 characters.
struct THl7TextBounds {
    std::size_t maxLines = std::size_t(-1);
    std::size_t maxChars = std::size_t(-1);
};

struct THl7CellText {
    // Empty when the cell's element has no HL7 name: the window keeps its
    // plain tooltip then.
    std::vector<std::string> lines;
    // Whether the bounds cut the text short.
    bool cut = false;
};

// What the cell holds:
// - `elementName` of the form SEG.N: the field. First line "PID-5 Patient
//   Name (XPN)" (the field's name and data type in `context`'s version; just
//   "ZZZ-1" for a field the definitions do not know); when `explanation` (the
//   place's fixed explanation) names another field, the line "The box below
//   explains this place as PID-5 Patient name; the server sent PID-7 here.";
//   then each non-empty piece of `value` on its own line, named by the data
//   type: "Family Name: Quellmann"; "Component 7: x" past what the type
//   defines, or in a value of a primitive or unknown type that has components;
//   a repeating value under "Repetition 2:" lines, a component cut into
//   subcomponents as "Family Name:" with its subcomponents below, each level
//   indented by two spaces. A coded piece (its field, component or
//   subcomponent names an HL7 table) known in its table shows "SV = Severe";
//   a date or time (DT, DTM, TS) "2026-12-21 09:30:15"; anything else, and
//   anything that does not read as its type, as written (unescaped). MSH-1 and
//   MSH-2 are shown as written. A value's own line breaks (CR, LF, U+2028,
//   U+2029) continue its line.
// - any other name: "PID Patient Identification" for a segment the
//   definitions know, "REF_I12 Patient referral" for a message structure, and
//   for `segmentName` (the element's segment, for a field element whose name
//   has another form) that segment's line. Nothing when none is known.
// The text stops at the bounds; a line cut short ends with "…".
THl7CellText Hl7CellText(std::string_view elementName, std::string_view value,
                         const THl7MessageContext& context, std::string_view explanation = {},
                         std::string_view segmentName = {}, THl7TextBounds bounds = {});

// The lines joined with line feeds.
std::string JoinHl7Lines(const std::vector<std::string>& lines);
