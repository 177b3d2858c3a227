// SPDX-License-Identifier: Apache-2.0
#include "display/hl7_definitions.h"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "display/hl7_definitions_data.h"

namespace {

using namespace hl7_data;

// Answers questions about HL7 versions, segments, fields, data types, message structures and code
// tables from constant arrays. A query narrows the shared arrays to the range its version owns,
// finds an entry there by binary search on the name, and follows first and count to the entry's
// elements or grammar nodes. Code tables are searched by number and do not depend on a version.
// Names and descriptions come back as views into the constant string pool, and what is not found
// comes back as nullopt. Version choice falls back to a default, so a version index can be used
// unchecked by the lookups.
std::string_view String(StringId id) {
    if (id >= kStringCount)
        return {};
    // A string ends where the next one starts, so kStringStarts needs one entry more than
    // kStringCount: the last id reads kStringStarts[kStringCount].
    return std::string_view(kPool + kStringStarts[id], kStringStarts[id + 1] - kStringStarts[id]);
}

// The index is not checked here. It must come from DefaultIndex or from Hl7Version, which replaces
// an index out of range.
const Version& VersionAt(int index) {
    return kVersions[index];
}

// The search runs once, on the first call, and the static keeps its result for later calls.
int DefaultIndex() {
    static const int index = [] {
        for (std::uint32_t i = 0; i < kVersionCount; ++i) {
            if (String(kVersions[i].name) == "2.5")
                return static_cast<int>(i);
        }
        // Without a 2.5 the newest version is taken, which is the last one because kVersions runs
        // oldest first.
        return static_cast<int>(kVersionCount) - 1;
    }();
    return index;
}

// An entry of a range sorted by name.
template <typename Entry>
const Entry* FindByName(std::span<const Entry> entries, std::string_view name) {
    // The comparison of string views goes by unsigned bytes, the same order the tables are sorted
    // in. A table sorted any other way, by locale or ignoring case, would make entries impossible
    // to find.
    auto it =
        std::lower_bound(entries.begin(), entries.end(), name,
                         [](const Entry& e, std::string_view n) { return String(e.name) < n; });
    // lower_bound gives the first entry not less than the name, which may be a different one: a
    // search for "PIE" could stop at "PV1". Only an equal name is a match.
    if (it == entries.end() || String(it->name) != name)
        return nullptr;
    return &*it;
}

std::span<const Composite> Segments(THl7Version v) {
    const Version& ver = VersionAt(v.Index());
    return {kSegments + ver.segmentsFirst, ver.segmentsCount};
}

std::span<const Composite> Types(THl7Version v) {
    const Version& ver = VersionAt(v.Index());
    return {kTypes + ver.typesFirst, ver.typesCount};
}

THl7Composite ToComposite(const Composite& c) {
    return {String(c.name), String(c.description), c.count};
}

// Accepts a null composite, so callers can hand over the result of FindByName directly. Numbers
// start at 1: number 5 reads kElements[first + 4], and 0 or a number above count gives nothing
// instead of an element of the neighbouring list.
std::optional<THl7Element> ElementOf(const Composite* c, int number) {
    if (!c || number < 1 || number > c->count)
        return std::nullopt;
    const Element& e = kElements[c->first + static_cast<std::uint32_t>(number - 1)];
    THl7Element out;
    out.name = String(e.name);
    out.dataType = String(e.dataType);
    out.table = e.table;
    switch (e.optionality) {
    case 2:
        out.optionality = THl7Optionality::Required;
        break;
    case 3:
        out.optionality = THl7Optionality::Conditional;
        break;
    case 4:
        out.optionality = THl7Optionality::BackwardCompatible;
        break;
    // Covers 1 and any value without a case of its own.
    default:
        out.optionality = THl7Optionality::Optional;
        break;
    }
    out.maxRepetitions = e.repetition;
    out.maxLength = static_cast<int>(e.length);
    return out;
}

const Message* MessageAt(THl7Version version, std::string_view structure) {
    const Version& ver = VersionAt(version.Index());
    return FindByName(std::span<const Message>(kMessages + ver.messagesFirst, ver.messagesCount),
                      structure);
}

// The number stays an int in both comparisons, so a negative one or one above 65535 does not wrap
// to a real table's number; it is simply not found.
const Table* TableAt(int number) {
    std::span<const Table> tables(kTables, kTableCount);
    auto it = std::lower_bound(tables.begin(), tables.end(), number,
                               [](const Table& t, int n) { return t.number < n; });
    if (it == tables.end() || it->number != number)
        return nullptr;
    return &*it;
}

// "2.4.1" as {2, 4, 1}; nothing unless it is numbers separated by single dots.
std::optional<std::vector<long>> VersionNumbers(std::string_view text) {
    std::vector<long> parts;
    std::size_t i = 0;
    while (true) {
        long n = 0;
        std::size_t digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            // Tested before each multiplication, so n never exceeds 100000 * 10 + 9, which fits
            // even a 32-bit long.
            if (n > 100000)
                return std::nullopt;
            n = n * 10 + (text[i] - '0');
            ++i;
            ++digits;
        }
        // No digits here means an empty text, a leading dot, two dots in a row or a dot at the
        // end. A ninth number is refused as well.
        if (digits == 0 || parts.size() >= 8)
            return std::nullopt;
        parts.push_back(n);
        if (i == text.size())
            return parts;
        if (text[i] != '.')
            return std::nullopt;
        // After a dot the next round has to find a digit, so "2." is rejected.
        ++i;
    }
}

} // namespace

