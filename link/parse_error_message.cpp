// SPDX-License-Identifier: Apache-2.0
#include "link/parse_error_message.h"

#include <libxml/encoding.h>
#include <libxml/tree.h>
#include <libxml/xmlstring.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "link/utf8.h"
#include "link/xml_libxml.h"

namespace {

// Builds the text for a failed XML load: the parser's reason, the line number and the start of
// that line, cut again from the input bytes. SourceLine either converts the bytes through
// DecodeWith or takes them directly as UTF-8. Both routes end in a LineCutter, which keeps its
// place and the text so far between calls to Feed. Once Feed returns false, the conversion stops
// and the remaining input is not decoded.
const char kReplacement[] = "\xEF\xBF\xBD";

// Collects the first 40 characters of one line (1-based, lines end at LF) from
// decoded text given in pieces. The CR of a CR LF belongs to the line break, and
// a byte order mark is not part of the text.
class LineCutter {
public:
    explicit LineCutter(int line) : wanted_(line) {}

    // Takes UTF-8 (invalid sequences become U+FFFD); false once the cut is complete.
    bool Feed(std::string_view utf8) {
        const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
        std::size_t i = 0;
        while (i < utf8.size() && !Done()) {
            if (current_ < wanted_) {
                // Earlier lines are skipped bytewise, without decoding: in UTF-8 the byte 0A is
                // never part of a longer character.
                const void* lf = std::memchr(s + i, '\n', utf8.size() - i);
                if (!lf) {
                    docStart_ = false;
                    return true;
                }
                i = std::size_t(static_cast<const unsigned char*>(lf) - s) + 1;
                ++current_;
                docStart_ = false;
                continue;
            }
            std::size_t next = i;
            std::uint32_t cp = 0;
            // Where no character can be read, one byte is skipped and one U+FFFD takes one of the
            // 40 places. No partial sequence is carried over to the next call, so a piece must end
            // on a character boundary.
            const std::size_t len = NextUtf8Character(utf8, next, cp) ? next - i : 0;
            const std::string_view ch = len ? utf8.substr(i, len) : std::string_view(kReplacement);
            i += len ? len : 1;
            const bool bom = docStart_ && ch == "\xEF\xBB\xBF";
            docStart_ = false;
            if (bom)
                continue;
            // A CR is held until the next character, which may come in a later piece. After 39
            // characters, a CR and then "x", the CR becomes the 40th character and the "x" is
            // dropped.
            if (pendingCr_) {
                pendingCr_ = false;
                if (ch == "\n") {
                    ended_ = true;
                    break;
                }
                Append("\r");
                if (Done())
                    break;
            }
            if (ch == "\n") {
                ended_ = true;
                break;
            }
            if (ch == "\r")
                pendingCr_ = true;
            else
                Append(ch);
        }
        return !Done();
    }

    std::string Result() const {
        if (pendingCr_ && !Done())
            return out_ + "\r";
        return out_;
    }

private:
    static constexpr int kChars = 40;
    bool Done() const { return ended_ || chars_ >= kChars; }
    void Append(std::string_view ch) {
        out_ += ch;
        ++chars_;
    }

    int wanted_;
    int current_ = 1;
    int chars_ = 0;
    bool ended_ = false;
    bool pendingCr_ = false;
    bool docStart_ = true;
    std::string out_;
};

// Decodes `bytes` with libxml2's converter for `encoding` and hands the UTF-8 to
// `cut` piece by piece, replacing undecodable bytes with U+FFFD.
void DecodeWith(xmlCharEncodingHandlerPtr handler, std::string_view bytes, LineCutter& cut) {
    const XmlBufferPtr inBuffer(xmlBufferCreate());
    const XmlBufferPtr outBuffer(xmlBufferCreate());
    xmlBufferPtr in = inBuffer.get();
    xmlBufferPtr out = outBuffer.get();
    constexpr std::size_t kPiece = 16384;
    std::size_t pos = 0;
    bool more = true;
    while (more && in && out && (pos < bytes.size() || xmlBufferLength(in) > 0)) {
        if (pos < bytes.size()) {
            const std::size_t n = std::min(kPiece, bytes.size() - pos);
            xmlBufferAdd(in, reinterpret_cast<const xmlChar*>(bytes.data() + pos), int(n));
            pos += n;
        }
        for (;;) {
            const int before = xmlBufferLength(in);
            const int r = xmlCharEncInFunc(handler, out, in);
            more = cut.Feed({reinterpret_cast<const char*>(xmlBufferContent(out)),
                             std::size_t(xmlBufferLength(out))});
            xmlBufferEmpty(out);
            if (!more)
                break;
            // The text before the undecodable byte has already been fed, so the replacement lands
            // in the right place. Dropping one byte lets the next round go on behind it.
            if (r == -2 && xmlBufferLength(in) > 0) {
                xmlBufferShrink(in, 1);
                more = cut.Feed(kReplacement);
                continue;
            }
            // Without progress the rest may be a character split between two pieces, so it waits
            // in the buffer for the next piece.
            if (xmlBufferLength(in) == 0 || xmlBufferLength(in) == before)
                break;
        }
        // Bytes left at the very end are an incomplete character.
        if (more && pos >= bytes.size() && xmlBufferLength(in) > 0) {
            // One U+FFFD stands for the whole rest, which stays in the buffer; without the break
            // the outer loop would go on forever.
            cut.Feed(kReplacement);
            break;
        }
    }
}

std::string SourceLine(std::string_view bytes, int line, const char* encoding) {
    if (line < 1)
        return {};
    LineCutter cut(line);
    EncodingHandlerPtr handler;
    // A name libxml2 has no converter for leaves the handler null, and the bytes are then read as
    // UTF-8.
    if (encoding && xmlStrcasecmp(reinterpret_cast<const xmlChar*>(encoding),
                                  reinterpret_cast<const xmlChar*>("UTF-8")) != 0)
        handler.reset(xmlFindCharEncodingHandler(encoding));
    if (handler)
        DecodeWith(handler.get(), bytes, cut);
    else
        cut.Feed(bytes);
    return cut.Result();
}

} // namespace

std::string ParseErrorMessage(std::string_view bytes, int line, const char* encoding,
                              std::string_view reason) {
    if (!reason.empty() && reason.back() == '\n')
        reason.remove_suffix(1);
    std::string message(reason);
    message += "\r\nLine: " + std::to_string(line) + "\r\n";
    return message + SourceLine(bytes, line, encoding);
}

std::string InFileLines(const std::string& message, std::size_t firstLine) {
    constexpr std::string_view kLine = "\r\nLine: ";
    const std::size_t at = message.find(kLine);
    if (at == std::string::npos || firstLine <= 1)
        return message;
    const std::size_t from = at + kLine.size();
    std::size_t to = from;
    std::size_t line = 0;
    while (to < message.size() && message[to] >= '0' && message[to] <= '9' && to - from < 18)
        line = line * 10 + std::size_t(message[to++] - '0');
    if (to == from || line == 0 || (to < message.size() && message[to] != '\r'))
        return message;
    return message.substr(0, from) + std::to_string(line + firstLine - 1) + message.substr(to);
}
