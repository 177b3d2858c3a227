// SPDX-License-Identifier: Apache-2.0
#include "display/hl7_field_parts.h"

#include <algorithm>
#include <array>

#include "link/utf8.h"

namespace {

// Splits an HL7 field value into a flat list of parts with names, types, tables and readable text,
// and gives names to XML elements. A reader yields the value piece by piece; for each piece the
// definitions supply the component's level, then the subcomponent's, and from those a meaning that
// decides whether the text is shown as a date, a code or as it is. Headings for repetitions and
// split components are placed before their parts, which point back to them by index. MSH-1 and
// MSH-2 take a separate path because they hold the delimiters themselves. Raw texts and type names
// are views, so the value must outlive the parts.
bool IsUpper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A type the version does not know counts as not composite, and its text is then treated like a
// primitive value.
bool IsComposite(THl7Version v, std::string_view type) {
    const auto t = FindHl7DataType(v, type);
    return t && t->count > 0;
}

std::string Numbered(std::string_view what, std::size_t n) {
    std::string s(what);
    s += ' ';
    s += std::to_string(n);
    return s;
}

// The position comes from the value and can be as large as the value is long, so it is bounded
// before the cast to int. A composite's count is 16 bits wide, so no larger number could be
// defined.
std::optional<THl7Element> Component(THl7Version v, std::string_view type, std::size_t n) {
    return n <= 65535 ? FindHl7Component(v, type, static_cast<int>(n)) : std::nullopt;
}

// A TS's first part is its time, whatever type a version gives that part (2.1
// and 2.2 call it ST).
std::string_view PartType(std::string_view composite, std::size_t part, std::string_view type) {
    return composite == "TS" && part == 1 ? std::string_view("DTM") : type;
}

// Whether one of the type's own components is bound to `table`: then a field
// of that type names the table for that component (PID-5's 0200 is XPN.7's),
// not for its first.
bool TableOfAComponent(THl7Version v, std::string_view type, int table) {
    // The optional is tested in the loop condition, so an unknown type runs no round and gives
    // false.
    const auto t = FindHl7DataType(v, type);
    for (int i = 1; t && i <= t->count; ++i) {
        const auto c = FindHl7Component(v, type, i);
        if (c && c->table == table)
            return true;
    }
    return false;
}

enum class Kind { Plain, DateTime, Date };

// What a piece is, as its field's data type says.
struct Meaning {
    Kind kind = Kind::Plain;
    std::array<int, 8> tables{}; // innermost first
    int tableCount = 0;

