// SPDX-License-Identifier: Apache-2.0
#include "display/hl7_value.h"

#include <cstring>

#include "link/utf8.h"
#include "link/xml_document.h"

namespace {

bool IsEncodingCharacter(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f)
        return false;
    return !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
}

// The first match in document order wins, so a second MSH or a repeated field is ignored. Null
// means no match; the caller does not own the node.
const IXMLNode* FirstChildNamed(const IXMLNode& parent, std::string_view name) {
    const IXMLNodeList& children = parent.ChildNodes();
    for (int i = 0; i < children.Count(); ++i) {
        if (children.NameAt(i) == name && children.Item(i).NodeType() == TNodeType::Element)
            return &children.Item(i);
    }
    return nullptr;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Whether the bytes are UTF-8 text as XML allows it: well-formed, no overlong
// forms or surrogates, and no control character but tab, LF and CR.
bool IsText(std::string_view bytes) {
    std::size_t i = 0;
    std::uint32_t cp = 0;
    while (i < bytes.size()) {
        if (!NextUtf8Character(bytes, i, cp))
            return false;
        if ((cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || (cp >= 0x7f && cp <= 0x9F) ||
            cp == 0xFFFE || cp == 0xFFFF)
            return false;
    }
    return true;
}

// The bytes \Xhh...\ names, when the content (after the X) is an even number of
// hex digits naming text in the encoding (null: UTF-8), as UTF-8.
std::optional<std::string> HexText(std::string_view hex, const TTextEncoding* encoding) {
    // Digits are read in pairs below, so an odd count would index past the end.
    if (hex.empty() || hex.size() % 2 != 0)
        return std::nullopt;
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // For example "4A" gives 4 * 16 + 10 = 74, the letter J.
        bytes.push_back(static_cast<char>(hi * 16 + lo));
    }
    // The whole run is converted at once, so a character that takes several bytes in the encoding
    // can be spelled by several pairs. Without an encoding the bytes are taken as UTF-8, and
    // IsText below is what rejects malformed ones.
    if (encoding) {
        std::optional<std::string> text = encoding->ToUtf8(bytes);
        if (!text)
            return std::nullopt;
        bytes = std::move(*text);
    }
    if (!IsText(bytes))
        return std::nullopt;
    return bytes;
}

// True for an empty string too, so callers check the length themselves.
bool AllDigits(std::string_view s) {
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Expects digits only. Callers check that first and pass at most four, so the sum cannot overflow.
int Number(std::string_view digits) {
    int n = 0;
    for (char c : digits)
        n = n * 10 + (c - '0');
    return n;
}

// `month` must be 1 to 12, since it indexes the table; AppendDate checks that before calling. 2000
// has a 29 February, 1900 does not.
int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0))
        return 29;
    return kDays[month - 1];
}

// The date part YYYY[MM[DD]] as "YYYY-MM-DD"; false when invalid.
bool AppendDate(std::string_view d, std::string& out) {
    if (!(d.size() == 4 || d.size() == 6 || d.size() == 8) || !AllDigits(d))
        return false;
    // On a later failure `out` keeps what was already added: "20260230" leaves "2026-02" behind.
    // Callers must drop `out` when this returns false.
    out.append(d.substr(0, 4));
    if (d.size() >= 6) {
        const int month = Number(d.substr(4, 2));
        if (month < 1 || month > 12)
            return false;
        out += '-';
        out.append(d.substr(4, 2));
        if (d.size() == 8) {
            const int day = Number(d.substr(6, 2));
            if (day < 1 || day > DaysInMonth(Number(d.substr(0, 4)), month))
                return false;
            out += '-';
            out.append(d.substr(6, 2));
        }
    }
    return true;
}

