// SPDX-License-Identifier: Apache-2.0
#include "display/hl7_cell_text.h"

#include <algorithm>
#include <array>

#include "link/line_breaks.h"
#include "link/utf8.h"

namespace {

// Turns the content of one HL7 element into readable lines for a tooltip. Hl7CellText sends a
// field to FieldLines, which walks the value piece by piece, unescapes each piece, finds its name,
// kind and code tables through Facts and formats it with Shown. Other elements get at most one
// line describing a segment or message. Both routes write into a Lines object, which enforces the
// bounds and whose cut flag ends the walk early. Hl7PieceName and Hl7ShownPiece use the same
// lookups, so their results agree with the tooltip.
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "SEG<sep>N" with N from 1, no leading zero, at most five digits.
std::optional<THl7FieldId> ParseId(std::string_view text, char separator) {
    // The size test comes first so that the indexed reads stay inside the text; the shortest id,
    // such as "PID.5", has five characters.
    if (text.size() < 5 || !IsUpper(text[0]) || text[3] != separator)
        return std::nullopt;
    // The second and third characters may also be digits, as in AL1.
    for (int i = 1; i < 3; ++i) {
        if (!IsUpper(text[i]) && !IsDigit(text[i]))
            return std::nullopt;
    }
    const std::string_view digits = text.substr(4);
    if (digits.empty() || digits.size() > 5 || digits[0] == '0')
        return std::nullopt;
    // With at most five digits the number ends at 99999, so the sum cannot overflow.
    int n = 0;
    for (char c : digits) {
        if (!IsDigit(c))
            return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return THl7FieldId{std::string(text.substr(0, 3)), n};
}

// The length of the line break at text[i], 0 for none: CR LF, CR and LF as
// everywhere, and the Unicode line and paragraph separators, which a tooltip
// would break at too (so a line always shows as the one line it is counted as).
std::size_t BreakAt(std::string_view text, std::size_t i) {
    if (const std::size_t n = LineBreakAt(text, i))
        return n;
    const std::string_view rest = text.substr(i);
    // Each of these two separators takes three bytes in UTF-8.
    return rest.starts_with("\u2028") || rest.starts_with("\u2029") ? 3 : 0;
}

// Jumps between bytes that can begin a break. 0xE2 also begins other characters, such as the
// ellipsis, so BreakAt has to confirm each candidate.
std::size_t NextBreak(std::string_view text, std::size_t from) {
    for (std::size_t i = text.find_first_of("\r\n\xE2", from); i != std::string_view::npos;
         i = text.find_first_of("\r\n\xE2", i + 1)) {
        if (BreakAt(text, i))
            return i;
    }
    return std::string_view::npos;
}

// Lines within the bounds; once a line does not fit, nothing more is taken.
class Lines {
public:
    explicit Lines(THl7TextBounds bounds) : bounds_(bounds) {}

    bool Full() const { return text_.cut; }
    // `chars_` never exceeds maxChars, so this unsigned subtraction cannot wrap.
    std::size_t CharsLeft() const { return bounds_.maxChars - chars_; }

    void Add(std::string line) {
        if (Full())
            return;
        // A line beyond the limit is dropped without an ellipsis; only the cut flag records it.
        if (text_.lines.size() >= bounds_.maxLines) {
            text_.cut = true;
            return;
        }
        const std::size_t n = Utf8CharacterCount(line);
        if (n > CharsLeft()) {
            // With 10 characters allowed and 8 used, a line of 5 keeps its first 2 and gains an
            // ellipsis, which is not counted against the bounds.
            line = std::string(Utf8FirstCharacters(line, CharsLeft())) + "\u2026";
            text_.cut = true;
            chars_ = bounds_.maxChars;
        } else {
            chars_ += n;
        }
        text_.lines.push_back(std::move(line));
    }

    // `head` then the text; each of the text's own further lines on a line of
    // its own, indented by `indent`.
    void AddText(const std::string& head, std::string_view text, std::size_t indent) {
        // With head "X: " and indent 2, "a\r\nb" becomes "X: a" and "  b". An empty text still
        // gives one line holding the head.
        std::size_t pos = 0;
        bool first = true;
        while (!Full()) {
            const std::size_t end = NextBreak(text, pos);
            const std::string_view part =
                text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
            Add(first ? head + std::string(part) : std::string(indent, ' ') + std::string(part));
            first = false;
            if (end == std::string_view::npos)
                break;
            // Skipping the whole break keeps CR LF from counting as two.
            pos = end + BreakAt(text, end);
        }
    }

    // The last line holds only part of its text.
    void CutHere() {
        // A text that is already cut is left alone, so no second ellipsis is added.
        if (Full())
            return;
        if (!text_.lines.empty())
            text_.lines.back() += "\u2026";
        text_.cut = true;
    }

    // Moves the result out, so this must be the last call on the object.
    THl7CellText Take() { return std::move(text_); }

private:
    THl7TextBounds bounds_;
    std::size_t chars_ = 0;
    THl7CellText text_;
};

enum class Kind { Plain, DateTime, Date };

// What a piece is, as its field's data type says.
struct Meaning {
    std::string name; // empty: the value stands alone
    Kind kind = Kind::Plain;
    std::array<int, 8> tables{}; // innermost first; 0 ends the list
    int tableCount = 0;

    void AddTable(int table) {
        // Table 0 means there is none, and tables past the eighth are ignored.
        if (table && tableCount < static_cast<int>(tables.size()))
            tables[tableCount++] = table;
    }
};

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

// A TS's first part is its time, whatever type a version gives that part (2.1
// and 2.2 call it ST).
std::string_view PartType(std::string_view composite, std::size_t part, std::string_view type) {
    return composite == "TS" && part == 1 ? std::string_view("DTM") : type;
}

// The names of a component and of a subcomponent, their type and tables.
struct Level {
    std::string name;
    std::string_view type;
    std::vector<int> tables; // innermost first
};

// In a composite field the component's name, type and table come from the data type of that
// version, with a numbered name as the fallback. In any other field only the first component takes
// over the field's own type and table.
Level ComponentLevel(THl7Version v, const THl7Element& field, std::size_t c, bool valueHasComponents) {
    Level level;
    if (IsComposite(v, field.dataType)) {
        // The range test keeps a very large component number from being changed by the conversion
        // to int.
        const auto comp = c <= 65535 ? FindHl7Component(v, field.dataType, static_cast<int>(c))
                                     : std::nullopt;
        if (comp) {
            level.name = comp->name.empty() ? Numbered("Component", c) : std::string(comp->name);
            level.type = PartType(field.dataType, c, comp->dataType);
            level.tables.push_back(comp->table);
        } else {
            level.name = Numbered("Component", c);
        }
        // A coded field's table is its first component's (CE: the identifier).
        if (c == 1)
            level.tables.push_back(field.table);
        return level;
    }
    // A lone value in a simple field needs no label; once there are several components, even the
    // first is called "Component 1".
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
        const auto sub = s <= 65535 ? FindHl7Component(v, component.type, static_cast<int>(s))
                                    : std::nullopt;
        if (sub) {
            level.name = sub->name.empty() ? Numbered("Subcomponent", s) : std::string(sub->name);
            level.type = PartType(component.type, s, sub->dataType);
            level.tables.push_back(sub->table);
        } else {
            level.name = Numbered("Subcomponent", s);
        }
    } else {
        level.name = Numbered("Subcomponent", s);
        if (s == 1)
            level.type = component.type;
    }
    // The first subcomponent also inherits its component's tables, placed after its own because
    // inner tables are tried first.
    if (s == 1)
        level.tables.insert(level.tables.end(), component.tables.begin(), component.tables.end());
    return level;
}

// Kind and tables of a value of `type`: a composite type given as one piece is
// its first component, and so on down.
Meaning Resolve(THl7Version v, std::string name, std::string_view type, const std::vector<int>& outer) {
    Meaning m;
    m.name = std::move(name);
    std::vector<int> inner;
    // The depth limit ends the descent even if a type's first component leads back to the type
    // itself.
    for (int depth = 0; depth < 4 && !type.empty(); ++depth) {
        // Tested before the composite lookup, so a TS is treated as a time instead of being taken
        // apart.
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
        // Each step goes further inward, so its table goes to the front: table 5 followed by table
        // 7 gives 7, 5, and the outer tables follow.
        inner.insert(inner.begin(), first->table);
        type = first->dataType;
    }
    for (int t : inner)
        m.AddTable(t);
    for (int t : outer)
        m.AddTable(t);
    return m;
}

// A date or time that cannot be formatted falls through to the tables and finally to the text
// itself. The first table that knows the code wins, and the code stays visible, as in "F =
// Female".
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

// A piece's names and its meaning (kind, tables) in one pass.
struct PieceFacts {
    THl7PieceName name;
    Meaning meaning;
};

PieceFacts Facts(THl7Version v, const THl7Element& field, const THl7PieceReader& piece) {
    PieceFacts f;
    Level comp = ComponentLevel(v, field, piece.Component(), piece.HasComponents());
    if (piece.InSubcomponents()) {
        // FieldLines prints this name as a heading above the subcomponents, so it must not stay
        // empty.
        if (comp.name.empty())
            comp.name = Numbered("Component", piece.Component());
        const Level sub = SubcomponentLevel(v, comp, piece.Subcomponent());
        f.meaning = Resolve(v, sub.name, sub.type, sub.tables);
        f.name.subcomponent = sub.name;
    } else {
        f.meaning = Resolve(v, comp.name, comp.type, comp.tables);
    }
    // Moved only now, because SubcomponentLevel still reads from `comp` above.
    f.name.component = std::move(comp.name);
    return f;
}

// Writes the heading, a note if the fixed explanation names a different field, and then the
// non-empty pieces. A field unknown to the version is headed by its id alone, and its pieces are
// read with an empty definition.
void FieldLines(const THl7FieldId& id, std::string_view value, const THl7MessageContext& context,
                std::string_view explanation, Lines& out) {
    const THl7Version v = context.version;
    const THl7Delimiters& d = context.delimiters;
    const auto field = FindHl7Field(v, id.segment, id.number);
    std::string heading = id.Text();
    if (field && !field->name.empty())
        heading.append(" ").append(field->name);
    if (field && !field->dataType.empty())
        heading.append(" (").append(field->dataType).append(")");
    out.Add(std::move(heading));
    // An element PID.5 in a cell explained as "PID-3 Patient identifier list" gets this note; an
    // explanation without a field id gives none.
    if (const auto explained = ExplainedHl7Field(explanation); explained && *explained != id) {
        std::string line = "The box below explains this place as ";
        line.append(explanation).append("; the server sent ").append(id.Text()).append(" here.");
        out.Add(std::move(line));
    }
    // The encoding characters themselves are read as written.
    if (id.segment == "MSH" && (id.number == 1 || id.number == 2)) {
        if (!value.empty())
            out.AddText("", value, 2);
        return;
    }
    const THl7Element fieldDef = field.value_or(THl7Element{});
    THl7PieceReader reader(value, d);
    // These remember the headings already written, with 0 for none, so that a group is headed
    // once, before its first non-empty piece.
    std::size_t headedRep = 0, headedComp = 0, headedCompRep = 0;
    std::string text;
    while (!out.Full() && reader.Next()) {
        text.clear();
        // A UTF-8 character takes at most four bytes, so 100 characters left give room for 408
        // bytes, enough to show that the text exceeds the bound without decoding a huge value
        // whole. The test guards the multiplication against overflow.
        const std::size_t room = out.CharsLeft() > (std::size_t(-1) - 8) / 4 ? std::string::npos
                                                                             : out.CharsLeft() * 4 + 8;
        const std::size_t read = AppendHl7Unescaped(reader.Raw(), d, text, room, context.encoding.get());
        // Skipped before any heading is written, so an empty repetition or component leaves no
        // trace.
        if (text.empty())
            continue;
        const bool whole = read == reader.Raw().size();
        std::size_t indent = 0;
        if (reader.Repeats()) {
            if (headedRep != reader.Repetition()) {
                out.Add(Numbered("Repetition", reader.Repetition()) + ":");
                headedRep = reader.Repetition();
                // A new repetition has to print its component headings again.
                headedComp = 0;
            }
            indent = 2;
        }
        PieceFacts facts = Facts(v, fieldDef, reader);
        if (reader.InSubcomponents()) {
            if (headedComp != reader.Component() || headedCompRep != reader.Repetition()) {
                out.Add(std::string(indent, ' ') + facts.name.component + ":");
                headedComp = reader.Component();
                headedCompRep = reader.Repetition();
            }
            indent += 2;
        }
        const Meaning& meaning = facts.meaning;
        std::string head = std::string(indent, ' ');
        if (!meaning.name.empty())
            head += meaning.name + ": ";
        // Only a complete piece is formatted or looked up, since the start of a longer value could
        // pass for a date or a code.
        if (whole) {
            out.AddText(head, Shown(meaning, std::move(text)), indent + 2);
        } else {
            // Only bytes that are no characters of their own can leave the
            // bounded part within the bounds.
            out.AddText(head, text, indent + 2);
            out.CutHere();
        }
    }
}

} // namespace

