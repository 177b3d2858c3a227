// SPDX-License-Identifier: Apache-2.0
#include "link/referral_file.h"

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
    return documents;
}

std::vector<TFileDocument> ReadReferralFile(const std::string& path) {
    return ReadReferralBytes(path, ReadWholeFile(path, kMaxReferralFileBytes));
}
