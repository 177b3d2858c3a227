// SPDX-License-Identifier: Apache-2.0
#include "link/er7.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>

#include "link/line_breaks.h"
#include "link/text_encoding.h"
#include "link/utf8.h"

namespace {

// Skipped at the very start of the input, by LooksLikeEr7 and by Reader::Run. Offsets still count
// it, so the first line after it has offset 3.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool IsAsciiAlnum(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Holds whether char is signed or not: a byte from 0x80 up is either negative and fails the first
// test, or too large and fails the second. Space, tab and the other control characters are refused
// too.
bool IsSeparator(char c) noexcept {
    return c > ' ' && c < 0x7F && !IsAsciiAlnum(c);
}

// These three carry their own field separator as their fourth byte; other segments must follow one
// set before them.
bool IsHeaderName(std::string_view name) noexcept {
    return name == "MSH" || name == "FHS" || name == "BHS";
}

bool IsEnvelopeName(std::string_view name) noexcept {
    return name == "FHS" || name == "BHS" || name == "BTS" || name == "FTS";
}

// Whether the line's first three bytes name a segment that ends a message.
bool EndsMessage(std::string_view line) noexcept {
    // substr from 0 is fine on a line shorter than three bytes. The fourth byte is not looked at
    // here: "MSHX" ends the message too, and SegmentName then refuses it when Run reaches the
    // line.
    const std::string_view name = line.substr(0, 3);
    return name == "MSH" || IsEnvelopeName(name);
}

bool IsBlankLine(std::string_view line) noexcept {
    for (const char c : line)
        if (c != ' ' && c != '\t')
            return false;
    return true;
}

// Some bytes for an error text: printable ASCII as it is, anything else as
// \xNN, cut after a few characters.
std::string Shown(std::string_view bytes) {
    constexpr std::size_t kMost = 16;
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (std::size_t i = 0; i < bytes.size() && i < kMost; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        // The quote and the backslash are escaped as well, so the quoted text can be read back
        // without doubt; byte 0xE9 comes out as \xE9.
        if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
            out += char(b);
        } else {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    }
    out += bytes.size() > kMost ? "...\"" : "\"";
    return out;
}

std::string Hex(unsigned char b) {
    static const char kHex[] = "0123456789ABCDEF";
    return {kHex[b >> 4], kHex[b & 0xF]};
}

// One line of the input and where it is.
struct Line {
    // A view into the input itself, without the line break. AppendText takes pointer differences
    // against it to find a column, so it must not be replaced by a view of a copy.
    std::string_view text;
    std::size_t number = 0; // 1-based
    std::size_t offset = 0; // of its first byte in the input
};

// Walks the lines of the input, skipping blank ones; copyable, so that a
// message's extent can be found ahead of reading it.
struct LineCursor {
    std::string_view bytes;
    std::size_t pos = 0;
    std::size_t number = 0; // of the last line handed out