// How much of plain text fits `room` bytes without cutting a UTF-8 character:
// at least one character, so that a bounded read always gets on.
std::size_t PlainPart(std::string_view text, std::size_t room) {
    std::size_t n = Utf8Prefix(text, room).size();
    // The first character alone is longer than `room`. It is taken whole: with room for 1 byte, a
    // two-byte character still gives 2. Returning 0 would leave the loop in AppendHl7Unescaped at
    // the same place forever.
    if (n == 0) {
        n = 1;
        while (n < text.size() && n < 4 && IsUtf8Continuation(text[n]))
            ++n;
    }
    return n;
}

} // namespace

THl7Delimiters Hl7DelimitersFrom(std::optional<std::string_view> msh1,
                                 std::optional<std::string_view> msh2) {
    THl7Delimiters d;
    const bool fieldOk = msh1 && msh1->size() == 1 && IsEncodingCharacter((*msh1)[0]);
    if (fieldOk)
        d.field = (*msh1)[0];
    // A fifth character must pass the same checks, but it is not stored.
    bool encodingOk = msh2 && (msh2->size() == 4 || msh2->size() == 5);
    if (encodingOk) {
        for (std::size_t i = 0; i < msh2->size() && encodingOk; ++i) {
            const char c = (*msh2)[i];
            encodingOk =
                IsEncodingCharacter(c) && c != d.field && msh2->find(c) == i; // each character once
        }
    }
    // MSH-2 is taken whole or not at all: in "^~\^" the last character is first found at 0, not 3,
    // so all four defaults stay. An MSH-1 of "#" survives that, but "^" would then separate both
    // fields and components, so it goes back to "|".
    if (encodingOk) {
        d.component = (*msh2)[0];
        d.repetition = (*msh2)[1];
        d.escape = (*msh2)[2];
        d.subcomponent = (*msh2)[3];
    } else if (fieldOk && THl7Delimiters().field != d.field &&
               std::string_view("^~\\&").find(d.field) != std::string_view::npos) {
        // MSH-1 clashes with the default encoding characters.
        d.field = '|';
    }
    return d;
}

std::shared_ptr<const TTextEncoding> Hl7TextEncoding(std::string_view encoding) {
    // Null tells HexText to skip conversion; an empty name counts as UTF-8.
    if (encoding.empty() || TTextEncoding::IsUtf8Name(encoding))
        return nullptr;
    return std::make_shared<const TTextEncoding>(std::string(encoding));
}

THl7MessageContext ReadHl7MessageContext(const IXMLNode& message, std::string_view encoding) {
    THl7MessageContext context;
    // Set before the MSH lookup, so that a message without an MSH still carries its document's
    // encoding along with the default delimiters.
    context.encoding = Hl7TextEncoding(encoding);
    const IXMLNode* msh = FirstChildNamed(message, "MSH");
    if (!msh)
        return context;
    auto field = [&](std::string_view name) -> std::optional<std::string_view> {
        const IXMLNode* f = FirstChildNamed(*msh, name);
        return f ? Hl7LoneText(*f) : std::nullopt;
    };
    // Must come before the version is cut, which uses these delimiters.
    context.delimiters = Hl7DelimitersFrom(field("MSH.1"), field("MSH.2"));
    std::optional<std::string_view> version = field("MSH.12");
    if (version) {
        // "2.5^DEU" becomes "2.5". With no delimiter `end` is npos and the whole text is kept.
        const std::size_t end = version->find_first_of(
            std::string{context.delimiters.component, context.delimiters.repetition,
                        context.delimiters.subcomponent});
        version = version->substr(0, end);
    }
    context.version = ResolveHl7Version(version);
    return context;
}