    void AddTable(int table) {
        // Zero means no table and is skipped. The innermost tables are added first, so when the
        // array is full it is the outermost ones that are dropped.
        if (table && tableCount < static_cast<int>(tables.size()))
            tables[tableCount++] = table;
    }
};

// The names of a component and of a subcomponent, their type and tables.
struct Level {
    std::string name;
    std::string_view type;
    std::vector<int> tables; // innermost first
};

// A composite field takes name, type and table from its component's definition. With a primitive
// or unknown type, the first component inherits the field's own type and table, and later ones
// have only a number.
Level ComponentLevel(THl7Version v, const THl7Element& field, std::size_t c,
                     bool valueHasComponents) {
    Level level;
    if (IsComposite(v, field.dataType)) {
        if (const auto comp = Component(v, field.dataType, c)) {
            level.name = comp->name.empty() ? Numbered("Component", c) : std::string(comp->name);
            level.type = PartType(field.dataType, c, comp->dataType);
            level.tables.push_back(comp->table);
        } else {
            // A component beyond the definition keeps an empty type, so Resolve later leaves its
            // text plain.
            level.name = Numbered("Component", c);
        }
        // A coded field's table is its first component's (CE: the identifier),
        // unless the type binds it to a component of its own.
        if (c == 1 && field.table && !TableOfAComponent(v, field.dataType, field.table))
            level.tables.push_back(field.table);
        return level;
    }
    // The sole value of a primitive field stays unnamed, since it is the field itself and not a
    // part of it. With component delimiters even the first one is called "Component 1".
    if (!(c == 1 && !valueHasComponents))
        level.name = Numbered("Component", c);
    if (c == 1) {
        level.type = field.dataType;
        level.tables.push_back(field.table);
    }
    return level;
}

Level SubcomponentLevel(THl7Version v, const Level& component, std::size_t s) {
    Level level;
    if (IsComposite(v, component.type)) {
        if (const auto sub = Component(v, component.type, s)) {
            level.name = sub->name.empty() ? Numbered("Subcomponent", s) : std::string(sub->name);
            level.type = PartType(component.type, s, sub->dataType);
            level.tables.push_back(sub->table);
        } else {
            level.name = Numbered("Subcomponent", s);
        }
    } else {
        level.name = Numbered("Subcomponent", s);
        // Text before the first subcomponent delimiter of a primitive component still reads as
        // that component's type; the pieces after it have no type.
        if (s == 1)
            level.type = component.type;
    }
    // The component's tables also apply to its first subcomponent. They go after the
    // subcomponent's own table to keep the innermost first.
    if (s == 1)
        level.tables.insert(level.tables.end(), component.tables.begin(), component.tables.end());
    return level;
}

// Kind and tables of a value of `type`: a composite type given as one piece is
// its first component, and so on down.
Meaning Resolve(THl7Version v, std::string_view type, const std::vector<int>& outer) {
    Meaning m;
    std::vector<int> inner;
    // Goes down through first components, at most four levels, so definitions that refer to each
    // other in a circle cannot loop forever. A type whose first component is a DT becomes a Date
    // in the second round.
    for (int depth = 0; depth < 4 && !type.empty(); ++depth) {
        // Tested before the composite lookup: TS can have components of its own, and going into
        // them could lose the fact that this is a time.
        if (type == "TS" || type == "DTM") {
            m.kind = Kind::DateTime;
            break;
        }
        if (type == "DT") {
            m.kind = Kind::Date;
            break;
        }
        const auto first = IsComposite(v, type) ? FindHl7Component(v, type, 1) : std::nullopt;
        if (!first)
            break;
        // Each deeper table goes to the front, so the table closest to the text is tried first;
        // the outer ones follow after the loop.
        inner.insert(inner.begin(), first->table);
        type = first->dataType;
    }
    for (int t : inner)
        m.AddTable(t);
    for (int t : outer)
        m.AddTable(t);
    return m;
}

// A date that cannot be formatted is not an error: it falls through to the tables and in the end
// to the text as it stands. The first table that knows the code wins, so the order of the tables
// decides which meaning is shown.
std::string Shown(const Meaning& m, std::string text) {
    if (m.kind == Kind::DateTime) {
        if (auto formatted = FormatHl7DateTime(text))
            return *formatted;
    } else if (m.kind == Kind::Date) {
        if (auto formatted = FormatHl7Date(text))
            return *formatted;
    }
    for (int i = 0; i < m.tableCount; ++i) {
        if (auto meaning = FindHl7Code(m.tables[i], text))
            return text + " = " + std::string(*meaning);
    }
    return text;
}

// The text from the start of `first` to the end of `last`, both views into it.
std::string_view Span(std::string_view first, std::string_view last) {
    // Both views must lie in the same buffer, with last not starting before first; the pointer
    // difference means nothing otherwise.
    return std::string_view(first.data(), std::size_t(last.data() + last.size() - first.data()));
}

// MSH-1 and MSH-2: which delimiter each character is, where the message reads
// its delimiters from this very text; else each character as written.
void DelimiterParts(int number, std::string_view value, const THl7MessageContext& context,
                    THl7PartBounds bounds, THl7FieldParts& out) {
    const THl7Delimiters& d = context.delimiters;
    struct Role {
        char c;
        const char* what;
    };
    std::vector<Role> roles;
    if (number == 1) {
        roles.push_back({d.field, "field separator"});
    } else {
        // The order is that of the characters in MSH-2, because roles are matched to characters by
        // position.
        roles = {{d.component, "component separator"},
                 {d.repetition, "repetition separator"},
                 {d.escape, "escape character"},
                 {d.subcomponent, "subcomponent separator"}};
        // From 2.7 on, a fifth character has a role of its own. It is taken from the value itself,
        // so the comparison below cannot fail on it. For older versions a fifth character is
        // listed without a label. The names are compared as text, which orders them as long as
        // each number has one digit.
        if (value.size() == 5 && context.version.Name() >= std::string_view("2.7"))
            roles.push_back({value[4], "truncation character"});
    }
    // A malformed MSH-2 is not what the message reads with: as written then.
    bool named = number == 1 ? value.size() == 1 : value.size() == 4 || value.size() == 5;
    // One character that differs from the message's delimiter takes the labels off all of them,
    // not just its own.
    for (std::size_t i = 0; named && i < roles.size() && i < value.size(); ++i)
        named = value[i] == roles[i].c;
    // MSH-1 is one part, whatever it holds; MSH-2 one a character.
    const std::size_t n = number == 1 ? std::min<std::size_t>(value.size(), 1) : value.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (out.parts.size() >= bounds.maxParts) {
            out.more = true;
            break;
        }
        THl7FieldPart part;
        part.kind = THl7FieldPart::Kind::Delimiter;
        part.component = i + 1;
        // For MSH-2 this is a view of a single byte, as delimiters are single chars.
        part.raw = number == 1 ? value : value.substr(i, 1);
        part.node = number == 1 ? std::string("MSH.1") : std::string(part.raw);
        part.cut = part.raw.size() > bounds.maxShownBytes;
        part.shown = part.cut ? std::string(Utf8Prefix(part.raw, bounds.maxShownBytes))
                              : std::string(part.raw);
        // The label comes on top of maxShownBytes, which bounds only the text taken from the
        // value.
        if (named && i < roles.size())
            part.shown.append(" ").append(roles[i].what);
        out.parts.push_back(std::move(part));
    }
    out.standsAlone = number == 1;
}

} // namespace

