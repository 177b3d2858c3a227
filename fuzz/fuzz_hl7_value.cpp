// SPDX-License-Identifier: Apache-2.0
// A field value decoded and described as the tooltip does. Input: one byte
// choosing the field, MSH-1 (one byte) and MSH-2 (five bytes, the fifth dropped
// when it is a space), then the value. Beyond crashes and sanitizer reports it
// checks that unescaping never grows a value, that a bounded unescape is a
// prefix of the whole one, that the pieces hold no more than the value, and that
// the text keeps within its bounds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "display/hl7_cell_text.h"
#include "display/hl7_value.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_hl7_value: %s\n", what);
    std::abort();
}

constexpr const char* kFields[] = {"PID.5",  "PID.3",   "PID.7", "PID.8", "MSH.7", "MSH.9",
                                   "MSH.11", "OBX.5",   "AL1.4", "AL1.3", "MSH.2", "ZZZ.4",
                                   "PID",    "REF_I12", "XPN.1", "PID.99"};

std::size_t Characters(std::string_view s) {
    std::size_t n = 0;
    for (char c : s)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 7)
        return 0;
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const char* field = kFields[static_cast<unsigned char>(in[0]) % std::size(kFields)];
    std::string_view msh2 = in.substr(2, 5);
    if (msh2.back() == ' ')
        msh2.remove_suffix(1);
    THl7MessageContext context;
    context.delimiters = Hl7DelimitersFrom(in.substr(1, 1), msh2);
    context.version = Hl7Version(static_cast<unsigned char>(in[0]) / 16);
    // \X escapes of a single-byte document, opened once for the whole run.
    static const std::shared_ptr<const TTextEncoding> kWindows1252 =
        Hl7TextEncoding("windows-1252");
    if (in[0] & 1)
        context.encoding = kWindows1252;
    const std::string_view value = in.substr(7);
    const THl7Delimiters& d = context.delimiters;

    const std::string whole = Hl7Unescape(value, d);
    if (whole.size() > value.size())
        Fail("unescaping grew the value");
    std::string part;
    const std::size_t read = AppendHl7Unescaped(value, d, part, value.size() / 3);
    if (read > value.size() || whole.compare(0, part.size(), part) != 0)
        Fail("a bounded unescape is not a prefix of the whole one");

    const std::string wide = Hl7Unescape(value, d, kWindows1252.get());
    std::string widePart;
    AppendHl7Unescaped(value, d, widePart, value.size() / 3, kWindows1252.get());
    if (wide.compare(0, widePart.size(), widePart) != 0)
        Fail("a bounded unescape in windows-1252 is not a prefix of the whole one");

    std::size_t pieceBytes = 0;
    for (const THl7Piece& p : DecodeHl7Pieces(value, d)) {
        if (p.repetition == 0 || p.component == 0 || p.subcomponent == 0)
            Fail("a piece numbered from 0");
        pieceBytes += p.text.size();
    }
    if (pieceBytes > value.size())
        Fail("the pieces hold more than the value");

    const THl7TextBounds bounds{6, 200};
    const THl7CellText bounded =
        Hl7CellText(field, value, context, "PID-5 Patient name", "PID", bounds);
    std::size_t chars = 0;
    for (const std::string& line : bounded.lines)
        chars += Characters(line);
    if (bounded.lines.size() > bounds.maxLines || chars > bounds.maxChars + 1)
        Fail("the text went past its bounds");
    const THl7CellText full = Hl7CellText(field, value, context, "PID-5 Patient name", "PID");
    if (full.cut)
        Fail("unbounded text cut");
    if (!bounded.cut && bounded.lines != full.lines)
        Fail("a text within its bounds differs from the whole one");

    (void)FormatHl7DateTime(value);
    (void)FormatHl7Date(value);
    return 0;
}
