// SPDX-License-Identifier: Apache-2.0
#include "link/xml_tag_bound.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

namespace xml_impl {

namespace {

bool Blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// EBCDIC to ASCII for the characters the scan looks at (IBM037, with the
// brackets and "!" of IBM500 and IBM1047 too), anything else to 0x80.
constexpr unsigned char kFromEbcdic[256] = {
    0x80, 0x80, 0x80, 0x80, 0x80, 0x09, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x0D, 0x80, 0x80,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x0A, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0x20, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x5B, 0x2E, 0x3C, 0x80, 0x80, 0x21,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x21, 0x80, 0x80, 0x80, 0x80, 0x80,
    0x2D, 0x2F, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x5F, 0x3E, 0x3F,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x3A, 0x80, 0x80, 0x27, 0x3D, 0x22,
    0x80, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0x80, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0x80, 0x80, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x80, 0x80, 0x80, 0x5B, 0x80, 0x80,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x5B, 0x5D, 0x80, 0x5D, 0x80, 0x80,
    0x80, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0x80, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0x80, 0x80, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
};

} // namespace

void StartTagBound::Refuse(std::string reason) {
    reason_ = std::move(reason);
}

void StartTagBound::EndAttrName() {
    // "xmlns" itself or "xmlns:" and more; "xmlnsfoo" is an attribute.
    if (name_ == "xmlns" || name_ == "xmlns:")
        ++declared_;
    if (++items_ > kMaxPerElement)
        Refuse("Excessive attributes on one element: more than " + std::to_string(kMaxPerElement) +
               " attributes and namespace declarations");
    else if (inScope_ + declared_ > kMaxInScope)
        Refuse("Excessive namespace declarations in scope: more than " +
               std::to_string(kMaxInScope));
}

void StartTagBound::Pop() {
    if (open_.empty())
        return;
    inScope_ -= open_.back();
    open_.pop_back();
}

namespace {

// The encoding the XML declaration at the start of `head` names, or "".
std::string DeclaredEncoding(std::string_view head) {
    if (head.substr(0, 3) == "\xEF\xBB\xBF")
        head.remove_prefix(3);
    if (head.substr(0, 5) != "<?xml")
        return {};
    head = head.substr(0, head.find("?>"));
    const std::size_t at = head.find("encoding");
    if (at == std::string_view::npos)
        return {};
    std::size_t i = at + 8;
    while (i < head.size() && (Blank(head[i]) || head[i] == '='))
        ++i;
    if (i == head.size() || (head[i] != '"' && head[i] != '\''))
        return {};
    const std::size_t close = head.find(head[i], i + 1);
    if (close == std::string_view::npos)
        return {};
    return std::string(head.substr(i + 1, close - i - 1));
}

// Encodings in which every byte below 0x80 is that ASCII character, and no
// byte of a longer character is one: the scan reads their bytes as they are.
// So too for the 16- and 32-bit ones: text without NULs cannot be in them,
// and libxml2 reads such a text as UTF-8 or refuses it at its start.
bool AsciiTransparent(std::string name) {
    for (char& c : name)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    for (const char* prefix :
         {"UTF-8", "UTF8",        "US-ASCII", "ASCII",  "ISO-8859-", "ISO8859-", "ISO_8859-",
          "LATIN", "WINDOWS-125", "CP125",    "UTF-16", "UTF16",     "UTF-32",   "UTF32",
          "UCS-2", "UCS2",        "UCS-4",    "UCS4",   "UNICODE",   "ISO-10646"})
        if (name.rfind(prefix, 0) == 0)
            return true;
    return false;
}

} // namespace

StartTagBound::~StartTagBound() {
    if (converter_ != iconv_t(-1))
        iconv_close(converter_);
}

std::size_t StartTagBound::Scan(std::string_view piece) {
    if (Exceeded())
        return 0;
    if (!started_ && !piece.empty()) {
        // "<?xm" in EBCDIC, as libxml2 recognises it.
        started_ = true;
        ebcdic_ = piece.substr(0, 4) == "\x4C\x6F\xA7\x94";
        std::string head(piece.substr(0, 512));
        if (ebcdic_)
            for (char& c : head)
                c = char(kFromEbcdic[static_cast<unsigned char>(c)]);
        // In any other encoding (UTF-7, ISO-2022-JP, EBCDIC) a "<" may be
        // written otherwise: the scan reads the text as libxml2 decodes it.
        const std::string declared = DeclaredEncoding(head);
        if (!declared.empty() && !AsciiTransparent(declared))
            converter_ = iconv_open("UTF-8", declared.c_str());
    }
    if (converter_ != iconv_t(-1))
        return ScanDecoded(piece);
    if (!ebcdic_)
        return ScanAscii(piece);
    translated_.resize(piece.size());
    for (std::size_t i = 0; i < piece.size(); ++i)
        translated_[i] = char(kFromEbcdic[static_cast<unsigned char>(piece[i])]);
    return ScanAscii(translated_);
}

std::size_t StartTagBound::ScanDecoded(std::string_view piece) {
    carry_.append(piece);
    translated_.resize(carry_.size() * 4 + 16);
    char* in = carry_.data();
    std::size_t inLeft = carry_.size();
    char* out = translated_.data();
    std::size_t outLeft = translated_.size();
    while (inLeft > 0) {
        if (iconv(converter_, &in, &inLeft, &out, &outLeft) != std::size_t(-1))
            continue;
        if (errno == EINVAL)
            break; // a character cut at the piece's end: kept for the next
        if (errno == E2BIG) {
            const std::size_t used = std::size_t(out - translated_.data());
            translated_.resize(translated_.size() * 2);
            out = translated_.data() + used;
            outLeft = translated_.size() - used;
            continue;
        }
        // Not decodable: libxml2 refuses the document there; the scan goes on.
        ++in;
        --inLeft;
        if (outLeft == 0)
            break;
        *out++ = char(0x80);
        --outLeft;
    }
    translated_.resize(std::size_t(out - translated_.data()));
    carry_.erase(0, carry_.size() - inLeft);
    ScanAscii(translated_);
    // The text's bytes do not map onto the piece's: the cut goes before it.
    return Exceeded() ? 0 : piece.size();
}

std::size_t StartTagBound::ScanAscii(std::string_view piece) {
    const char* const begin = piece.data();
    const char* const end = begin + piece.size();
    const char* p = begin;
    // Lines are counted per stretch where the scan jumps, else per byte.
    auto jump = [&](const char* to) {
        line_ += int(std::count(p, to, '\n'));
        p = to;
    };
    while (p != end) {
        switch (state_) {
        case State::Text: {
            const void* lt = std::memchr(p, '<', std::size_t(end - p));
            if (!lt) {
                jump(end);
                continue;
            }
            jump(static_cast<const char*>(lt) + 1);
            state_ = State::Open;
            continue;
        }
        case State::AttrValue: {
            // A "<" cannot be in a value: libxml2 stops the value there and
            // reads on from it, and so does the scan.
            const char* q = p;
            while (q != end && *q != quote_ && *q != '<')
                ++q;
            if (q == end) {
                jump(end);
                continue;
            }
            state_ = *q == '<' ? State::Open : State::TagBlank;
            jump(q + 1);
            continue;
        }
        case State::SubsetLit: {
            // Markup inside an entity's value comes to life where it is referred
            // to: "=" and the other quote for a tag or a declaration's default,
            // "&#61;" for an "=" there.
            const char c = *p;
            if (c == '\n')
                ++line_;
            ++p;
            if (c == quote_) {
                state_ = State::Subset;
            } else if ((c == '=' || c == '&' || c == '"' || c == '\'') &&
                       ++inSubset_ > kMaxInSubset) {
                Refuse("Excessive quoted values in the document type declaration: more than " +
                       std::to_string(kMaxInSubset));
                return std::size_t(p - begin) - 1;
            }
            continue;
        }
        case State::Skip:
        case State::SubsetSkip: {
            const char c = *p;
            if (c == '\n')
                ++line_;
            ++p;
            // "--" inside a comment is an error that libxml2 reports again at
            // every later one, each time with a copy of the comment so far:
            // the document is refused there, so it is cut just after it, where
            // libxml2 has met its own error.
            if (matched_ == 2 && c != '>' && until_ == "-->") {
                Refuse("Double hyphen within comment");
                cutAfter_ = true;
                return std::size_t(p - begin);
            }
            // The endings ("-->", "]]>", "?>", ">") are one character repeated,
            // then ">": in "]]]>" the last two "]" still count.
            if (c == until_[matched_]) {
                ++matched_;
            } else if (!(matched_ > 0 && matched_ + 1 == until_.size() && c == until_[0])) {
                matched_ = c == until_[0] ? 1 : 0;
            }
            if (matched_ == until_.size()) {
                state_ = state_ == State::Skip ? State::Text : State::Subset;
            } else if (c == '<' && state_ == State::Skip && until_ == ">") {
                // Not markup libxml2 knows: it reads on from the next "<".
                state_ = State::Open;
            }
            continue;
        }
        case State::TagName:
        case State::EndTag: {
            // Most bytes of a name change nothing: the scan runs to the next
            // that may (a line feed among them, for the count of lines).
            const char* q = p;
            if (state_ == State::TagName)
                while (q != end && *q != '>' && *q != '/' && *q != '<' && !Blank(*q))
                    ++q;
            else
                while (q != end && *q != '>' && *q != '<' && *q != '\n')
                    ++q;
            if (q == p)
                break;
            p = q;
            continue;
        }
        default:
            break;
        }
        const char c = *p;
        if (c == '\n')
            ++line_;
        ++p;
        // Inside a tag a "<" is an error after which libxml2 reads a new tag
        // from there; so does the scan, so that no later tag goes uncounted.
        if (c == '<' && state_ != State::Open && state_ != State::Bang &&
            state_ != State::DoctypeLit && state_ != State::Subset) {
            state_ = State::Open;
            continue;
        }
        switch (state_) {
        case State::Open:
            if (c == '!') {
                state_ = State::Bang;
                bang_.clear();
            } else if (c == '?') {
                state_ = State::Skip;
                until_ = "?>";
                matched_ = 0;
            } else if (c == '/') {
                state_ = State::EndTag;
            } else {
                state_ = State::TagName;
                items_ = 0;
                declared_ = 0;
            }
            break;
        case State::Bang:
            bang_ += c;
            if (bang_ == "--") {
                state_ = State::Skip;
                until_ = "-->";
                matched_ = 0;
            } else if (bang_ == "[CDATA[") {
                state_ = State::Skip;
                until_ = "]]>";
                matched_ = 0;
            } else if (bang_ == "DOCTYPE") {
                state_ = State::Doctype;
            } else if (std::string_view("--").substr(0, bang_.size()) != bang_ &&
                       std::string_view("[CDATA[").substr(0, bang_.size()) != bang_ &&
                       std::string_view("DOCTYPE").substr(0, bang_.size()) != bang_) {
                // Not markup libxml2 takes here; it refuses the document itself.
                state_ = State::Skip;
                until_ = ">";
                matched_ = c == '>' ? 1 : 0;
                if (matched_)
                    state_ = State::Text;
            }
            break;
        case State::TagName:
            if (c == '>') {
                open_.push_back(0);
                state_ = State::Text;
            } else if (c == '/') {
                state_ = State::TagSlash;
            } else if (Blank(c)) {
                state_ = State::TagBlank;
            }
            break;
        case State::TagBlank:
            if (c == '>') {
                open_.push_back(declared_);
                inScope_ += declared_;
                state_ = State::Text;
            } else if (c == '/') {
                state_ = State::TagSlash;
            } else if (c == '"' || c == '\'') {
                // A value without a name: libxml2 refuses it.
                quote_ = c;
                state_ = State::AttrValue;
            } else if (!Blank(c) && c != '=') {
                state_ = State::AttrName;
                name_.assign(1, c);
            }
            break;
        case State::AttrName:
            if (Blank(c) || c == '=') {
                EndAttrName();
                if (Exceeded()) {
                    line_ -= c == '\n';
                    return std::size_t(p - begin) - 1;
                }
                state_ = State::TagBlank;
            } else if (c == '>' || c == '/') {
                // A name without a value: libxml2 refuses it.
                state_ = State::TagBlank;
                --p;
            } else if (name_.size() < 6) {
                name_ += c;
            }
            break;
        case State::TagSlash:
            // "/" not before ">": libxml2 refuses it.
            state_ = c == '>' ? State::Text : State::TagBlank;
            break;
        case State::EndTag:
            if (c == '>') {
                Pop();
                state_ = State::Text;
            }
            break;
        case State::Doctype:
            if (c == '"' || c == '\'') {
                quote_ = c;
                state_ = State::DoctypeLit;
            } else if (c == '[') {
                state_ = State::Subset;
            } else if (c == '>') {
                state_ = State::Text;
            }
            break;
        case State::DoctypeLit:
            if (c == quote_)
                state_ = State::Doctype;
            break;
        case State::Subset:
            if (c == '"' || c == '\'') {
                quote_ = c;
                state_ = State::SubsetLit;
                bang_.clear();
                if (++inSubset_ > kMaxInSubset) {
                    Refuse("Excessive quoted values in the document type declaration: more "
                           "than " +
                           std::to_string(kMaxInSubset));
                    return std::size_t(p - begin) - 1;
                }
                break;
            }
            if (c == ']') {
                state_ = State::Doctype;
                break;
            }
            // Comments and processing instructions may hold quotes of their own.
            bang_ = c == '<' ? "<" : bang_ + c;
            if (bang_ == "<!--" || bang_ == "<?") {
                state_ = State::SubsetSkip;
                until_ = bang_ == "<?" ? "?>" : "-->";
                matched_ = 0;
                bang_.clear();
            } else if (std::string_view("<!--").substr(0, bang_.size()) != bang_ && bang_ != "<") {
                bang_.clear();
            }
            break;
        default:
            break;
        }
    }
    return piece.size();
}

} // namespace xml_impl
