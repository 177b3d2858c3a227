// SPDX-License-Identifier: Apache-2.0
// A field value split into its named, decoded parts, as the tooltip and the
// Message window read it. Input as fuzz_hl7_value's: one byte choosing the
// field (and the version and, for OBX-5, the type OBX-2 gives), MSH-1 (one
// byte) and MSH-2 (five bytes, the fifth dropped when it is a space), then the
// value. Beyond crashes and sanitizer reports it checks that every raw text is
// a view into the value, that parts nest in order under headings, that the
// bounds hold, and that a bounded reading is the start of the whole one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "display/hl7_cell_text.h"
#include "display/hl7_field_parts.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_hl7_field_parts: %s\n", what);
    std::abort();
}

constexpr const char* kFields[] = {"PID.5",  "PID.3",  "PID.7",  "PID.8", "MSH.7", "MSH.9",
                                   "MSH.11", "OBX.5",  "AL1.4",  "AL1.3", "MSH.1", "MSH.2",
                                   "ZZZ.4",  "PID.11", "MSH.12", "PID.99"};
constexpr const char* kValueTypes[] = {"", "CE", "TX", "NM", "ED", "XPN", "TS", "VARIES"};

void CheckParts(const THl7FieldParts& parts, std::string_view value, std::size_t maxParts) {
    if (parts.parts.size() > maxParts + 2)
        Fail("more parts than the bound lets in");
    for (std::size_t i = 0; i < parts.parts.size(); ++i) {
        const THl7FieldPart& p = parts.parts[i];
        if (p.raw.data() < value.data() ||
            p.raw.data() + p.raw.size() > value.data() + value.size())
            Fail("a raw text outside the value");
        if (p.parent >= static_cast<int>(i) || p.parent < -1)
            Fail("a part whose parent does not come before it");
        if (p.parent >= 0 && !parts.parts[static_cast<std::size_t>(p.parent)].heading)
            Fail("a part under a part that is no heading");
        if (!p.heading && !p.cut && p.shown.empty())
            Fail("a part with nothing to show");
    }
    if (parts.standsAlone && parts.parts.size() > 1)
        Fail("a value standing alone in more than one part");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 7)
        return 0;
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const auto choice = static_cast<unsigned char>(in[0]);
    const std::string field = kFields[choice % std::size(kFields)];
    const std::string_view valueType = kValueTypes[(choice / 16) % std::size(kValueTypes)];
    std::string_view msh2 = in.substr(2, 5);
    if (msh2.back() == ' ')
        msh2.remove_suffix(1);
    THl7MessageContext context;
    context.delimiters = Hl7DelimitersFrom(in.substr(1, 1), msh2);
    context.version = Hl7Version(choice / 16);
    const std::string_view value = in.substr(7);
    const THl7FieldId id = *ParseHl7FieldName(field);

    const THl7FieldParts whole = Hl7FieldParts(id, value, context, valueType);
    CheckParts(whole, value, kMaxFieldParts);
    if (!whole.parts.empty() && !Hl7MayHaveParts(id, value, context.delimiters) &&
        !whole.standsAlone)
        Fail("parts for a value said to have none");

    THl7PartBounds bounds;
    bounds.maxParts = 7;
    bounds.maxShownBytes = 16;
    const THl7FieldParts bounded = Hl7FieldParts(id, value, context, valueType, bounds);
    CheckParts(bounded, value, bounds.maxParts);
    if (bounded.parts.size() > whole.parts.size())
        Fail("a bounded reading has more parts than the whole one");
    for (std::size_t i = 0; i < bounded.parts.size(); ++i) {
        const THl7FieldPart& b = bounded.parts[i];
        const THl7FieldPart& w = whole.parts[i];
        if (b.node != w.node || b.name != w.name || b.parent != w.parent)
            Fail("a bounded reading names its parts otherwise");
        if (!b.cut && !b.heading && b.shown != w.shown)
            Fail("a part read whole within the bounds shows otherwise");
        if (b.cut && b.kind != THl7FieldPart::Kind::Delimiter &&
            !Hl7Unescape(b.raw, context.delimiters).starts_with(b.shown))
            Fail("a cut part is not the start of its text");
    }

    // The tooltip's lines from the same parts keep within their bounds.
    THl7TextBounds lines{6, 200};
    lines.valueFollows = (choice & 1) != 0;
    const THl7CellText text = Hl7CellText(field, value, context, {}, {}, lines, valueType);
    if (text.lines.size() > lines.maxLines)
        Fail("the text went past its lines");
    return 0;
}
