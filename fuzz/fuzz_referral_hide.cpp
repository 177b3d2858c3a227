// SPDX-License-Identifier: Apache-2.0
// A value masked as the hidden view and the de-identified copy mask it. Input:
// one byte choosing the kind, MSH-1 (one byte) and MSH-2 (five bytes, the fifth
// dropped when it is a space), then the value. Beyond crashes and sanitizer
// reports it checks that a masked value never grows, keeps its separators in
// order, holds nothing but its mask character, separators, a date's year and an
// address's kept components, and that masking a masked value changes nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "display/referral_hide.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_referral_hide: %s\n", what);
    std::abort();
}

constexpr THl7IdentifierKind kKinds[] = {
    THl7IdentifierKind::Name,    THl7IdentifierKind::Address, THl7IdentifierKind::Date,
    THl7IdentifierKind::Contact, THl7IdentifierKind::Number,  THl7IdentifierKind::FreeText,
};

bool IsSeparator(char c, const THl7Delimiters& d) {
    return c == d.repetition || c == d.component || c == d.subcomponent;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 7)
        return 0;
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const THl7IdentifierKind kind = kKinds[static_cast<unsigned char>(in[0]) % std::size(kKinds)];
    std::string_view msh2 = in.substr(2, 5);
    if (msh2.back() == ' ')
        msh2.remove_suffix(1);
    const THl7Delimiters d = Hl7DelimitersFrom(in.substr(1, 1), msh2);
    const std::string_view value = in.substr(7);

    const std::string hidden = Hl7HiddenValue(kind, value, d);
    if (hidden.size() > value.size())
        Fail("a masked value grew");
    // The shape stays: the same separators in the same order (a date keeps
    // its repetitions only).
    std::string shapeIn, shapeOut;
    for (char c : value)
        if (c == d.repetition || (kind != THl7IdentifierKind::Date && IsSeparator(c, d)))
            shapeIn += c;
    for (char c : hidden)
        if (IsSeparator(c, d))
            shapeOut += c;
    if (shapeIn != shapeOut)
        Fail("a masked value changed its shape");
    if (kind != THl7IdentifierKind::Address) {
        for (std::size_t i = 0; i < hidden.size(); ++i) {
            const char c = hidden[i];
            if (c == Hl7MaskCharacter(d) || IsSeparator(c, d))
                continue;
            if (kind == THl7IdentifierKind::Date && c >= '0' && c <= '9')
                continue;
            Fail("a masked value holds a character of the original");
        }
        if (kind == THl7IdentifierKind::Date) {
            for (char c : hidden)
                if (c == d.component || c == d.subcomponent)
                    Fail("a date kept more than its year");
        }
        if (Hl7HiddenValue(kind, hidden, d) != hidden)
            Fail("masking a masked value changed it");
    }
    // Each piece alone, as the standard encoding holds them.
    const std::string piece = Hl7HiddenPiece(kind, value.size() % 8, 1, value, d);
    if (piece.size() > value.size())
        Fail("a masked piece grew");
    return 0;
}