THl7Version::THl7Version() : index_(DefaultIndex()) {}

std::string_view THl7Version::Name() const {
    return String(VersionAt(index_).name);
}

int Hl7VersionCount() {
    return static_cast<int>(kVersionCount);
}

// An index out of range gives the default version. ResolveHl7Version relies on this for the -1 it
// passes when nothing fits.
THl7Version Hl7Version(int index) {
    if (index < 0 || index >= Hl7VersionCount())
        return THl7Version();
    return THl7Version(index);
}

// Missing or unreadable text gives the default version. Otherwise numbers are compared, not
// characters: "2.10" is newer than "2.7", and {2, 5} is less than {2, 5, 1}, so "2.5" never picks
// 2.5.1. A version newer than all known ones gets the last, and one older than all gets the
// default.
THl7Version ResolveHl7Version(std::optional<std::string_view> msh12) {
    if (!msh12)
        return THl7Version();
    const auto wanted = VersionNumbers(*msh12);
    if (!wanted)
        return THl7Version();
    // Versions are held oldest first: the last one not newer than the wanted.
    int found = -1;
    for (int i = 0; i < Hl7VersionCount(); ++i) {
        const auto known = VersionNumbers(String(kVersions[i].name));
        if (known && !std::lexicographical_compare(wanted->begin(), wanted->end(), known->begin(),
                                                   known->end()))
            found = i;
    }
    return Hl7Version(found);
}

std::optional<THl7Composite> FindHl7Segment(THl7Version version, std::string_view segment) {
    const Composite* c = FindByName(Segments(version), segment);
    if (!c)
        return std::nullopt;
    return ToComposite(*c);
}

std::optional<THl7Element> FindHl7Field(THl7Version version, std::string_view segment, int number) {
    return ElementOf(FindByName(Segments(version), segment), number);
}

std::optional<THl7Composite> FindHl7DataType(THl7Version version, std::string_view type) {
    const Composite* c = FindByName(Types(version), type);
    if (!c)
        return std::nullopt;
    return ToComposite(*c);
}

std::optional<THl7Element> FindHl7Component(THl7Version version, std::string_view type,
                                            int number) {
    return ElementOf(FindByName(Types(version), type), number);
}

// An engaged result means the structure exists, even if its description is empty.
std::optional<std::string_view> FindHl7Message(THl7Version version, std::string_view structure) {
    const Message* m = MessageAt(version, structure);
    if (!m)
        return std::nullopt;
    return String(m->description);
}

