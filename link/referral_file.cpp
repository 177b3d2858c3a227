// SPDX-License-Identifier: Apache-2.0
#include "link/referral_file.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "link/er7.h"
#include "link/exception.h"
#include "link/line_file.h"

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

[[noreturn]] void Refuse(const std::string& path, const std::string& reason) {
    throw EFOpenError("Cannot open file " + path + ": " + reason);
}

bool IsBlank(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsBlankText(std::string_view text) noexcept {
    for (const char c : text)
        if (!IsBlank(c))
            return false;
    return true;
}

// Whether one line holds a whole document: past the declaration, comments
// and a doctype, its root element closes on the line itself. Only a look at
// the bytes: whether the document is well-formed is the parser's to say.
bool HoldsWholeDocument(std::string_view line) noexcept {
    if (line.starts_with(kBom))
        line.remove_prefix(kBom.size());
    while (!line.empty() && IsBlank(line.back()))
        line.remove_suffix(1);
    std::size_t at = 0;
    for (;;) {
        while (at < line.size() && IsBlank(line[at]))
            ++at;
        const std::string_view rest = line.substr(at);
        std::string_view end;
        if (rest.starts_with("<?"))
            end = "?>";
        else if (rest.starts_with("<!--"))
            end = "-->";
        else if (rest.starts_with("<!"))
            end = rest.find('[') != std::string_view::npos ? "]>" : ">";
        else
            break;
        const std::size_t stop = rest.find(end, 2);
        if (stop == std::string_view::npos)
            return false;
        at += stop + end.size();
    }
    if (at >= line.size() || line[at] != '<')
        return false;
    std::size_t nameEnd = at + 1;
    while (nameEnd < line.size() && !IsBlank(line[nameEnd]) && line[nameEnd] != '/' &&
           line[nameEnd] != '>')
        ++nameEnd;
    const std::string_view name = line.substr(at + 1, nameEnd - at - 1);
    if (name.empty())
        return false;
    const std::string close = "</" + std::string(name) + ">";
    if (line.size() >= at + 2 * name.size() + 5 && line.ends_with(close))
        return true;
    // <HL7XML/>: the start tag closes itself and ends the line.
    char quote = 0;
    for (std::size_t i = nameEnd; i < line.size(); ++i) {
        const char c = line[i];
        if (quote != 0) {
            quote = c == quote ? 0 : quote;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i + 1 == line.size() && line[i - 1] == '/';
        }
    }
    return false;
}

struct FileLine {
    std::string_view text; // without its line feed, a CR before it kept
    std::size_t number = 0;
};

// Each line of the file, ended by a line feed (the last one need not be).
std::vector<FileLine> LinesOf(std::string_view bytes) {
    std::vector<FileLine> lines;
    std::size_t number = 1;
    for (std::size_t pos = 0; pos < bytes.size(); ++number) {
        const std::size_t feed = bytes.find('\n', pos);
        const std::size_t end = feed == std::string_view::npos ? bytes.size() : feed;
        lines.push_back({bytes.substr(pos, end - pos), number});
        pos = end + 1;
    }
    return lines;
}

// The local part of an element's name: "REF_I12" of "v2:REF_I12".
std::string_view LocalName(std::string_view name) noexcept {
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Where one message element of an HL7XML document lies in its bytes.
struct MessageRange {
    std::size_t begin = 0, end = 0;
};

struct MessageLayout {
    std::size_t contentBegin = 0; // just after the root's start tag
    std::size_t contentEnd = 0;   // where the root's end tag begins
    std::vector<MessageRange> messages;
};

// The message elements of a document whose root is HL7XML and each of whose
// child elements holds an MSH: found by the bytes' markup alone (comments,
// processing instructions, CDATA and a doctype stepped over), linear in the
// bytes. Nothing for any other shape, or markup that does not close: the
// parser then reads the document whole and says what is wrong with it.
std::optional<MessageLayout> FindMessages(std::string_view bytes) {
    MessageLayout layout;
    int depth = 0;
    bool rootSeen = false, rootClosed = false;
    MessageRange current;
    bool currentHasMsh = false;
    std::size_t pos = bytes.starts_with(kBom) ? kBom.size() : 0;
    auto skipTo = [&](std::string_view end) {
        const std::size_t at = bytes.find(end, pos);
        if (at == std::string_view::npos)
            return false;
        pos = at + end.size();
        return true;
    };
    while (!rootClosed) {
        pos = bytes.find('<', pos);
        if (pos == std::string_view::npos)
            return std::nullopt;
        const std::string_view rest = bytes.substr(pos);
        const std::size_t tag = pos;
        if (rest.starts_with("<?")) {
            if (!skipTo("?>"))
                return std::nullopt;
            continue;
        }
        if (rest.starts_with("<!--")) {
            if (!skipTo("-->"))
                return std::nullopt;
            continue;
        }
        if (rest.starts_with("<![CDATA[")) {
            if (!skipTo("]]>"))
                return std::nullopt;
            continue;
        }
        if (rest.starts_with("<!")) {
            const std::size_t close = bytes.find('>', pos);
            const std::size_t subset = bytes.find('[', pos);
            if (close == std::string_view::npos)
                return std::nullopt;
            if (!(subset < close ? skipTo("]>") : skipTo(">")))
                return std::nullopt;
            continue;
        }
        // A start or end tag: its end, quotes respected.
        char quote = 0;
        std::size_t end = pos + 1;
        for (; end < bytes.size(); ++end) {
            const char c = bytes[end];
            if (quote != 0)
                quote = c == quote ? 0 : quote;
            else if (c == '"' || c == '\'')
                quote = c;
            else if (c == '>')
                break;
        }
        if (end >= bytes.size())
            return std::nullopt;
        pos = end + 1;
        if (rest.starts_with("</")) {
            if (--depth < 0)
                return std::nullopt;
            if (depth == 1) {
                current.end = pos;
                if (!currentHasMsh)
                    return std::nullopt;
                layout.messages.push_back(current);
            } else if (depth == 0) {
                layout.contentEnd = tag;
                rootClosed = true;
            }
            continue;
        }
        std::size_t nameEnd = tag + 1;
        while (nameEnd < end && !IsBlank(bytes[nameEnd]) && bytes[nameEnd] != '/')
            ++nameEnd;
        const std::string_view name = LocalName(bytes.substr(tag + 1, nameEnd - tag - 1));
        const bool empty = bytes[end - 1] == '/';
        if (depth == 0) {
            if (rootSeen || name != "HL7XML" || empty)
                return std::nullopt;
            rootSeen = true;
            layout.contentBegin = pos;
        } else if (depth == 1) {
            if (empty)
                return std::nullopt; // a message without its MSH
            current = {tag, 0};
            currentHasMsh = false;
        } else if (depth == 2 && name == "MSH") {
            currentHasMsh = true;
        }
        if (!empty)
            ++depth;
    }
    return layout;
}

std::size_t LineFeedsIn(std::string_view bytes) noexcept {
    return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
}

// A document holding several message elements as one document per message:
// the bytes before and after the root's content kept, the other messages
// left out, and the part's first line set so that the lines of its message
// are the file's lines. A document of one message (or of any other shape) is
// left whole, and so is one whose parts would together be much larger than
// itself (a long prologue repeated for each of many messages).
void CutIntoMessages(std::vector<TFileDocument>& documents) {
    std::vector<TFileDocument> cut;
    for (TFileDocument& document : documents) {
        const std::optional<MessageLayout> layout = FindMessages(document.bytes);
        const std::string_view bytes(document.bytes);
        const std::size_t around =
            layout ? layout->contentBegin + (bytes.size() - layout->contentEnd) : 0;
        if (!layout || layout->messages.size() < 2 ||
            around * layout->messages.size() > bytes.size() + (std::size_t{1} << 20)) {
            cut.push_back(std::move(document));
            continue;
        }
        const std::string_view head = bytes.substr(0, layout->contentBegin);
        const std::string_view tail = bytes.substr(layout->contentEnd);
        const std::size_t headLines = LineFeedsIn(head);
        // What a part keeps of the raw bytes past the document's own (a CR
        // before the line feed of a line).
        const std::string_view after =
            std::string_view(document.raw)
                .substr(std::min(document.raw.size(), document.bytes.size()));
        std::size_t counted = 0, feeds = 0; // line feeds before `counted`
        for (const MessageRange& message : layout->messages) {
            feeds += LineFeedsIn(bytes.substr(counted, message.begin - counted));
            counted = message.begin;
            TFileDocument part;
            part.bytes.reserve(head.size() + (message.end - message.begin) + tail.size());
            part.bytes += head;
            part.bytes += bytes.substr(message.begin, message.end - message.begin);
            part.bytes += tail;
            part.raw = part.bytes + std::string(after);
            part.firstLine = document.firstLine + feeds - headLines;
            part.form = document.form;
            cut.push_back(std::move(part));
        }
    }
    documents = std::move(cut);
}

std::vector<TFileDocument> ReadEr7File(const std::string& path, const std::string& bytes) {
    Er7Reading reading = ReadEr7(bytes);
    if (!reading.error.empty())
        Refuse(path, reading.error);
    if (reading.messages.empty())
        Refuse(path, "it holds no message (no MSH segment)");
    std::vector<TFileDocument> documents;
    documents.reserve(reading.messages.size());
    for (Er7Message& message : reading.messages) {
        TFileDocument document;
        document.raw = message.xml;
        document.bytes = std::move(message.xml);
        document.firstLine = message.line;
        document.form = TFileForm::kEr7;
        documents.push_back(std::move(document));
    }
    return documents;
}

} // namespace

std::vector<TFileDocument> ReadReferralBytes(const std::string& path, const std::string& bytes) {
    if (IsBlankText(bytes) || bytes == kBom)
        Refuse(path, "it is empty");
    if (LooksLikeEr7(bytes))
        return ReadEr7File(path, bytes);

    std::string_view text(bytes);
    if (text.starts_with(kBom))
        text.remove_prefix(kBom.size());
    std::size_t first = 0;
    while (first < text.size() && IsBlank(text[first]))
        ++first;
    if (first == text.size())
        Refuse(path, "it is empty");
    if (text[first] != '<')
        Refuse(path, "it is neither an HL7 XML document nor a pipe-delimited HL7 message");

    const std::vector<FileLine> lines = LinesOf(bytes);
    std::size_t firstDocument = 0;
    while (IsBlankText(lines[firstDocument].text))
        ++firstDocument;
    std::vector<TFileDocument> documents;
    if (!HoldsWholeDocument(lines[firstDocument].text)) {
        TFileDocument document;
        document.raw = bytes;
        document.bytes = bytes;
        document.firstLine = 1;
        document.form = TFileForm::kXml;
        documents.push_back(std::move(document));
        CutIntoMessages(documents);
        return documents;
    }
    for (std::size_t i = firstDocument; i < lines.size(); ++i) {
        const FileLine& line = lines[i];
        if (IsBlankText(line.text))
            continue;
        TFileDocument document;
        document.raw = std::string(line.text);
        document.bytes = std::string(WithoutFinalCr(line.text));
        document.firstLine = line.number;
        document.form = TFileForm::kLine;
        documents.push_back(std::move(document));
    }
    CutIntoMessages(documents);
    return documents;
}

std::vector<TFileDocument> ReadReferralFile(const std::string& path) {
    return ReadReferralBytes(path, ReadWholeFile(path, kMaxReferralFileBytes));
}
