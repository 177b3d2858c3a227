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
#include "display/hl7_field_parts.h"
#include "display/hl7_value.h"

// The field a fixed cell explanation names by its leading "SEG-N " ("PID-5
// Patient name" names PID-5); nothing for one that names no field.
std::optional<THl7FieldId> ExplainedHl7Field(std::string_view explanation);

// How much text to make at most: a tooltip shows only so much, and a value can
// be many MB long. Characters are UTF-8 characters.
struct THl7TextBounds {
    std::size_t maxLines = std::size_t(-1);
    std::size_t maxChars = std::size_t(-1);
    // The whole value follows the text (the cell cuts it): a value that stands
    // alone as written is then not given a second time.
    bool valueFollows = false;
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
//   indented by two spaces: the parts of hl7_field_parts.h, with their shown
//   texts ("SV = Severe", "2026-12-21 09:30:15"). MSH-1 and MSH-2 give a line
//   per character ("^ component separator"). A value's own line breaks (CR,
//   LF, U+2028, U+2029) continue its line. `valueType` is the type of a
//   varying value (OBX-5: its segment's OBX-2).
// - any other name: "PID Patient Identification" for a segment the
//   definitions know, "REF_I12 Patient referral" for a message structure, and
//   for `segmentName` (the element's segment, for a field element whose name
//   has another form) that segment's line. Nothing when none is known.
// The text stops at the bounds; a line cut short ends with "…".
THl7CellText Hl7CellText(std::string_view elementName, std::string_view value,
                         const THl7MessageContext& context, std::string_view explanation = {},
                         std::string_view segmentName = {}, THl7TextBounds bounds = {},
                         std::string_view valueType = {});

// The lines joined with line feeds.
std::string JoinHl7Lines(const std::vector<std::string>& lines);
