// SPDX-License-Identifier: Apache-2.0
// The layout of the generated HL7 definition tables (hl7_definitions_data.cpp,
// written by scripts/hl7-definitions). Read only through display/hl7_definitions.h.
// Everything is constant data: nothing is built or parsed at start-up.
#pragma once

#include <cstdint>

namespace hl7_data {

// Strings are numbered; string i is kPool[kStringStarts[i], kStringStarts[i + 1]).
// Id 0 is the empty string.
using StringId = std::uint16_t;

// A segment's field or a data type's component, numbered from 1 by position.
struct Element {
    StringId name;
    StringId dataType;        // a data type's name; 0 when the source names none
    std::uint16_t table;      // HL7 table number; 0 for none
    std::uint8_t optionality; // 1 optional, 2 required, 3 conditional, 4 backward compatible
    std::uint8_t repetition;  // most occurrences; 0 for no limit
    std::uint32_t length;     // maximum length; 0 when the source gives none
};

// A segment or a data type: its elements are kElements[first, first + count).
// Identical lists are stored once and shared between versions.
struct Composite {
    StringId name;
    StringId description;
    std::uint32_t first;
    std::uint16_t count;
};

// A message structure; its grammar (the root's parts in order) is
// kNodes[first, first + count).
struct Message {
    StringId name; // the message structure, such as REF_I12
    StringId description;
    std::uint32_t first;
    std::uint8_t count;
};

// One part of a message grammar: a segment, a group of parts, or a choice of
// one of several segments. A group's parts or a choice's alternatives are
// kNodes[first, first + count); identical lists are stored once.
enum NodeKind : std::uint8_t { kSegmentNode = 0, kGroupNode = 1, kChoiceNode = 2 };
struct Node {
    StringId name; // "PID", "PROVIDER_CONTACT"; a choice's is its alternatives' names
    StringId description;
    std::uint32_t first;
    std::uint8_t count;
    std::uint8_t kind; // a NodeKind
    std::uint8_t min;  // least occurrences
    std::uint8_t max;  // most occurrences; 0 for no limit
};

// Each range lists its entries sorted by name (bytes), for a binary search.
struct Version {
    StringId name; // "2.1" ... "2.7.1"
    std::uint32_t segmentsFirst, segmentsCount;
    std::uint32_t typesFirst, typesCount;
    std::uint32_t messagesFirst, messagesCount;
};

struct Table {
    std::uint16_t number;
    StringId description;
    std::uint32_t first; // codes in kCodes[first, first + count), sorted by code (bytes)
    std::uint16_t count;
};

struct Code {
    StringId name; // the code
    StringId meaning;
};

extern const char kPool[];
extern const std::uint32_t kStringStarts[];
extern const std::uint32_t kStringCount;
extern const Version kVersions[]; // oldest first
extern const std::uint32_t kVersionCount;
extern const Composite kSegments[];
extern const Composite kTypes[];
extern const Element kElements[];
extern const Message kMessages[];
extern const Node kNodes[];
extern const Table kTables[]; // sorted by number; shared by all versions
extern const std::uint32_t kTableCount;
extern const Code kCodes[];

} // namespace hl7_data