// Code and event are joined first, so "REF" and "I12" look for "REF_I12"; if that is unknown, or
// there is no event, the code alone is tried.
std::optional<std::string_view> FindHl7MessageStructure(THl7Version version, std::string_view code,
                                                        std::string_view event) {
    if (code.empty())
        return std::nullopt;
    if (!event.empty()) {
        std::string name;
        name.reserve(code.size() + 1 + event.size());
        name.append(code).append(1, '_').append(event);
        // Returns the entry's name from the pool, not a view of the local string, which ends with
        // this block.
        if (const Message* m = MessageAt(version, name))
            return String(m->name);
    }
    if (const Message* m = MessageAt(version, code))
        return String(m->name);
    return std::nullopt;
}

THl7GrammarKind THl7GrammarNode::Kind() const {
    switch (kNodes[index_].kind) {
    case kGroupNode:
        return THl7GrammarKind::Group;
    case kChoiceNode:
        return THl7GrammarKind::Choice;
    default:
        return THl7GrammarKind::Segment;
    }
}

std::string_view THl7GrammarNode::Name() const {
    return String(kNodes[index_].name);
}

std::string_view THl7GrammarNode::Description() const {
    return String(kNodes[index_].description);
}

int THl7GrammarNode::Min() const {
    return kNodes[index_].min;
}

int THl7GrammarNode::Max() const {
    return kNodes[index_].max;
}

// Identical lists are stored once, so a child may belong to several parents and its index does not
// tell which one it was reached from.
THl7Grammar THl7GrammarNode::Children() const {
    const Node& n = kNodes[index_];
    return THl7Grammar(n.first, n.count);
}

std::optional<THl7Grammar> FindHl7Grammar(THl7Version version, std::string_view structure) {
    const Message* m = MessageAt(version, structure);
    if (!m)
        return std::nullopt;
    return THl7Grammar(m->first, m->count);
}

std::optional<std::string_view> FindHl7Group(THl7Version version, std::string_view structure,
                                             std::string_view group) {
    const auto grammar = FindHl7Grammar(version, structure);
    if (!grammar)
        return std::nullopt;
    // Takes off the structure's own prefix: "REF_I12.PROVIDER_CONTACT" becomes "PROVIDER_CONTACT".
    // The size test comes first because it makes the index of the dot valid.
    if (group.size() > structure.size() && group.starts_with(structure) &&
        group[structure.size()] == '.')
        group.remove_prefix(structure.size() + 1);
    // Without recursion; any group of that name will do, as the definitions
    // give all groups of one name within a structure the same description.
    std::vector<THl7Grammar> pending{*grammar};
    // pending is a stack of part lists still to be searched. Only groups are followed; a choice
    // holds segments and so no groups.
    while (!pending.empty()) {
        const THl7Grammar list = pending.back();
        pending.pop_back();
        // Pushed from last to first so that the first subgroup is on top and is searched next. The
        // list's own groups are still compared before any of those lists is taken up.
        for (int i = list.Size() - 1; i >= 0; --i) {
            const THl7GrammarNode node = list[i];
            if (node.Kind() == THl7GrammarKind::Group)
                pending.push_back(node.Children());
        }
        for (const THl7GrammarNode node : list) {
            if (node.Kind() == THl7GrammarKind::Group && node.Name() == group)
                return node.Description();
        }
    }
    return std::nullopt;
}

std::optional<std::string_view> FindHl7Table(int table) {
    const Table* t = TableAt(table);
    if (!t)
        return std::nullopt;
    return String(t->description);
}

// The code must match byte for byte, including case and spaces. An unknown table and an unknown
// code both give nothing; Hl7TableHasCodes tells whether a table has codes at all.
std::optional<std::string_view> FindHl7Code(int table, std::string_view code) {
    const Table* t = TableAt(table);
    if (!t)
        return std::nullopt;
    const Code* c = FindByName(std::span<const Code>(kCodes + t->first, t->count), code);
    if (!c)
        return std::nullopt;
    return String(c->meaning);
}

bool Hl7TableHasCodes(int table) {
    const Table* t = TableAt(table);
    return t && t->count > 0;
}
