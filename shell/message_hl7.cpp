// SPDX-License-Identifier: Apache-2.0
// The parts are named and shown by the grid tooltip's own rules
// (Hl7PieceName, Hl7ShownPiece in display/hl7_cell_text): the same names for
// components and subcomponents, the same dates, table meanings and escapes.
#include "shell/message_hl7.h"

#include <array>
#include <optional>
#include <utility>

#include "display/hl7_cell_text.h"
#include "display/hl7_definitions.h"
#include "display/hl7_value.h"
#include "link/xml_document.h"

// Gives names and parts to the rows of an HL7 message. The constructor settles the context
// (version, delimiters, text encoding) and the const methods only read it, so one object serves
// every element of that message. FieldParts first asks MayHaveParts for a cheap look at the bytes,
// then walks the text piece by piece and builds a flat list in which a heading comes before the
// parts that point to it through their parent index. ElementName and Description look names up in
// the definitions of the same version.
struct TMessageHl7::Impl {
    THl7MessageContext context;
};

namespace {

// A name without its namespace prefix.
std::string_view LocalName(std::string_view name) {
    // Cuts at the first colon, so "a:PID.5" becomes "PID.5". The result is a view into the
    // caller's text and lives no longer than that.
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// "XPN.1", "CE.2": a data type's name, a dot and a number from 1.
bool SplitTypeAndNumber(std::string_view name, std::string_view& type, int& number) {
    // Splits at the last dot: "PID.5" gives the type "PID" and the number 5. The type must have 2
    // to 8 characters. At most five digits are let through, so the number stays at or below 99999
    // and cannot overflow the int; a leading zero is refused, which also rules out 0.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot < 2 || dot > 8 || dot + 1 >= name.size() ||
        name.size() - dot > 6 || name[dot + 1] == '0')
        return false;
    // Only capitals and digits pass. A type with an underscore fails here, so such a name goes on
    // to the segment and message lookups in ElementName.
    for (char c : name.substr(0, dot)) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    // Written before the digits are checked, so after a false return `number` may have changed
    // while `type` has not. Use both only after true.
    number = 0;
    for (char c : name.substr(dot + 1)) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + (c - '0');
    }
    type = name.substr(0, dot);
    return true;
}

std::string Numbered(std::string_view what, std::size_t n) {
    return std::string(what) + ' ' + std::to_string(n);
}

bool IsComposite(THl7Version v, std::string_view type) {
    // A type the definitions don't know counts as not composite, the same as one without
    // components.
    const auto t = FindHl7DataType(v, type);
    return t && t->count > 0;
}

// The text from the start of `first` to the end of `last`, both views into it.
std::string Span(std::string_view first, std::string_view last) {
    // Both views must lie in one buffer, with `last` not before `first`. The delimiters between
    // them are copied too.
    return std::string(first.data(), std::size_t(last.data() + last.size() - first.data()));
}

} // namespace

TMessageHl7::TMessageHl7(const IXMLNode* message, std::string_view encoding) : impl_(new Impl) {
    // Without a message element only the encoding is set; version and delimiters keep the defaults
    // of the context.
    if (message)
        impl_->context = ReadHl7MessageContext(*message, encoding);
    else
        impl_->context.encoding = Hl7TextEncoding(encoding);
}

TMessageHl7::~TMessageHl7() {
    // Impl is complete only in this source, so the delete has to stand here. Copying is deleted in
    // the header, which leaves a single owner.
    delete impl_;
}