THl7PieceName Hl7PieceName(THl7Version version, const THl7Element& field,
                           const THl7PieceReader& piece) {
    return Facts(version, field, piece).name;
}

// `decoded` is the piece's text after unescaping; it is matched against dates and tables as it
// stands.
std::string Hl7ShownPiece(THl7Version version, const THl7Element& field,
                          const THl7PieceReader& piece, std::string decoded) {
    return Shown(Facts(version, field, piece).meaning, std::move(decoded));
}

std::string THl7FieldId::Text() const { return segment + "-" + std::to_string(number); }

std::optional<THl7FieldId> ParseHl7FieldName(std::string_view elementName) {
    return ParseId(elementName, '.');
}

// "PID-5 Patient name" gives PID and 5. "PID - patient identification segment" gives nothing,
// because "PID" alone is too short for an id.
std::optional<THl7FieldId> ExplainedHl7Field(std::string_view explanation) {
    const std::size_t space = explanation.find(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    return ParseId(explanation.substr(0, space), '-');
}

// The name is tried as a field, then as a segment, then as a message. Failing these, the
// description of the enclosing segment is used if `segmentName` is given and known; otherwise the
// result has no lines.
THl7CellText Hl7CellText(std::string_view elementName, std::string_view value,
                         const THl7MessageContext& context, std::string_view explanation,
                         std::string_view segmentName, THl7TextBounds bounds) {
    Lines out(bounds);
    if (const auto id = ParseHl7FieldName(elementName)) {
        FieldLines(*id, value, context, explanation, out);
        return out.Take();
    }
    const THl7Version v = context.version;
    if (const auto segment = FindHl7Segment(v, elementName))
        out.Add(std::string(elementName) + " " + std::string(segment->description));
    else if (const auto message = FindHl7Message(v, elementName))
        out.Add(std::string(elementName) + " " + std::string(*message));
    else if (const auto parent = segmentName.empty() ? std::nullopt : FindHl7Segment(v, segmentName))
        out.Add(std::string(segmentName) + " " + std::string(parent->description));
    return out.Take();
}

// Breaks go only between lines, so there is no trailing one, and an empty list gives an empty
// text.
std::string JoinHl7Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i)
            text += '\n';
        text += lines[i];
    }
    return text;
}
