// SPDX-License-Identifier: Apache-2.0
#include "display/hl7_cell_text.h"

#include <algorithm>

#include "link/line_breaks.h"
#include "link/utf8.h"

namespace {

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
        std::size_t pos = 0;
        bool first = true;
        while (!Full()) {
            const std::size_t end = NextBreak(text, pos);
            const std::string_view part = text.substr(
                pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
            Add(first ? head + std::string(part) : std::string(indent, ' ') + std::string(part));
            first = false;
            if (end == std::string_view::npos)
                break;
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

void FieldLines(const THl7FieldId& id, std::string_view value, const THl7MessageContext& context,
                std::string_view explanation, std::string_view valueType, THl7TextBounds bounds,
                Lines& out) {
    const auto field = Hl7FieldDefinition(context.version, id, valueType);
    std::string heading = id.Text();
    if (field && !field->name.empty())
        heading.append(" ").append(field->name);
    if (field && !field->dataType.empty())
        heading.append(" (").append(field->dataType).append(")");
    out.Add(std::move(heading));
    if (const auto explained = ExplainedHl7Field(explanation); explained && *explained != id) {
        std::string line = "The box below explains this place as ";
        line.append(explanation).append("; the server sent ").append(id.Text()).append(" here.");
        out.Add(std::move(line));
    }
    // Each part gives a line at least: one more than the lines shows that the
    // text goes on. A part's text is decoded only as far as the characters go.
    THl7PartBounds partBounds;
    const std::size_t big = std::size_t(-1);
    partBounds.maxParts = bounds.maxLines >= big - 1 ? big : bounds.maxLines + 1;
    partBounds.maxShownBytes =
        bounds.maxChars > (big - 8) / 4 ? std::string::npos : bounds.maxChars * 4 + 8;
    const THl7FieldParts parts = Hl7FieldParts(id, value, context, valueType, partBounds);
    // A value that follows whole is not given a second time as its own part.
    if (bounds.valueFollows && parts.standsAlone && parts.parts.size() == 1) {
        const THl7FieldPart& only = parts.parts[0];
        if (only.cut ? value.starts_with(only.shown) : only.shown == value)
            return;
    }
    std::vector<std::size_t> depth(parts.parts.size());
    for (std::size_t i = 0; i < parts.parts.size() && !out.Full(); ++i) {
        const THl7FieldPart& part = parts.parts[i];
        depth[i] = part.parent < 0 ? 0 : depth[std::size_t(part.parent)] + 1;
        const std::size_t indent = depth[i] * 2;
        if (part.heading) {
            out.Add(std::string(indent, ' ') + part.name + ":");
            continue;
        }
        std::string head(indent, ' ');
        if (!part.name.empty())
            head += part.name + ": ";
        out.AddText(head, part.shown, indent + 2);
        if (part.cut)
            out.CutHere();
    }
    if (parts.more && !out.Full())
        out.CutHere();
}

} // namespace

std::optional<THl7FieldId> ExplainedHl7Field(std::string_view explanation) {
    const std::size_t space = explanation.find(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    // "PID-5" names the field whose element is PID.5.
    std::string name(explanation.substr(0, space));
    if (name.size() < 4 || name[3] != '-')
        return std::nullopt;
    name[3] = '.';
    return ParseHl7FieldName(name);
}

THl7CellText Hl7CellText(std::string_view elementName, std::string_view value,
                         const THl7MessageContext& context, std::string_view explanation,
                         std::string_view segmentName, THl7TextBounds bounds,
                         std::string_view valueType) {
    Lines out(bounds);
    if (const auto id = ParseHl7FieldName(elementName)) {
        FieldLines(*id, value, context, explanation, valueType, bounds, out);
        return out.Take();
    }
    const THl7Version v = context.version;
    if (const auto segment = FindHl7Segment(v, elementName))
        out.Add(std::string(elementName) + " " + std::string(segment->description));
    else if (const auto message = FindHl7Message(v, elementName))
        out.Add(std::string(elementName) + " " + std::string(*message));
    else if (const auto parent =
                 segmentName.empty() ? std::nullopt : FindHl7Segment(v, segmentName))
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