std::string TMessageHl7::ElementName(std::string_view name) const {
    const THl7Version v = impl_->context.version;
    name = LocalName(name);
    std::string_view type;
    int number = 0;
    if (SplitTypeAndNumber(name, type, number)) {
        // A segment's field (PID.5), else a data type's component (XPN.1).
        if (const auto field = FindHl7Field(v, type, number))
            return std::string(field->name);
        // A known segment without such a field ends the search, so its name is not tried as a data
        // type as well.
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
    return {};
}

bool TMessageHl7::MayHaveParts(std::string_view name, std::string_view text) const {
    // MSH-1 and MSH-2 hold the delimiters themselves; cut by those, they would fall apart into
    // meaningless parts.
    const auto id = ParseHl7FieldName(LocalName(name));
    if (!id || (id->segment == "MSH" && (id->number == 1 || id->number == 2)))
        return false;
    const THl7Delimiters& d = impl_->context.delimiters;
    // The array has no terminating zero, so the view below takes its length from sizeof.
    const char delimiters[] = {d.component, d.repetition, d.subcomponent};
    return text.find_first_of(std::string_view(delimiters, sizeof delimiters)) !=
           std::string_view::npos;
}

std::vector<TMessagePart> TMessageHl7::FieldParts(std::string_view name,
                                                  std::string_view text) const {
    std::vector<TMessagePart> parts;
    if (!MayHaveParts(name, text))
        return parts;
    // Can be used unchecked: MayHaveParts has already parsed the same name with success.
    const auto id = ParseHl7FieldName(LocalName(name));
    const THl7Version v = impl_->context.version;
    const THl7Delimiters& d = impl_->context.delimiters;
    // A field the definitions lack leaves an empty element here, and its parts are still listed.
    const THl7Element field = FindHl7Field(v, id->segment, id->number).value_or(THl7Element{});
    const std::string fieldNode = std::string(LocalName(name));
    const bool fieldComposite = IsComposite(v, field.dataType);

    THl7PieceReader reader(text, d);
    // Indexes and not pointers, because push_back can move the elements of `parts`. -1 means that
    // no heading is open.
    int repetition = -1, component = -1; // indexes into parts of the open headings
    std::size_t repNumber = 0, compNumber = 0, compRep = 0;
    std::string_view repFirst, compFirst;
    std::string decoded;
    while (reader.Next()) {
        // A value of many thousands of parts is read in the field's own row.
        if (parts.size() >= kMaxFieldParts) {
            TMessagePart more;
            more.node = "\u2026";
            more.shown = "more parts than are shown; the field's value holds them all";
            parts.push_back(std::move(more));
            break;
        }
        // The string was moved away at the end of the last round, so it is emptied before it is
        // appended to.
        decoded.clear();
        AppendHl7Unescaped(reader.Raw(), d, decoded, std::string::npos,
                           impl_->context.encoding.get());
        // An empty piece gets no row and opens no heading. Numbers come from the reader, so "A^^C"
        // still gives components 1 and 3.
        if (decoded.empty())
            continue;
        int parent = -1;
        if (reader.Repeats()) {
            // For "A^B~C" in PID.3 the first piece opens "PID.3[1]", whose raw text grows from "A"
            // to "A^B"; "C" then opens "PID.3[2]".
            if (repetition < 0 || repNumber != reader.Repetition()) {
                repNumber = reader.Repetition();
                repFirst = reader.Raw();
                TMessagePart rep;
                rep.node = fieldNode + "[" + std::to_string(repNumber) + "]";
                rep.hl7Name = Numbered("Repetition", repNumber);
                parts.push_back(std::move(rep));
                repetition = int(parts.size()) - 1;
                // A component heading belongs to its repetition, so the next repetition must open
                // its own.
                component = -1;
            }
            parts[std::size_t(repetition)].raw = Span(repFirst, reader.Raw());
            parts[std::size_t(repetition)].shown = parts[std::size_t(repetition)].raw;
            parent = repetition;
        }
        const THl7PieceName names = Hl7PieceName(v, field, reader);
        // Nodes as the standard encoding names them (XPN.1, FN.1) where the
        // data types are known, else by position.
        std::string_view compType;
        if (fieldComposite) {
            // The component number comes from the text and may be huge. Above 65535 nothing is
            // looked up, which keeps the cast to int in range.
            if (const auto c = reader.Component() <= 65535
                                   ? FindHl7Component(v, field.dataType, int(reader.Component()))
                                   : std::nullopt)
                compType = c->dataType;
        }
        const std::string compNode =
            fieldComposite ? std::string(field.dataType) + "." + std::to_string(reader.Component())
                           : fieldNode + "." + std::to_string(reader.Component());
        TMessagePart piece;
        if (reader.InSubcomponents()) {
            // Both numbers are compared: component 1 of the second repetition is not component 1
            // of the first.
            if (component < 0 || compNumber != reader.Component() || compRep != reader.Repetition()) {
                compNumber = reader.Component();
                compRep = reader.Repetition();
                compFirst = reader.Raw();
                TMessagePart heading;
                heading.node = compNode;
                heading.hl7Name = names.component.empty()
                                      ? Numbered("Component", reader.Component())
                                      : names.component;
                heading.parent = parent;
                parts.push_back(std::move(heading));
                component = int(parts.size()) - 1;
            }
            parts[std::size_t(component)].raw = Span(compFirst, reader.Raw());
            parts[std::size_t(component)].shown = parts[std::size_t(component)].raw;
            // A subcomponent is named by its component's own type where that is composite
            // ("FN.1"), else by position under the component ("XPN.1.2").
            piece.node = IsComposite(v, compType)
                             ? std::string(compType) + "." + std::to_string(reader.Subcomponent())
                             : compNode + "." + std::to_string(reader.Subcomponent());
            piece.hl7Name = names.subcomponent;
            piece.parent = component;
        } else {
            // A component without subcomponents is a row of its own and closes the heading before
            // it.
            component = -1;
            piece.node = compNode;
            piece.hl7Name = names.component;
            piece.parent = parent;
        }
        piece.shown = Hl7ShownPiece(v, field, reader, std::move(decoded));
        piece.raw = std::string(reader.Raw());
        parts.push_back(std::move(piece));
    }
    // A value without delimiters is the field's own value: it has no parts.
    if (parts.size() == 1 && parts[0].parent < 0 && !reader.HasComponents() && !reader.Repeats())
        parts.clear();
    return parts;
}

std::string TMessageHl7::Description(std::string_view name, std::string_view value,
                                     std::size_t maxLines, std::size_t maxChars) const {
    // The bounds go into the building of the text, not into a cut of the finished string.
    THl7TextBounds bounds;
    bounds.maxLines = maxLines;
    bounds.maxChars = maxChars;
    return JoinHl7Lines(Hl7CellText(LocalName(name), value, impl_->context, {}, {}, bounds).lines);
}