    // Leaves `line` untouched when it returns false, so the caller still holds the last line
    // handed out.
    bool Next(Line& line) {
        while (pos < bytes.size()) {
            std::size_t end = pos;
            while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n')
                ++end;
            const std::size_t start = pos;
            pos = end + LineBreakAt(bytes, end);
            ++number;
            const std::string_view text = bytes.substr(start, end - start);
            if (!IsBlankLine(text)) {
                line = {text, number, start};
                return true;
            }
        }
        return false;
    }
};

// The character set a message's bytes are in, as its declaration names it.
struct Charset {
    std::string name;              // "UTF-8", "ISO-8859-1", ...
    bool utf8 = false;             // checked as UTF-8
    std::array<bool, 128> high{};  // for an 8-bit set: which bytes 0x80-0xFF are characters
    std::array<bool, 256> plain{}; // bytes copied as they are, needing no look
};

// MSH-18's name for an ISO 8859 part ("8859/1" to "8859/9", "8859/15"), as
// iconv knows it; empty for anything else.
std::string Iso8859Name(std::string_view value) {
    constexpr std::string_view kPrefix = "8859/";
    if (!value.starts_with(kPrefix))
        return {};
    const std::string_view part = value.substr(kPrefix.size());
    // One digit from 1 to 9, or exactly "15": "8859/15" gives "ISO-8859-15", while "8859/10" and
    // "8859/0" give an empty name and so count as unknown in CharsetFor.
    if ((part.size() == 1 && part[0] >= '1' && part[0] <= '9') || part == "15")
        return "ISO-8859-" + std::string(part);
    return {};
}

// Turns the whole input into out_ in one pass. Run handles the envelope segments and hands each
// MSH to ReadMessage, which takes the lines up to the next MSH or envelope segment. A failure is
// recorded by Fail and travels up as an empty name, a null pointer or false, which ends the loop
// in Run; messages finished before it stay in out_.messages. The input is viewed, not copied, so
// it must outlive the reader.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    Er7Reading Run() {
        if (bytes_.size() > kEr7MaxBytes) {
            Fail(0, 0, "the file is larger than 64 MiB");
            // A member is not moved from on return by itself, hence the explicit move. It leaves
            // out_ emptied, so a Reader is good for one Run.
            return std::move(out_);
        }
        LineCursor cursor{bytes_, bytes_.starts_with(kBom) ? kBom.size() : 0, 0};
        Line line;
        // An input that is empty or holds nothing but blank lines skips the loop: no messages and
        // no error.
        bool have = cursor.Next(line);
        while (have && out_.error.empty()) {
            const std::string_view name = SegmentName(line);
            if (name.empty())
                break;
            // Counts envelope segments as well, and counts the MSH before ReadMessage stores the
            // number. After FHS and BHS, the first message's segment is 3.
            ++segments_;
            if (name == "MSH") {
                // ReadMessage has already moved `line` to the first line after the message, so
                // asking the cursor again here would lose that line.
                have = ReadMessage(cursor, line);
                continue;
            }
            // Reached for a line before the first MSH or right after an envelope segment; after an
            // MSH, ReadMessage takes such lines as part of its message.
            if (!IsEnvelopeName(name)) {
                Fail(line.number, 1,
                     std::string(name) + " segment outside a message (MSH expected before it)");
                break;
            }
            // text[3] exists because SegmentName has checked it for the header names. A trailer
            // closes what its header opened: BTS forgets the batch's separator, FTS both. Neither
            // changes separator_.
            if (name == "FHS")
                fileSeparator_ = separator_ = line.text[3];
            else if (name == "BHS")
                batchSeparator_ = separator_ = line.text[3];
            else if (name == "BTS")
                batchSeparator_ = 0;
            else
                fileSeparator_ = batchSeparator_ = 0;
            // The line is kept as its raw bytes: no character set is worked out for it and nothing
            // is escaped.
            out_.envelope.push_back({std::string(name), line.number, std::string(line.text)});
            have = cursor.Next(line);
        }
        return std::move(out_);
    }

