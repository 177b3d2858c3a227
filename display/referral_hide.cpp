// SPDX-License-Identifier: Apache-2.0
#include "display/referral_hide.h"

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Each character of `piece` as one mask character: an escape sequence (closed by the
// next escape character) or a UTF-8 sequence counts once.
void AppendMasked(std::string& out, std::string_view piece, const THl7Delimiters& d) {
    const char escape = d.escape, mask = Hl7MaskCharacter(d);
    for (std::size_t i = 0; i < piece.size();) {
        const unsigned char c = static_cast<unsigned char>(piece[i]);
        if (piece[i] == escape) {
            const std::size_t close = piece.find(escape, i + 1);
            i = close == std::string_view::npos ? i + 1 : close + 1;
        } else if (c >= 0xC0) {
            ++i;
            while (i < piece.size() && (static_cast<unsigned char>(piece[i]) & 0xC0) == 0x80)
                ++i;
        } else {
            ++i;
        }
        out += mask;
    }
}

// The year of a date: its four first digits; masked whole when it has none.
void AppendYear(std::string& out, std::string_view piece, const THl7Delimiters& d) {
    if (piece.size() >= 4 && IsDigit(piece[0]) && IsDigit(piece[1]) && IsDigit(piece[2]) &&
        IsDigit(piece[3]))
        out.append(piece.substr(0, 4));
    else
        AppendMasked(out, piece, d);
}

} // namespace

char Hl7MaskCharacter(const THl7Delimiters& d) {
    const bool delimiter = d.field == '*' || d.component == '*' || d.repetition == '*' ||
                           d.escape == '*' || d.subcomponent == '*';
    return delimiter ? 'X' : '*';
}

std::string Hl7HiddenPiece(THl7IdentifierKind kind, std::size_t component, std::size_t subcomponent,
                           std::string_view piece, const THl7Delimiters& d) {
    std::string out;
    switch (kind) {
    case THl7IdentifierKind::Date:
        if (component == 1 && subcomponent == 1)
            AppendYear(out, piece, d);
        break;
    case THl7IdentifierKind::Address:
        if (Hl7AddressComponentStays(component))
            out.assign(piece);
        else
            AppendMasked(out, piece, d);
        break;
    default:
        AppendMasked(out, piece, d);
        break;
    }
    return out;
}

std::string Hl7HiddenValue(THl7IdentifierKind kind, std::string_view raw, const THl7Delimiters& d) {
    std::string out;
    out.reserve(raw.size());
    std::size_t component = 1, subcomponent = 1;
    std::size_t start = 0;
    // A date keeps its first piece's year; the rest of its repetition (time
    // zone, precision) goes, separators and all.
    bool dateDone = false;
    const auto piece = [&](std::size_t end) {
        const std::string_view text = raw.substr(start, end - start);
        if (kind == THl7IdentifierKind::Date) {
            if (!dateDone)
                AppendYear(out, text, d);
            dateDone = true;
        } else if (kind == THl7IdentifierKind::Address && Hl7AddressComponentStays(component)) {
            out.append(text);
        } else {
            AppendMasked(out, text, d);
        }
    };
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Split where the value's pieces are (THl7PieceReader): an escape
        // sequence never holds a separator, so one that seems to is two pieces.
        const char c = raw[i];
        if (c != d.repetition && c != d.component && c != d.subcomponent)
            continue;
        piece(i);
        start = i + 1;
        if (c == d.repetition) {
            component = subcomponent = 1;
            dateDone = false;
        } else if (c == d.component) {
            ++component;
            subcomponent = 1;
        } else {
            ++subcomponent;
        }
        if (kind != THl7IdentifierKind::Date || c == d.repetition)
            out += c;
    }
    piece(raw.size());
    // A date whose first piece holds nothing ("^D") still holds something:
    // an empty field would read, and walk, otherwise than the original.
    if (kind == THl7IdentifierKind::Date && out.empty() && !raw.empty())
        out += Hl7MaskCharacter(d);
    return out;
}

std::optional<std::string> Hl7HiddenFieldValue(const THl7FieldId& id, std::string_view raw,
                                               const THl7Delimiters& delimiters,
                                               std::string_view valueType) {
    const auto kind = Hl7IdentifierOf(id, valueType);
    if (!kind)
        return std::nullopt;
    return Hl7HiddenValue(*kind, raw, delimiters);
}