std::string THl7FieldId::Text() const {
    return segment + "-" + std::to_string(number);
}

std::optional<THl7FieldId> ParseHl7FieldName(std::string_view text) {
    // The positions are fixed: three characters of segment, a dot, then the number. The shortest
    // valid name, such as "PID.7", has five characters, and testing that first makes the indexing
    // below valid.
    if (text.size() < 5 || !IsUpper(text[0]) || text[3] != '.')
        return std::nullopt;
    for (int i = 1; i < 3; ++i) {
        if (!IsUpper(text[i]) && !IsDigit(text[i]))
            return std::nullopt;
    }
    const std::string_view digits = text.substr(4);
    // At most five digits keep n at 99999 or less, so it cannot overflow. Refusing a leading zero
    // also rules out field 0.
    if (digits.empty() || digits.size() > 5 || digits[0] == '0')
        return std::nullopt;
    int n = 0;
    for (char c : digits) {
        if (!IsDigit(c))
            return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return THl7FieldId{std::string(text.substr(0, 3)), n};
}

std::optional<THl7Element> Hl7FieldDefinition(THl7Version version, const THl7FieldId& id,
                                              std::string_view valueType) {
    auto field = FindHl7Field(version, id.segment, id.number);
    // Only a VARIES field is changed, and only to a type the version knows. The name is taken from
    // the found definition, not from valueType, so the result does not refer to the caller's text.
    if (field && field->dataType == "VARIES" && !valueType.empty()) {
        if (const auto type = FindHl7DataType(version, valueType))
            field->dataType = type->name;
    }
    return field;
}

// Each piece with text becomes one part, after any headings it opens. For a field with type XPN,
// "A&B^C" gives a heading for component 1 at index 0, subcomponents "A" and "B" with parent 0, and
// component 2 "C" with parent -1. The heading's raw text grows from "A" to "A&B" as its pieces are
// read.
THl7FieldParts Hl7FieldParts(const THl7FieldId& id, std::string_view value,
                             const THl7MessageContext& context, std::string_view valueType,
                             THl7PartBounds bounds) {
    THl7FieldParts out;
    // These two have to be caught before the reader sees them: splitting them at the delimiters
    // they list would leave nothing to show.
    if (id.segment == "MSH" && (id.number == 1 || id.number == 2)) {
        DelimiterParts(id.number, value, context, bounds, out);
        return out;
    }
    const THl7Version v = context.version;
    const THl7Delimiters& d = context.delimiters;
    // An unknown field gives an empty definition, so its parts are named and numbered by position
    // alone.
    const THl7Element field = Hl7FieldDefinition(v, id, valueType).value_or(THl7Element{});
    const bool fieldComposite = IsComposite(v, field.dataType);
    const std::string fieldNode = id.segment + "." + std::to_string(id.number);
    std::vector<THl7FieldPart>& parts = out.parts;

    THl7PieceReader reader(value, d);
    // Kept as indexes and not as pointers because push_back may move the parts. -1 means that no
    // heading is open.
    int repetition = -1, component = -1; // indexes into parts of the open headings
    std::string decoded;
    while (reader.Next()) {
        // Checked once per piece, before its headings, so a heading is never left without its
        // first part. The list may therefore end up to two parts above the bound.
        if (parts.size() >= bounds.maxParts) {
            out.more = true;
            break;
        }
        // The buffer is reused, and the end of the previous round may have moved its text away;
        // clearing gives it a known state again.
        decoded.clear();
        const std::size_t read = AppendHl7Unescaped(reader.Raw(), d, decoded, bounds.maxShownBytes,
                                                    context.encoding.get());
        // A piece that decodes to nothing is none; one cut before its first
        // character still is one.
        if (decoded.empty() && read == reader.Raw().size())
            continue;
        int parent = -1;
        if (reader.Repeats()) {
            // A heading is opened at the first piece with text of a repetition, so an empty
            // repetition gets none while the numbers of the later ones stay as in the value.
            if (repetition < 0 ||
                parts[std::size_t(repetition)].repetition != reader.Repetition()) {
                THl7FieldPart rep;
                rep.kind = THl7FieldPart::Kind::Repetition;
                rep.heading = true;
                rep.repetition = reader.Repetition();
                rep.node = fieldNode + "[" + std::to_string(rep.repetition) + "]";
                rep.name = Numbered("Repetition", rep.repetition);
                rep.dataType = field.dataType;
                rep.raw = reader.Raw();
                parts.push_back(std::move(rep));
                repetition = int(parts.size()) - 1;
                // A component heading belongs to one repetition, so a new repetition closes it.
                component = -1;
            }
            // Widens the heading up to the current piece, with the delimiters in between: in
            // "A~B^C" the second heading starts as "B" and becomes "B^C".
            parts[std::size_t(repetition)].raw =
                Span(parts[std::size_t(repetition)].raw, reader.Raw());
            parent = repetition;
        }
        Level comp = ComponentLevel(v, field, reader.Component(), reader.HasComponents());
        const std::string compNode =
            fieldComposite ? std::string(field.dataType) + "." + std::to_string(reader.Component())
                           : fieldNode + "." + std::to_string(reader.Component());
        THl7FieldPart piece;
        piece.repetition = reader.Repetition();
        piece.component = reader.Component();
        Meaning meaning;
        if (reader.InSubcomponents()) {
            // ComponentLevel leaves the name empty for a lone primitive value, but a heading over
            // subcomponents needs one.
            if (comp.name.empty())
                comp.name = Numbered("Component", reader.Component());
            // The repetition is compared as well, because the same component number returns in
            // every repetition.
            if (component < 0 || parts[std::size_t(component)].component != reader.Component() ||
                parts[std::size_t(component)].repetition != reader.Repetition()) {
                THl7FieldPart heading;
                heading.kind = THl7FieldPart::Kind::Component;
                heading.heading = true;
                heading.repetition = reader.Repetition();
                heading.component = reader.Component();
                heading.node = compNode;
                heading.name = comp.name;
                heading.dataType = comp.type;
                heading.raw = reader.Raw();
                heading.parent = parent;
                parts.push_back(std::move(heading));
                component = int(parts.size()) - 1;
            }
            // Taken only after the heading has been pushed, and not used after the next push_back,
            // which may invalidate it.
            THl7FieldPart& open = parts[std::size_t(component)];
            open.raw = Span(open.raw, reader.Raw());
            const Level sub = SubcomponentLevel(v, comp, reader.Subcomponent());
            piece.kind = THl7FieldPart::Kind::Subcomponent;
            piece.subcomponent = reader.Subcomponent();
            piece.node = IsComposite(v, comp.type)
                             ? std::string(comp.type) + "." + std::to_string(reader.Subcomponent())
                             : compNode + "." + std::to_string(reader.Subcomponent());
            piece.name = sub.name;
            piece.dataType = sub.type;
            piece.parent = component;
            meaning = Resolve(v, sub.type, sub.tables);
        } else {
            // A component without subcomponents ends the open heading, so later pieces cannot
            // extend it.
            component = -1;
            piece.node = compNode;
            piece.name = comp.name;
            piece.dataType = comp.type;
            piece.parent = parent;
            meaning = Resolve(v, comp.type, comp.tables);
        }
        // Records the innermost table only, while Shown goes through all of them in order.
        piece.table = meaning.tableCount > 0 ? meaning.tables[0] : 0;
        piece.raw = reader.Raw();
        piece.cut = read < reader.Raw().size();
        // A cut piece is shown as decoded so far: the beginning of a longer text could pass for a
        // valid date or code and be given a wrong meaning.
        piece.shown = piece.cut ? std::move(decoded) : Shown(meaning, std::move(decoded));
        parts.push_back(std::move(piece));
    }
    // Looks at the delimiters and not just at the number of parts: "Smith^" gives a single part,
    // yet that part is a component and not the whole value.
    out.standsAlone = !reader.HasComponents() && !reader.Repeats() &&
                      (parts.empty() || (parts.size() == 1 && !parts[0].heading));
    return out;
}

// "hl7:PID.5" gives "PID.5", and a name without a colon is returned unchanged. The result is a
// view into the argument.
std::string_view Hl7LocalName(std::string_view name) {
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

namespace {

// "XPN.1", "CE.2": a data type's name, a dot and a number from 1.
bool SplitTypeAndNumber(std::string_view name, std::string_view& type, int& number) {
    const std::size_t dot = name.rfind('.');
    // Allows two to eight characters before the dot and one to five digits after it, which keeps
    // the number within 99999. For "XPN.1" the dot is at 3 and size minus dot is 2.
    if (dot == std::string_view::npos || dot < 2 || dot > 8 || dot + 1 >= name.size() ||
        name.size() - dot > 6 || name[dot + 1] == '0')
        return false;
    // An underscore fails here, so "REF_I12.1" is not taken for a type and a number. The number
    // may already have been changed when a later test fails, so both outputs count only when the
    // result is true.
    for (char c : name.substr(0, dot)) {
        if (!(IsUpper(c) || IsDigit(c)))
            return false;
    }
    number = 0;
    for (char c : name.substr(dot + 1)) {
        if (!IsDigit(c))
            return false;
        number = number * 10 + (c - '0');
    }
    type = name.substr(0, dot);
    return true;
}

// A group of a message structure as the standard encoding writes it
// (REF_I12.PROVIDER_CONTACT), by the definitions' name of the group.
std::string GroupName(THl7Version v, std::string_view name) {
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos || !FindHl7Message(v, name.substr(0, dot)))
        return {};
    // The first dot separates structure and group, and a group the definitions do not have gives
    // an empty name.
    const auto group = FindHl7Group(v, name.substr(0, dot), name.substr(dot + 1));
    return group ? std::string(*group) : std::string();
}

} // namespace

// A name of the form type and number is settled in the first block and never tried as a message or
// group. Other names are tried as a segment, then a message structure, then a group within one.
std::string Hl7ElementName(THl7Version v, std::string_view name) {
    std::string_view type;
    int number = 0;
    if (SplitTypeAndNumber(name, type, number)) {
        // A segment's field (PID.5), else a data type's component (XPN.1).
        if (const auto field = FindHl7Field(v, type, number))
            return std::string(field->name);
        // A known segment without that field number ends the search, so the name is not read as a
        // component of a data type with the same name.
        if (FindHl7Segment(v, type))
            return {};
        if (const auto component = FindHl7Component(v, type, number))
            return std::string(component->name);
        return {};
    }
    if (const auto segment = FindHl7Segment(v, name))
        return std::string(segment->description);
    if (const auto message = FindHl7Message(v, name))
        return std::string(*message);
    return GroupName(v, name);
}

bool Hl7MayHaveParts(const THl7FieldId& id, std::string_view value, const THl7Delimiters& d) {
    if (id.segment == "MSH" && (id.number == 1 || id.number == 2))
        return id.number == 2 && !value.empty();
    // The array has no terminating zero, so its length of 3 is passed explicitly. The answer may
    // be true for a value that then gives a single part, such as "Smith^", because empty pieces
    // are not looked for here.
    const char delimiters[] = {d.component, d.repetition, d.subcomponent};
    return value.find_first_of(std::string_view(delimiters, sizeof delimiters)) !=
           std::string_view::npos;
}