std::size_t AppendHl7Unescaped(std::string_view raw, const THl7Delimiters& d, std::string& out,
                               std::size_t maxAppend, const TTextEncoding* encoding) {
    // The bound counts only what this call adds, not what `out` already held.
    const std::size_t start = out.size();
    std::size_t i = 0;
    // The bound is tested between steps only, so a sequence that has been started is written in
    // full.
    while (i < raw.size() && out.size() - start < maxAppend) {
        const char* from = raw.data() + i;
        const void* esc = std::memchr(from, d.escape, raw.size() - i);
        std::size_t plainEnd =
            esc ? static_cast<std::size_t>(static_cast<const char*>(esc) - raw.data()) : raw.size();
        // Plain text up to the next escape character is copied first; after this branch, i is at
        // an escape character.
        if (plainEnd > i) {
            const std::size_t n =
                PlainPart(raw.substr(i, plainEnd - i), maxAppend - (out.size() - start));
            out.append(raw.substr(i, n));
            i += n;
            continue;
        }
        // An escape character at i: its sequence runs to the next one.
        const std::size_t close = raw.find(d.escape, i + 1);
        if (close == std::string_view::npos) {
            // Unterminated: as written, and so is everything after it.
            const std::size_t n = PlainPart(raw.substr(i), maxAppend - (out.size() - start));
            out.append(raw.substr(i, n));
            i += n;
            continue;
        }
        const std::string_view content = raw.substr(i + 1, close - i - 1);
        const std::string_view written = raw.substr(i, close - i + 1);
        if (content.size() == 1) {
            switch (content[0]) {
            case 'F':
                out += d.field;
                break;
            case 'S':
                out += d.component;
                break;
            case 'T':
                out += d.subcomponent;
                break;
            case 'R':
                out += d.repetition;
                break;
            case 'E':
                out += d.escape;
                break;
            case 'H':
            case 'N':
                break;
            default:
                out.append(written);
                break;
            }
        } else if (content == ".br") {
            out += '\n';
        } else if (!content.empty() && content[0] == 'X') {
            if (auto bytes = HexText(content.substr(1), encoding))
                out += *bytes;
            else
                out.append(written);
        } else if (content.empty()) {
            // Two escape characters in a row name nothing: the first is text,
            // and the second may open a sequence of its own.
            out += d.escape;
            i += 1;
            continue;
        } else {
            out.append(written);
        }
        i = close + 1;
    }
    // A caller with a bound can go on from raw.substr(i), as i is never inside a sequence that was
    // decoded.
    return i;
}

std::string Hl7Unescape(std::string_view raw, const THl7Delimiters& delimiters,
                        const TTextEncoding* encoding) {
    std::string out;
    AppendHl7Unescaped(raw, delimiters, out, std::string::npos, encoding);
    return out;
}

THl7PieceReader::THl7PieceReader(std::string_view value, const THl7Delimiters& delimiters)
    : value_(value), delimiters_(delimiters) {
    // The field and escape characters are left out: neither cuts a value into pieces. The cast
    // keeps the index within 0 to 255.
    for (char c : {delimiters.component, delimiters.repetition, delimiters.subcomponent})
        isDelimiter_[static_cast<unsigned char>(c)] = true;
    repeats_ = value.find(delimiters.repetition) != std::string_view::npos;
    hasComponents_ = value.find(delimiters.component) != std::string_view::npos;
}

// The next* counters hold the place after the delimiter just passed, so each piece gets its
// numbers before that delimiter moves them. "A^B&C~D" gives A at 1.1.1, B at 1.2.1, C at 1.2.2 and
// D at 2.1.1 (repetition, component, subcomponent).
bool THl7PieceReader::Next() {
    while (!done_) {
        std::size_t end = pos_;
        while (end < value_.size() && !isDelimiter_[static_cast<unsigned char>(value_[end])])
            ++end;
        rep_ = nextRep_;
        comp_ = nextComp_;
        sub_ = nextSub_;
        raw_ = value_.substr(pos_, end - pos_);
        if (end == value_.size()) {
            done_ = true;
            inSubcomponents_ = sub_ > 1;
        } else {
            const char c = value_[end];
            // Looking at the delimiter that follows lets B in "B&C" count as a subcomponent
            // although its own number is still 1.
            inSubcomponents_ = sub_ > 1 || c == delimiters_.subcomponent;
            if (c == delimiters_.subcomponent) {
                ++nextSub_;
            } else if (c == delimiters_.component) {
                ++nextComp_;
                nextSub_ = 1;
            } else {
                ++nextRep_;
                nextComp_ = nextSub_ = 1;
            }
            pos_ = end + 1;
        }
        // Empty pieces still moved the counters, so "^^X" gives only X, with component number 3.
        if (!raw_.empty())
            return true;
    }
    raw_ = {};
    return false;
}