private:
    std::string_view bytes_;
    Er7Reading out_;
    std::size_t segments_ = 0;
    char separator_ = '|'; // the field separator of the last header or message read
    // The open file's and batch's own separators (FHS-1, BHS-1); 0: none open.
    char fileSeparator_ = 0, batchSeparator_ = 0;
    // Keyed by character set name, so the tables are built once however many messages share a set.
    // The pointers CharsetFor returns stay valid as long as the reader.
    std::map<std::string, std::unique_ptr<Charset>> charsets_;

    void Fail(std::size_t line, std::size_t column, const std::string& why) {
        out_.errorLine = line;
        out_.errorColumn = column;
        out_.error = line == 0 ? why : "line " + std::to_string(line) + ": " + why;
    }

    // The line's segment name, or empty after failing.
    std::string_view SegmentName(const Line& line) {
        const std::string_view text = line.text;
        // The length is tested first, so a short line fails without a read past its end. A capital
        // letter must lead and digits may follow: "PV1" passes, "1PV" does not.
        bool ok = text.size() >= 3 && text[0] >= 'A' && text[0] <= 'Z';
        for (std::size_t i = 1; ok && i < 3; ++i)
            ok = (text[i] >= 'A' && text[i] <= 'Z') || (text[i] >= '0' && text[i] <= '9');
        if (!ok) {
            Fail(line.number, 1,
                 "segment name expected (three capital letters or digits), found " +
                     Shown(text.substr(0, text.find(separator_))));
            return {};
        }
        const std::string_view name = text.substr(0, 3);
        if (IsHeaderName(name)) {
            // A header introduces its separator instead of matching an earlier one, so any ASCII
            // punctuation mark will do. Run and ReadMessage rely on this check when they read
            // text[3].
            if (text.size() < 4 || !IsSeparator(text[3])) {
                Fail(line.number, 4,
                     "field separator expected after " + std::string(name) + ", found " +
                         (text.size() < 4 ? std::string("the end of the line")
                                          : Shown(text.substr(3, 1))));
                return {};
            }
        } else if (name == "BTS" || name == "FTS") {
            // A trailer is written with its header's separator, which need not
            // be the last message's; without a header, its own is taken.
            const char header =
                name == "BTS" && batchSeparator_ != 0 ? batchSeparator_ : fileSeparator_;
            // Two separators are accepted for a trailer: the last one read and its header's. With
            // "FHS|" and a last message using '#', separator_ is '#' and header is '|', so both
            // "FTS|1" and "FTS#1" pass while "FTS$1" fails. A trailer of just three bytes has
            // nothing to check.
            if (text.size() > 3 && text[3] != separator_ &&
                (header != 0 ? text[3] != header : !IsSeparator(text[3]))) {
                const char expected = header != 0 ? header : separator_;
                Fail(line.number, 4,
                     "field separator " + Shown(std::string_view(&expected, 1)) +
                         " expected after " + std::string(name) + ", found " +
                         Shown(text.substr(3)));
                return {};
            }
        } else if (text.size() > 3 && text[3] != separator_) {
            // This also catches names longer than three characters: in "PIDX|1" the byte after
            // "PID" is 'X', not the separator.
            Fail(line.number, 4,
                 "field separator " + Shown(std::string_view(&separator_, 1)) + " expected after " +
                     std::string(name) + ", found " + Shown(text.substr(3)));
            return {};
        }
        return name;
    }

    // The character set of a message: MSH-18's first repetition where it names
    // one, else UTF-8 for well-formed UTF-8 and ISO-8859-1 for anything else.
    // Null after failing.
    const Charset* CharsetFor(const Line& msh, std::string_view msh18, std::string_view bytes) {
        std::size_t bad = 0;
        const bool utf8 = Utf8Valid(bytes, bad);
        std::string name;
        if (msh18 == "UNICODE UTF-8") {
            if (!utf8) {
                const Line at = LineAt(msh, bad);
                Fail(at.number, bad - at.offset + 1,
                     "the bytes are not UTF-8, which MSH-18 names (\"UNICODE UTF-8\")");
                return nullptr;
            }
            name = "UTF-8";
        } else if (std::string part = Iso8859Name(msh18); !part.empty()) {
            // The bytes are not checked against the set here; AppendText refuses one that the set
            // has no character for when it comes to it, and can then name the field.
            name = part;
        } else if (msh18.empty() || msh18 == "ASCII") {
            // A lone byte E9 is not well-formed UTF-8 and selects ISO-8859-1; the pair C3 A9 is,
            // and selects UTF-8. Pure ASCII passes as UTF-8.
            name = utf8 ? "UTF-8" : "ISO-8859-1";
        } else {
            // An unknown name does no harm while every byte is below 0x80, as the message then
            // reads the same in UTF-8; one higher byte makes it an error.
            bool ascii = true;
            for (const char c : bytes)
                ascii = ascii && static_cast<unsigned char>(c) < 0x80;
            if (!ascii) {
                Fail(msh.number, 0,
                     "MSH-18 names the character set " + Shown(msh18) +
                         ", which this reader does not know (UNICODE UTF-8, 8859/1 to 8859/9, "
                         "8859/15 and ASCII are read)");
                return nullptr;
            }
            name = "UTF-8";
        }
        std::unique_ptr<Charset>& entry = charsets_[name];
        if (!entry) {
            entry = std::make_unique<Charset>();
            entry->name = name;
            entry->utf8 = name == "UTF-8";
            if (!entry->utf8) {
                // Each high byte is tried alone, which suffices because these sets use one byte
                // per character.
                const TTextEncoding encoding(name);
                for (unsigned b = 0x80; b < 0x100; ++b) {
                    const char c = char(b);
                    entry->high[b - 0x80] = encoding.ToUtf8(std::string_view(&c, 1)).has_value();
                }
            }
            // A byte left out here gets a closer look in AppendText: control characters other than
            // tab, the three that need escaping, and high bytes the set lacks. In UTF-8 the lead
            // byte 0xEF is left out too, as U+FFFE and U+FFFF begin with it.
            for (unsigned b = 0; b < 0x100; ++b)
                entry->plain[b] = (b >= 0x20 || b == '\t') && b != '&' && b != '<' && b != '>' &&
                                  (b < 0x80 || (entry->utf8 ? b != 0xEF : entry->high[b - 0x80]));
        }
        return entry.get();
    }

    static bool Utf8Valid(std::string_view bytes, std::size_t& bad) {
        std::size_t i = 0;
        std::uint32_t cp = 0;
        while (i < bytes.size()) {
            if (!NextUtf8Character(bytes, i, cp)) {
                bad = i;
                return false;
            }
        }
        return true;
    }

    // The line holding byte `at` of the input, at or after `from`.
    Line LineAt(const Line& from, std::size_t at) const {
        // Starts on `from` itself with the count one lower, so the first Next hands out `from`
        // under its own number.
        LineCursor cursor{bytes_, from.offset, from.number - 1};
        Line line = from;
        Line found = from;
        // Stops at the first line that begins after `at`. A byte in a line break or a blank line
        // therefore belongs to the line handed out before it.
        while (cursor.Next(line) && line.offset <= at)
            found = line;
        return found;
    }

    // Appends the field's text as XML character data; false after failing.
    bool AppendText(std::string& xml, std::string_view text, const Charset& charset,
                    const Line& line, std::string_view segment, std::size_t number) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const std::size_t run = i;
            // Plain bytes are copied a run at a time and the byte that stopped the run is handled
            // alone. "A&B" copies "A", writes "&amp;", and the loop's own step moves on to "B".
            while (i < text.size() && charset.plain[static_cast<unsigned char>(text[i])])
                ++i;
            xml.append(text.data() + run, i - run);
            // The run may have reached the end of the text, where there is no byte left to look
            // at.
            if (i == text.size())
                break;
            const auto b = static_cast<unsigned char>(text[i]);
            if (b == '&') {
                xml += "&amp;";
                continue;
            }
            if (b == '<') {
                xml += "&lt;";
                continue;
            }
            if (b == '>') {
                xml += "&gt;";
                continue;
            }
            std::string what;
            std::string reason = "which an XML document cannot carry";
            if (b < 0x20 && b != '\t') {
                what = "the control character U+00" + Hex(b);
            } else if (b >= 0x80 && charset.utf8) {
                // U+FFFE and U+FFFF are no XML characters (EF BF BE, EF BF BF).
                if (b == 0xEF && i + 2 < text.size() && text[i + 1] == '\xBF' &&
                    (text[i + 2] == '\xBE' || text[i + 2] == '\xBF'))
                    what = text[i + 2] == '\xBE' ? "U+FFFE" : "U+FFFF";
            } else if (b >= 0x80 && !charset.high[b - 0x80]) {
                what = "the byte 0x" + Hex(b);
                reason = "which is no character of " + charset.name + " (MSH-18)";
            }
            if (!what.empty()) {
                // Works because `text` is a view into line.text. Columns are 1-based and count
                // bytes: in "PID|a" followed by byte 01, the field starts at 4 and i is 1, so the
                // column is 6.
                const std::size_t column = std::size_t(text.data() - line.text.data()) + i + 1;
                Fail(line.number, column,
                     std::string(segment) + "-" + std::to_string(number) + " holds " + what +
                         " at column " + std::to_string(column) + ", " + reason);
                return false;
            }
            // Nothing was wrong with the byte after all, such as an 0xEF that leads an ordinary
            // character; the bytes after it are plain and go with the next run.
            xml += char(b);
        }
        return true;
    }

    // The message element's name from MSH-9; empty after failing.
    std::string MessageName(const Line& msh, std::string_view msh9, char component) {
        std::string_view parts[3];
        std::string_view rest = msh9;
        for (std::string_view& part : parts) {
            const std::size_t end = rest.find(component);
            part = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
        std::string name;
        // The third component wins, then the first two joined: "ADT^A01^ADT_A01" and "ADT^A01"
        // both give "ADT_A01", and "ACK" alone gives "ACK". Components after the third are
        // ignored.
        if (!parts[2].empty())
            name = parts[2];
        else if (!parts[1].empty())
            name = std::string(parts[0]) + "_" + std::string(parts[1]);
        else
            name = parts[0];
        // The name goes into the tags unescaped, so it is held to characters that need no escaping
        // there. "^A01" gives "_A01", which fails for want of a leading letter.
        bool ok = !name.empty() &&
                  ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
        for (const char c : name)
            ok = ok && (IsAsciiAlnum(c) || c == '_');
        if (msh9.empty()) {
            Fail(msh.number, 0, "MSH-9 (message type) is empty, so the message has no name");
            return {};
        }
        if (!ok) {
            Fail(msh.number, 0,
                 "MSH-9 (message type) " + Shown(msh9) +
                     " gives no message name (letters, digits and _, first a letter)");
            return {};
        }
        return name;
    }

    // Reads the message whose MSH is `line`, up to the next MSH or envelope
    // segment or the end; leaves `line` at the line after it. False at the end.
    bool ReadMessage(LineCursor& cursor, Line& line) {
        // Copied because `line` is overwritten as the cursor moves on, while the MSH is still
        // needed for later error positions.
        const Line msh = line;
        const char separator = msh.text[3];
        // Must be set before the lines below are read, since SegmentName checks each of them
        // against it.
        separator_ = separator;
        // MSH's own fields: MSH-1 is the separator, MSH-2 the text up to the next.
        std::vector<std::string_view> header;
        for (std::string_view rest = msh.text.substr(4);;) {
            const std::size_t end = rest.find(separator);
            header.push_back(rest.substr(0, end));
            if (end == std::string_view::npos)
                break;
            rest = rest.substr(end + 1);
        }
        auto headerField = [&](std::size_t n) {
            // header[0] is MSH-2, hence the shift by two: "MSH|^~\&|A" puts "A", which is MSH-3,
            // at index 1. A field beyond the end of the line reads as empty.
            return n - 2 < header.size() ? header[n - 2] : std::string_view();
        };
        const std::string_view encodingCharacters = headerField(2);
        const char component = !encodingCharacters.empty() ? encodingCharacters[0] : '^';
        const char repetition = encodingCharacters.size() > 1 ? encodingCharacters[1] : '~';
        std::string_view msh18 = headerField(18);
        msh18 = msh18.substr(0, msh18.find(repetition));

        // The message's extent, for its character set.
        LineCursor ahead = cursor;
        Line last = msh;
        for (Line next; ahead.Next(next) && !EndsMessage(next.text);)
            last = next;
        // Ends with the last non-blank line's text, so its line break and any blank lines after it
        // stay outside the message's length.
        const std::size_t end = last.offset + last.text.size();
        const std::string_view bytes = bytes_.substr(msh.offset, end - msh.offset);
        const Charset* charset = CharsetFor(msh, msh18, bytes);
        if (charset == nullptr)
            return false;
        const std::string name = MessageName(msh, headerField(9), component);
        if (name.empty())
            return false;

        Er7Message message;
        message.encoding = charset->name;
        message.line = msh.number;
        message.segment = segments_;
        message.offset = msh.offset;
        message.length = bytes.size();
        std::string& xml = message.xml;
        xml.reserve(bytes.size() * 2 + 128);
        // The declaration names the set the bytes are already in, as AppendText copies them
        // without converting.
        xml += "<?xml version=\"1.0\" encoding=\"" + charset->name + "\"?><HL7XML><" + name + ">";

        // MSH-1, the separator, and MSH-2 onwards.
        xml += "<MSH><MSH.1>";
        // Passed as a view into the line, not as a copied char, so that AppendText can work out a
        // column. It needs escaping like other text, because '&' and '<' are allowed as
        // separators.
        if (!AppendText(xml, std::string_view(&msh.text[3], 1), *charset, msh, "MSH", 1))
            return false;
        xml += "</MSH.1>";
        // MSH-2 goes in whole, as text, not split at the characters it defines: "^~\&" becomes
        // "^~\&amp;".
        for (std::size_t i = 0; i < header.size(); ++i)
            if (!AppendField(xml, "MSH", i + 2, header[i], *charset, msh))
                return false;
        xml += "</MSH>";

        bool have = cursor.Next(line);
        for (; have && !EndsMessage(line.text); have = cursor.Next(line)) {
            const std::string_view seg = SegmentName(line);
            if (seg.empty())
                return false;
            ++segments_;
            const std::string segName(seg);
            // A bare name such as "EVN" becomes <EVN/>; "EVN|" has one empty field and takes the
            // longer way to <EVN></EVN>.
            if (line.text.size() <= 3) {
                xml += "<" + segName + "/>";
                continue;
            }
            xml += "<" + segName + ">";
            std::size_t number = 1;
            // Here the separator after the name is no field, so counting starts at 1: "PID|1||X"
            // gives PID.1 and PID.3, with no element for the empty PID.2.
            for (std::string_view rest = line.text.substr(4);; ++number) {
                const std::size_t stop = rest.find(separator);
                if (!AppendField(xml, segName, number, rest.substr(0, stop), *charset, line))
                    return false;
                if (stop == std::string_view::npos)
                    break;
                rest = rest.substr(stop + 1);
            }
            xml += "</" + segName + ">";
            // Stops the text from growing much past the limit; the check after the closing tags
            // then reports the error, so leaving the loop early cannot yield a cut message.
            if (xml.size() > kEr7MaxBytes)
                break;
        }
        xml += "</" + name + "></HL7XML>";
        if (xml.size() > kEr7MaxBytes) {
            Fail(msh.number, 0, "the message's XML form is longer than 64 MiB");
            return false;
        }
        // Added as the last step, so a message that failed on the way leaves nothing in the
        // result.
        out_.messages.push_back(std::move(message));
        return have;
    }

    // One SEG.N element, nothing for an empty field; false after failing.
    bool AppendField(std::string& xml, std::string_view segment, std::size_t number,
                     std::string_view text, const Charset& charset, const Line& line) {
        if (text.empty())
            return true;
        // Components, repetitions and escape sequences are not taken apart; the field's text goes
        // into this one element.
        std::string element(segment);
        element += '.';
        element += std::to_string(number);
        xml += '<';
        xml += element;
        xml += '>';
        if (!AppendText(xml, text, charset, line, segment, number))
            return false;
        xml += "</";
        xml += element;
        xml += '>';
        return true;
    }
};

} // namespace

// Looks at the first four bytes after an optional byte order mark and no further, so a true result
// does not mean ReadEr7 will succeed. Leading blank lines make it false, though the reader itself
// skips them.
bool LooksLikeEr7(std::string_view bytes) noexcept {
    if (bytes.starts_with(kBom))
        bytes.remove_prefix(kBom.size());
    return bytes.size() >= 4 && IsHeaderName(bytes.substr(0, 3)) && IsSeparator(bytes[3]);
}

Er7Reading ReadEr7(std::string_view bytes) {
    return Reader(bytes).Run();
}