std::vector<THl7Piece> DecodeHl7Pieces(std::string_view value, const THl7Delimiters& delimiters,
                                       const TTextEncoding* encoding) {
    std::vector<THl7Piece> pieces;
    THl7PieceReader reader(value, delimiters);
    while (reader.Next()) {
        pieces.push_back({reader.Repetition(), reader.Component(), reader.Subcomponent(),
                          Hl7Unescape(reader.Raw(), delimiters, encoding)});
    }
    return pieces;
}

std::optional<std::string> FormatHl7DateTime(std::string_view text) {
    // Split off the offset first: +/-ZZZZ at the end.
    std::string_view offset;
    // A dash inside the date also counts as a sign: "2026-12" leaves the offset "-12", which is
    // too short, and is refused.
    const std::size_t sign = text.find_first_of("+-");
    if (sign != std::string_view::npos) {
        offset = text.substr(sign);
        text = text.substr(0, sign);
        if (offset.size() != 5 || !AllDigits(offset.substr(1)) ||
            Number(offset.substr(1, 2)) > 23 || Number(offset.substr(3, 2)) > 59)
            return std::nullopt;
    }
    std::string_view fraction;
    // The offset is already gone, so all that follows the dot must be digits.
    const std::size_t dot = text.find('.');
    if (dot != std::string_view::npos) {
        fraction = text.substr(dot + 1);
        text = text.substr(0, dot);
        // Fractions only after the seconds.
        if (text.size() != 14 || fraction.empty() || fraction.size() > 4 || !AllDigits(fraction))
            return std::nullopt;
    }
    if (text.size() > 14 || !AllDigits(text))
        return std::nullopt;
    std::string out;
    // Five or seven digits fail in AppendDate; a time is reached only after a full eight-digit
    // date.
    if (!AppendDate(text.substr(0, std::min<std::size_t>(text.size(), 8)), out))
        return std::nullopt;
    const std::string_view time = text.size() > 8 ? text.substr(8) : std::string_view();
    if (time.size() % 2 != 0)
        return std::nullopt;
    // At most 14 digits leave at most 6 for the time, so i / 2 stays within these three limits.
    static constexpr int kLimits[] = {23, 59, 59};
    for (std::size_t i = 0; i < time.size(); i += 2) {
        if (Number(time.substr(i, 2)) > kLimits[i / 2])
            return std::nullopt;
        out += i == 0 ? ' ' : ':';
        out.append(time.substr(i, 2));
    }
    if (!fraction.empty()) {
        out += '.';
        out.append(fraction);
    }
    // An offset is kept without a time as well: "2026+0100" gives "2026 +01:00".
    if (!offset.empty()) {
        out += ' ';
        out += offset[0];
        out.append(offset.substr(1, 2));
        out += ':';
        out.append(offset.substr(3, 2));
    }
    return out;
}

std::optional<std::string> FormatHl7Date(std::string_view text) {
    // The whole text must be the date; a time or offset makes it fail.
    std::string out;
    if (!AppendDate(text, out))
        return std::nullopt;
    return out;
}

std::optional<std::string_view> Hl7LoneText(const IXMLNode& node) {
    if (node.NodeType() != TNodeType::Element)
        return std::nullopt;
    const IXMLNodeList& children = node.ChildNodes();
    if (children.Count() != 1 || children.Item(0).NodeType() != TNodeType::Text)
        return std::nullopt;
    const VariantView value = children.ValueAt(0);
    // A text node with a null value gives an empty view, which is distinct from nullopt: the field
    // is there but empty.
    return value ? *value : std::string_view();
}
