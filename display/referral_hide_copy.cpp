// SPDX-License-Identifier: Apache-2.0
#include "display/referral_hide_copy.h"

#include <algorithm>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "display/patient_identifiers.h"
#include "display/referral_hide.h"
#include "display/referral_reading.h"
#include "link/received_line.h"
#include "link/xml_document.h"

namespace {

// Rewrites the bytes of a loaded document so that the values of its identifying fields are masked
// and the rest is copied as written, then checks the result. Hl7DeidentifiedCopy is the path
// through it: the reading tells which element nodes identify, NumberElements turns them into order
// numbers, and TCopyWriter walks the bytes, counts start tags to find those elements again and
// hands their text to a TValueMasker. The new bytes are then loaded and Hl7DeidentifiedProblem
// compares both readings field by field. Bytes and tree must come from the same document, since
// the order number is their one link; a mismatch ends in EDeidentifyError and no copy.
const char kNoMatch[] =
    "The document's bytes do not read as its elements do, so no de-identified copy was made.";

// White space as XML defines it. Takes an int so that a TUnit's `ch` can be passed, where -1 (not
// ASCII) is no space.
bool IsSpace(int c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool IsDigit(int c) {
    return c >= '0' && c <= '9';
}

// Folds ASCII letters alone, so the result does not depend on the locale.
std::string Upper(std::string_view s) {
    std::string u(s);
    for (char& c : u)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return u;
}

// One character of a value as written: its bytes in the source and what it
// reads as: an ASCII character, or -1 for any other.
struct TUnit {
    // Offsets into the source, `end` exclusive. "&amp;" in text is one unit of five bytes whose
    // `ch` is "&": it is compared as the character but copied as the five bytes, so the copy stays
    // well-formed.
    std::size_t begin = 0, end = 0;
    int ch = -1;
};

// Kind and delimiters travel together because each message of a document can declare delimiters of
// its own.
struct TFieldRule {
    THl7IdentifierKind kind = THl7IdentifierKind::Name;
    THl7Delimiters delimiters;
};

// What one identifying element's own text becomes: a field's text split into
// its pieces at the separators as Hl7HiddenValue splits it, or a component
// element's text as one piece (Hl7HiddenPiece). Written unit by unit, so a
// value of any length takes one pass.
class TValueMasker {
public:
    // `out` and the bytes of `src` must outlive the masker, the rule is copied. `whole` is true
    // for a field's own text, which is split at separators; otherwise `component` and
    // `subcomponent` say which piece the text is. StartPiece runs last because it reads these
    // members.
    TValueMasker(std::string& out, std::string_view src, const TFieldRule& rule, bool whole,
                 std::size_t component, std::size_t subcomponent)
        : out_(out), src_(src), rule_(rule), mask_(Hl7MaskCharacter(rule.delimiters)),
          whole_(whole), component_(component), subcomponent_(subcomponent) {
        StartPiece();
    }

    // Takes the units in document order. A separator ends the piece before it and starts the next:
    // "DOE^JANE" gives "***^****". The order inside matters: EndPiece writes what is pending
    // before the separator goes out, and StartPiece needs the new component number to choose how
    // the next piece is treated.
    void Feed(const TUnit& u) {
        fed_ = true;
        const THl7Delimiters& d = rule_.delimiters;
        // The test for `ch` >= 0 keeps a character that is not ASCII, read as -1, from being taken
        // for a delimiter. In a component element's text (`whole_` false) a separator is an
        // ordinary character and is masked like the others.
        const bool separator =
            whole_ && u.ch >= 0 &&
            (u.ch == d.repetition || u.ch == d.component || u.ch == d.subcomponent);
        if (!separator) {
            FeedPiece(u);
            return;
        }
        EndPiece();
        // A repetition starts the count again and allows a year again, after EndPiece has set
        // `dateDone_`: the date field "19800215~19750101" becomes "1980~1975".
        if (u.ch == d.repetition) {
            component_ = subcomponent_ = 1;
            dateDone_ = false;
        } else if (u.ch == d.component) {
            ++component_;
            subcomponent_ = 1;
        } else {
            ++subcomponent_;
        }
        // The pieces of a date after the first are dropped, so their separators go too: "1980^D"
        // becomes "1980". Separators between repetitions stay.
        if (rule_.kind != THl7IdentifierKind::Date || u.ch == d.repetition)
            AsWritten(u);
        StartPiece();
    }

    // The end of one run of text: what it leaves pending (an escape without
    // its closing character, digits too few for a year, a date that wrote
    // nothing) is written here, beside the text, not after whatever follows
    // it in the element (white space, a comment, an element).
    void EndRun() {
        // The escape character and what followed it count as one character each: in "A\BC" the A
        // is written at once and three more masks here, "****" in all. Clearing `inEscape_` keeps
        // EndPiece from writing them a second time.
        if (piece_ == TPiece::Mask && inEscape_) {
            Put(1 + afterEscape_, mask_);
            inEscape_ = false;
        }
        // Turning the piece into Mask here means that digits in a later run of the same element
        // cannot complete a year: "19", a comment, then "80" gives two masks on each side of the
        // comment.
        if (piece_ == TPiece::Year && !yearDone_ && yearCount_ > 0) {
            piece_ = TPiece::Mask;
            Put(std::size_t(yearCount_), mask_);
            yearCount_ = 0;
        }
        // As Hl7HiddenValue: a date's text never becomes nothing.
        if (whole_ && rule_.kind == THl7IdentifierKind::Date && fed_ && written_ == 0)
            Put(1, mask_);
    }

    // To be called once, when the element closes; it ends the last piece, which no separator
    // follows.
    void Finish() { EndPiece(); }

private:
    // What happens to the piece at hand: Mask writes one mask character for each character, Keep
    // copies the source bytes, Year holds back digits until four have come, Drop writes nothing.
    enum class TPiece { Mask, Keep, Year, Drop };

    // Resets the state of one piece and chooses its treatment from the kind and the current
    // component numbers, so these must be up to date before the call.
    void StartPiece() {
        inEscape_ = false;
        afterEscape_ = 0;
        yearCount_ = 0;
        yearDone_ = false;
        switch (rule_.kind) {
        case THl7IdentifierKind::Date:
            // In a field's text, `dateDone_` tells whether this repetition has had its first
            // piece. A component element has no such history, so its own numbers decide: 1 and 1
            // may hold the year, anything else is dropped, including a component numbered 0
            // because its name has no number.
            if (whole_)
                piece_ = dateDone_ ? TPiece::Drop : TPiece::Year;
            else
                piece_ = component_ == 1 && subcomponent_ == 1 ? TPiece::Year : TPiece::Drop;
            break;
        case THl7IdentifierKind::Address:
            piece_ = Hl7AddressComponentStays(component_) ? TPiece::Keep : TPiece::Mask;
            break;
        default:
            piece_ = TPiece::Mask;
            break;
        }
    }

    void EndPiece() {
        // With no digits held `yearCount_` is 0 and nothing is written; after EndRun has masked
        // the digits the piece is no longer Year, so they are not counted twice.
        if (piece_ == TPiece::Year && !yearDone_) {
            // Fewer than four digits: no year, so the digits are masked.
            Put(std::size_t(yearCount_), mask_);
        }
        if (piece_ == TPiece::Mask && inEscape_) {
            // An escape character without its closing one is a character of its own.
            Put(1 + afterEscape_, mask_);
        }
        if (rule_.kind == THl7IdentifierKind::Date)
            dateDone_ = true;
        inEscape_ = false;
    }

    void FeedPiece(const TUnit& u) {
        switch (piece_) {
        case TPiece::Keep:
            AsWritten(u);
            break;
        case TPiece::Drop:
            break;
        case TPiece::Mask:
            Mask(u);
            break;
        case TPiece::Year:
            // Four digits are out already, so the month, day, time and whatever else the piece
            // holds are left out: "198002151230" becomes "1980".
            if (yearDone_)
                break;
            if (IsDigit(u.ch)) {
                // The digits are held as units, not written, because a later character may still
                // show that this is no year. The index stays below 4: the fourth digit sets
                // `yearDone_`, and the test above then turns further units away.
                year_[yearCount_++] = u;
                if (yearCount_ == 4) {
                    // Written from the source bytes, so a digit given as a character reference
                    // stays a reference.
                    for (const TUnit& y : year_)
                        AsWritten(y);
                    yearDone_ = true;
                }
                break;
            }
            // Not a year: the whole piece is masked, the digits before included.
            piece_ = TPiece::Mask;
            Put(std::size_t(yearCount_), mask_);
            Mask(u);
            break;
        }
    }

    // An escape sequence (up to the next escape character) is one character.
    void Mask(const TUnit& u) {
        const int escape = rule_.delimiters.escape;
        if (inEscape_) {
            if (u.ch == escape) {
                Put(1, mask_);
                inEscape_ = false;
            } else {
                ++afterEscape_;
            }
        } else if (u.ch == escape) {
            inEscape_ = true;
            afterEscape_ = 0;
        } else {
            Put(1, mask_);
        }
    }

    // Both writers add to `written_`, which EndRun reads to see whether a date has left anything
    // at all.
    void AsWritten(const TUnit& u) {
        out_.append(src_.substr(u.begin, u.end - u.begin));
        written_ += u.end - u.begin;
    }
    void Put(std::size_t count, char c) {
        out_.append(count, c);
        written_ += count;
    }

    std::string& out_;
    std::string_view src_;
    TFieldRule rule_;
    char mask_;
    bool whole_;
    std::size_t component_, subcomponent_;
    bool dateDone_ = false;
    TPiece piece_ = TPiece::Mask;
    bool inEscape_ = false;
    std::size_t afterEscape_ = 0;
    TUnit year_[4];
    int yearCount_ = 0;
    bool yearDone_ = false;
    // Set once any unit has come, so that EndRun adds its single mask to a date that had text, and
    // not to one that had none.
    bool fed_ = false;
    std::size_t written_ = 0;
};

// The component or subcomponent number an element's name ends in (XPN.1: 1);
// 0 for a name without one.
std::size_t PartNumber(std::string_view name) {
    // The prefix is taken off first, so the number is looked for in the local name alone.
    name = Hl7LocalName(name);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 >= name.size())
        return 0;
    std::size_t n = 0;
    for (char c : name.substr(dot + 1)) {
        // The bound is tested before each multiplication, so `n` cannot pass 1000009 and a very
        // long run of digits gives 0 instead of overflowing.
        if (!IsDigit(c) || n > 100000)
            return 0;
        n = n * 10 + std::size_t(c - '0');
    }
    return n;
}

// A pass over the document's bytes, which libxml2 has already found
// well-formed: markup is copied, and the character data of identifying
// elements goes through their maskers. Elements are told apart by their place
// in document order, which the bytes and the loaded tree share.
class TCopyWriter {
public:
    // `fields` pairs an element's order number, from 0, with its rule and must be in ascending
    // order, since StartTag goes through it once with `next_`. `utf8` decides whether bytes from
    // 0xC0 up start a longer character.
    TCopyWriter(std::string_view src, bool utf8,
                std::vector<std::pair<std::size_t, TFieldRule>> fields)
        : src_(src), utf8_(utf8), fields_(std::move(fields)) {
        out_.reserve(src.size());
    }

    // Copying is lazy: `pos_` moves ahead over the source while `flushed_` marks how far it has
    // been dealt with, and the stretch between them is copied when masked text is about to be
    // written, or at the end. Throws EDeidentifyError when the bytes do not fit the tree. A writer
    // serves one call, because its output is moved out.
    std::string Run(std::size_t expectedElements) {
        std::size_t n = src_.size();
        while (pos_ < n) {
            if (elements_ > 0 && stack_.empty()) {
                // After the root element only comments, processing
                // instructions and white space belong to the document; the
                // parser read no further (an encoding error there ends its
                // input), so nothing further is copied.
                if (IsSpace(static_cast<unsigned char>(src_[pos_]))) {
                    ++pos_;
                    continue;
                }
                if (!At("<?") && !At("<!--")) {
                    // Shortening `n` ends the loop and also limits the last Flush, so the copy
                    // stops right here.
                    n = pos_;
                    break;
                }
            }
            if (src_[pos_] != '<') {
                std::size_t end = src_.find('<', pos_);
                if (end == std::string_view::npos)
                    end = n;
                // Text outside identifying elements is merely stepped over; a later Flush copies
                // it.
                if (Masker())
                    MaskText(pos_, end, false);
                pos_ = end;
            } else if (At("<?")) {
                const std::size_t end = Find("?>", pos_ + 2);
                if (Masker()) {
                    // The target name is kept, and the white space after it, so the masked
                    // instruction is still one; only its data is masked.
                    std::size_t data = pos_ + 2;
                    while (data < end && !IsSpace(src_[data]))
                        ++data;
                    while (data < end && IsSpace(src_[data]))
                        ++data;
                    MaskRaw(data, end);
                }
                pos_ = end + 2;
            } else if (At("<!--")) {
                const std::size_t end = Find("-->", pos_ + 4);
                if (Masker())
                    MaskRaw(pos_ + 4, end);
                pos_ = end + 3;
            } else if (At("<![CDATA[")) {
                const std::size_t end = Find("]]>", pos_ + 9);
                // References are not expanded in a CDATA section, so "&" there is a character like
                // any other; `true` tells MaskText so.
                if (Masker())
                    MaskText(pos_ + 9, end, true);
                // The tests for "<!--" and "<![CDATA[" have to come before this shorter prefix,
                // which they share.
                pos_ = end + 3;
            } else if (At("<!")) {
                Doctype();
            } else if (At("</")) {
                const std::size_t end = Find(">", pos_ + 2);
                if (stack_.empty())
                    throw EDeidentifyError(kNoMatch);
                // Closed while `pos_` is still at the "<" of the end tag: Close copies up to
                // `pos_` and lets the masker finish, so anything it still writes lands inside the
                // element.
                Close();
                pos_ = end + 1;
            } else {
                StartTag();
            }
        }
        // Three signs that bytes and tree disagree: an element left open, another number of
        // elements than the tree has, or an identifying field whose order number was not reached.
        // In each case masks may have gone to the wrong elements, so no text is returned.
        if (!stack_.empty() || elements_ != expectedElements || next_ != fields_.size())
            throw EDeidentifyError(kNoMatch);
        Flush(n);
        // The declarations of entities that identifying values name: copied
        // so far as written, at the same offsets (nothing before the root
        // element changes), masked now.
        for (const auto& [name, use] : referenced_) {
            // One mask for each byte, not each character, so the declaration keeps its length and
            // the offsets of the others still hold.
            const auto declared = entities_.find(name);
            if (declared == entities_.end())
                continue;
            for (std::size_t i = declared->second.first; i < declared->second.second; ++i)
                out_[i] = use;
        }
        return std::move(out_);
    }

private:
    // One entry for each open element. Children inherit the rule and the numbers of an identifying
    // parent, while each element has a masker of its own, so a field's text after a child element
    // goes on from the piece where it stopped.
    struct TOpen {
        bool identifying = false; // inside an identifying field (or is one)
        int depth = 0;            // 0: the field, 1: a component, 2: a subcomponent
        TFieldRule rule;
        std::size_t component = 1, subcomponent = 1;
        std::unique_ptr<TValueMasker> masker;
    };

    bool At(std::string_view s) const { return src_.substr(pos_, s.size()) == s; }

    std::size_t Find(std::string_view s, std::size_t from) const {
        const std::size_t at = src_.find(s, from);
        if (at == std::string_view::npos)
            throw EDeidentifyError(kNoMatch);
        return at;
    }
    // Copies source bytes not yet dealt with. Code that writes something in place of source bytes
    // calls this up to their start, writes, and then sets `flushed_` to their end, so the replaced
    // bytes are not copied.
    void Flush(std::size_t upTo) {
        if (upTo > flushed_)
            out_.append(src_.substr(flushed_, upTo - flushed_));
        flushed_ = std::max(flushed_, upTo);
    }

    // The masker of the innermost open element inside an identifying field.
    TValueMasker* Masker() {
        if (stack_.empty() || !stack_.back().identifying)
            return nullptr;
        TOpen& open = stack_.back();
        // Made at the first need and kept until the element closes, because a value can come in
        // several runs with comments or CDATA sections between them. A masker that is never fed
        // writes nothing.
        if (!open.masker)
            open.masker = std::make_unique<TValueMasker>(out_, src_, open.rule, open.depth == 0,
                                                         open.component, open.subcomponent);
        return open.masker.get();
    }

    // The end of a character at `i`: a UTF-8 sequence, a CR LF (one line
    // feed to XML), or one byte.
    std::size_t CharEnd(std::size_t i, std::size_t end) const {
        const unsigned char c = static_cast<unsigned char>(src_[i]);
        std::size_t j = i + 1;
        if (c == '\r' && j < end && src_[j] == '\n')
            return j + 1;
        if (utf8_ && c >= 0xC0) {
            while (j < end && (static_cast<unsigned char>(src_[j]) & 0xC0) == 0x80)
                ++j;
        }
        return j;
    }

    // A reference at `i` (the "&"): its unit, and the entity it names.
    TUnit Reference(std::size_t i, std::size_t end, char mask) {
        const std::size_t semicolon = src_.find(';', i);
        if (semicolon == std::string_view::npos || semicolon >= end)
            throw EDeidentifyError(kNoMatch);
        TUnit u{i, semicolon + 1, -1};
        const std::string_view name = src_.substr(i + 1, semicolon - i - 1);
        if (!name.empty() && name[0] == '#') {
            unsigned long code = 0;
            const bool hex = name.size() > 1 && name[1] == 'x';
            for (char c : name.substr(hex ? 2 : 1)) {
                const int digit = IsDigit(c)                    ? c - '0'
                                  : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                : -1;
                if (digit < 0)
                    throw EDeidentifyError(kNoMatch);
                // Held at 0x110000, one past the last Unicode code point, so a long row of digits
                // cannot overflow and wrap round to an ASCII value.
                code = std::min(code * (hex ? 16 : 10) + unsigned(digit), 0x110000UL);
            }
            u.ch = code < 0x80 ? int(code) : -1;
        } else if (name == "lt") {
            u.ch = '<';
        } else if (name == "gt") {
            u.ch = '>';
        } else if (name == "amp") {
            u.ch = '&';
        } else if (name == "apos") {
            u.ch = '\'';
        } else if (name == "quot") {
            u.ch = '"';
        } else {
            referenced_.emplace(std::string(name), mask);
        }
        return u;
    }

    // Character data from `begin` to `end` of an identifying element. Text
    // made only of white space is no node of the document and stays.
    void MaskText(std::size_t begin, std::size_t end, bool cdata) {
        TValueMasker* masker = Masker();
        const char mask = Hl7MaskCharacter(stack_.back().rule.delimiters);
        bool blank = true;
        // Looks ahead without writing, so that blank text, such as the indentation between
        // component elements, is left for Flush to copy. Feeding it would put masks where the tree
        // has no text.
        for (std::size_t i = begin; i < end && blank;) {
            const TUnit u = !cdata && src_[i] == '&' ? Reference(i, end, mask)
                                                     : TUnit{i, CharEnd(i, end), src_[i]};
            blank = IsSpace(u.ch);
            i = u.end;
        }
        if (blank)
            return;
        // The masker appends straight to `out_`, so the source before the text must be there
        // first.
        Flush(begin);
        for (std::size_t i = begin; i < end;) {
            TUnit u;
            if (!cdata && src_[i] == '&') {
                u = Reference(i, end, mask);
            } else {
                const unsigned char c = static_cast<unsigned char>(src_[i]);
                u = {i, CharEnd(i, end), c < 0x80 ? int(c) : -1};
                // XML reads CR LF and a lone CR as one line feed; CharEnd has taken both bytes of
                // a pair into the unit.
                if (c == '\r')
                    u.ch = '\n';
            }
            masker->Feed(u);
            i = u.end;
        }
        masker->EndRun();
        flushed_ = end;
    }

    // A comment's or processing instruction's text inside an identifying
    // element: every character masked, whatever it is.
    void MaskRaw(std::size_t begin, std::size_t end) {
        const char mask = Hl7MaskCharacter(stack_.back().rule.delimiters);
        Flush(begin);
        for (std::size_t i = begin; i < end; i = CharEnd(i, end))
            out_ += mask;
        flushed_ = end;
    }

    // Reads the tag at `pos_`, moves past it and pushes its element. Elements are numbered from 0
    // in the order of their start tags, the order in which NumberElements visits the tree.
    void StartTag() {
        std::size_t i = pos_ + 1;
        const std::size_t nameBegin = i;
        while (i < src_.size() && !IsSpace(src_[i]) && src_[i] != '/' && src_[i] != '>')
            ++i;
        const std::string_view name = src_.substr(nameBegin, i - nameBegin);
        char quote = 0;
        for (; i < src_.size(); ++i) {
            const char c = src_[i];
            // An attribute value may hold ">", so the tag ends at the first one outside quotes.
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        if (i >= src_.size() || name.empty())
            throw EDeidentifyError(kNoMatch);
        const bool empty = src_[i - 1] == '/';
        const std::size_t attributes = nameBegin + name.size(), tagEnd = i;
        pos_ = i + 1;

        const std::size_t index = elements_++;
        TOpen open;
        // A field listed by its own number comes before what it would inherit, and starts at depth
        // 0. As `fields_` is ascending, looking at its next entry is enough.
        if (next_ < fields_.size() && fields_[next_].first == index) {
            open.identifying = true;
            open.rule = fields_[next_++].second;
        } else if (!stack_.empty() && stack_.back().identifying) {
            const TOpen& parent = stack_.back();
            open.identifying = true;
            open.rule = parent.rule;
            // Depths of 3 and more are treated alike: they keep the numbers of the subcomponent
            // around them.
            open.depth = std::min(parent.depth + 1, 3);
            open.component = parent.component;
            open.subcomponent = parent.subcomponent;
            // For PID.5 > XPN.1 > FN.1 the field has depth 0, XPN.1 sets component 1 and
            // subcomponent 1, and FN.1 sets subcomponent 1.
            if (open.depth == 1) {
                open.component = PartNumber(name);
                open.subcomponent = 1;
            } else if (open.depth == 2) {
                open.subcomponent = PartNumber(name);
            }
        }
        if (open.identifying)
            MaskAttributes(attributes, tagEnd, Hl7MaskCharacter(open.rule.delimiters));
        stack_.push_back(std::move(open));
        // No end tag will follow "<a/>", so its entry is taken off at once; otherwise what comes
        // next would count as its content.
        if (empty)
            Close();
    }

    // The attribute values of an identifying element, namespace declarations
    // aside: every character masked, as in a comment.
    void MaskAttributes(std::size_t j, std::size_t end, char mask) {
        while (j < end) {
            if (IsSpace(static_cast<unsigned char>(src_[j])) || src_[j] == '/') {
                ++j;
                continue;
            }
            const std::size_t nameBegin = j;
            while (j < end && src_[j] != '=' && !IsSpace(static_cast<unsigned char>(src_[j])))
                ++j;
            const std::string_view name = src_.substr(nameBegin, j - nameBegin);
            while (j < end && src_[j] != '"' && src_[j] != '\'')
                ++j;
            if (j >= end)
                return;
            const std::size_t begin = j + 1, close = src_.find(src_[j], begin);
            if (close == std::string_view::npos || close > end)
                throw EDeidentifyError(kNoMatch);
            // Masking a namespace declaration would change which names the elements have, and the
            // copy would be read differently.
            if (name != "xmlns" && name.substr(0, 6) != "xmlns:") {
                Flush(begin);
                for (std::size_t k = begin; k < close;) {
                    // A reference counts as one character and gives one mask. Reference also notes
                    // an entity named here, so its declaration is masked as for text.
                    k = src_[k] == '&' ? Reference(k, close, mask).end : CharEnd(k, close);
                    out_ += mask;
                }
                flushed_ = close;
            }
            j = close + 1;
        }
    }

    // The source before `pos_` is copied first because Finish may still write, and that must
    // follow the element's content.
    void Close() {
        if (stack_.back().masker) {
            Flush(pos_);
            stack_.back().masker->Finish();
        }
        stack_.pop_back();
    }

    // <!DOCTYPE ...>, with the internal subset's general entities noted.
    void Doctype() {
        std::size_t i = pos_ + 2;
        char quote = 0;
        for (; i < src_.size(); ++i) {
            const char c = src_[i];
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '[') {
                // Subset returns the place of the "]", and the loop's own step goes past it to
                // look for the closing ">".
                i = Subset(i + 1);
            } else if (c == '>') {
                break;
            }
        }
        if (i >= src_.size())
            throw EDeidentifyError(kNoMatch);
        pos_ = i + 1;
    }

    // The internal subset from `i`; returns where its "]" is.
    std::size_t Subset(std::size_t i) {
        while (i < src_.size()) {
            pos_ = i;
            if (src_[i] == ']')
                return i;
            if (At("<!--")) {
                i = Find("-->", i + 4) + 3;
            } else if (At("<?")) {
                i = Find("?>", i + 2) + 2;
            } else if (At("<!ENTITY")) {
                i = Entity(i + 8);
            } else if (src_[i] == '<') {
                i = DeclarationEnd(i + 1);
            } else {
                ++i;
            }
        }
        throw EDeidentifyError(kNoMatch);
    }

    // Returns the place after the ">" that ends a declaration; one inside a quoted literal does
    // not count.
    std::size_t DeclarationEnd(std::size_t i) const {
        char quote = 0;
        for (; i < src_.size(); ++i) {
            const char c = src_[i];
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                return i + 1;
            }
        }
        throw EDeidentifyError(kNoMatch);
    }

    // `i` is just after "<!ENTITY"; returns the place after the declaration. When the name is
    // followed by a literal, its range is noted for Run. With SYSTEM or PUBLIC there instead no
    // range is noted, and DeclarationEnd goes past the rest.
    std::size_t Entity(std::size_t i) {
        const auto spaces = [&] {
            while (i < src_.size() && IsSpace(src_[i]))
                ++i;
        };
        spaces();
        bool parameter = false;
        if (i < src_.size() && src_[i] == '%') {
            parameter = true;
            ++i;
            spaces();
        }
        const std::size_t nameBegin = i;
        while (i < src_.size() && !IsSpace(src_[i]) && src_[i] != '"' && src_[i] != '\'')
            ++i;
        const std::string name(src_.substr(nameBegin, i - nameBegin));
        spaces();
        if (i < src_.size() && (src_[i] == '"' || src_[i] == '\'')) {
            const std::size_t close = src_.find(src_[i], i + 1);
            if (close == std::string_view::npos)
                throw EDeidentifyError(kNoMatch);
            // The range leaves out the quotes, which must survive the masking. Parameter entities
            // have a name space of their own and are not noted. `emplace` keeps the first
            // declaration of a name, the one that counts in XML.
            if (!parameter)
                entities_.emplace(name, std::make_pair(i + 1, close));
            i = close + 1;
        }
        return DeclarationEnd(i);
    }

    std::string_view src_;
    bool utf8_;
    std::vector<std::pair<std::size_t, TFieldRule>> fields_;
    std::size_t next_ = 0;
    std::string out_;
    std::size_t pos_ = 0, flushed_ = 0, elements_ = 0;
    std::vector<TOpen> stack_;
    // Name to the range of its literal in the source, end exclusive; usable in `out_` too, because
    // nothing ahead of the root element changes length.
    std::map<std::string, std::pair<std::size_t, std::size_t>> entities_;
    std::map<std::string, char> referenced_;
};

// Counts the elements below `list` in document order, noting the order
// number of each identifying field.
void NumberElements(const IXMLNodeList& list,
                    const std::unordered_map<const IXMLNode*, TFieldRule>& identifying,
                    std::size_t& count, std::vector<std::pair<std::size_t, TFieldRule>>& out) {
    for (int i = 0; i < list.Count(); ++i) {
        const IXMLNode& node = list.Item(i);
        if (node.NodeType() != TNodeType::Element)
            continue;
        const auto found = identifying.find(&node);
        // Noted before counting and before going down to the children, so the first element has
        // number 0 and a parent comes before its children, as start tags do in the bytes.
        if (found != identifying.end())
            out.emplace_back(count, found->second);
        ++count;
        NumberElements(node.ChildNodes(), identifying, count, out);
    }
}

// Whether the nodes are all elements: components or subcomponents, not text
// with an entity reference, comment, CDATA section or element in it, whose
// nodes masking may merge or drop.
bool ElementsOnly(const IXMLNodeList& nodes) {
    // An empty list passes as well; the caller then compares the counts of children.
    for (int i = 0; i < nodes.Count(); ++i)
        if (nodes.Item(i).NodeType() != TNodeType::Element)
            return false;
    return true;
}

// Whether `node` of the copy holds `expected`: text that is only white space
// is no node of a loaded document.
bool Holds(const IXMLNode& node, std::string_view expected) {
    if (std::all_of(expected.begin(), expected.end(), [](char c) { return IsSpace(c); }))
        return node.ChildNodes().Count() == 0 || Hl7LoneText(node) == expected;
    return Hl7LoneText(node) == expected;
}

// Both the writer and the check decide through this, so they agree on which fields are
// identifying.
std::optional<THl7IdentifierKind> KindOf(const TReferralReading& reading, const TReferralField& f) {
    return Hl7IdentifierOf(f.Id(), reading.ValueTypeOf(*f.element));
}

} // namespace

// Accepts encodings in which an ASCII byte stands for its ASCII character, and in which a
// character's length can be told from its bytes. TCopyWriter needs both, as it looks for "<", "&"
// and quotes byte by byte; UTF-16, for one, would not do. Case does not matter.
bool Hl7CopyableEncoding(std::string_view encoding) {
    const std::string e = Upper(encoding);
    const auto starts = [&](std::string_view p) { return e.compare(0, p.size(), p) == 0; };
    return e == "UTF-8" || e == "UTF8" || e == "US-ASCII" || e == "ASCII" || starts("ISO-8859-") ||
           starts("ISO8859-") || starts("ISO_8859-") || starts("LATIN") || starts("WINDOWS-125") ||
           starts("CP125");
}

// `original` must be the reading of these same `bytes`. Turns its identifying fields from nodes
// into order numbers and lets TCopyWriter do the rest; throws EDeidentifyError for an encoding it
// cannot rewrite or when bytes and tree disagree. The result has not been loaded or compared yet:
// that is done by Hl7DeidentifiedCopy.
std::string Hl7DeidentifiedBytes(std::string_view bytes, const TReferralReading& original) {
    if (!Hl7CopyableEncoding(original.Encoding()))
        throw EDeidentifyError("A de-identified copy cannot be made of a document in " +
                               original.Encoding() +
                               ": only UTF-8, US-ASCII, ISO-8859 and windows-125x documents "
                               "can be rewritten character for character.");
    std::unordered_map<const IXMLNode*, TFieldRule> identifying;
    for (const TReferralField& f : original.Fields()) {
        if (const auto kind = KindOf(original, f))
            identifying.emplace(
                f.element,
                TFieldRule{*kind, original.Messages()[std::size_t(f.message)].context.delimiters});
    }
    std::size_t count = 0;
    std::vector<std::pair<std::size_t, TFieldRule>> fields;
    if (original.Top())
        NumberElements(*original.Top(), identifying, count, fields);
    const std::string e = Upper(original.Encoding());
    TCopyWriter writer(UpToFirstNul(bytes), e == "UTF-8" || e == "UTF8", std::move(fields));
    return writer.Run(count);
}

// Returns the first difference found, or nothing when none is. The expected texts come from
// Hl7HiddenValue and Hl7HiddenPiece, while the copy was written by TValueMasker: two forms of one
// rule, so a change to either has to be made in the other or copies are refused here.
std::optional<std::string> Hl7DeidentifiedProblem(const TReferralReading& original,
                                                  const TReferralReading& copy) {
    const auto& of = original.Fields();
    const auto& cf = copy.Fields();
    if (of.size() != cf.size())
        return "The copy holds " + std::to_string(cf.size()) + " fields, the original " +
               std::to_string(of.size()) + ".";
    for (std::size_t i = 0; i < of.size(); ++i) {
        const TReferralField& o = of[i];
        const TReferralField& c = cf[i];
        const std::string place = o.Id().Text() + " (field " + std::to_string(i + 1) + ")";
        if (o.element->NodeName() != c.element->NodeName())
            return place + " is another field in the copy.";
        const auto kind = KindOf(original, o);
        // Compared as optionals, so a field that identifies in one reading and not in the other is
        // reported too.
        if (kind != KindOf(copy, c))
            return place + " is hidden otherwise in the copy.";
        if (!kind)
            continue;
        // The original's delimiters, as the expected text is worked out from the original's value.
        const THl7Delimiters& d = original.Messages()[std::size_t(o.message)].context.delimiters;
        // Tells the place and not the value, so the message does not repeat what was to be hidden.
        const std::string wrong = place + " is not hidden in the copy as the rule says.";
        if (const auto text = Hl7LoneText(*o.element)) {
            if (!Holds(*c.element, Hl7HiddenValue(*kind, *text, d)))
                return wrong;
            continue;
        }
        // The standard encoding's components and subcomponents.
        const IXMLNodeList& oc = o.element->ChildNodes();
        const IXMLNodeList& cc = c.element->ChildNodes();
        // Mixed content is passed over, since its nodes need not match one to one in the copy.
        if (!ElementsOnly(oc))
            continue;
        if (oc.Count() != cc.Count())
            return wrong;
        for (int k = 0; k < oc.Count(); ++k) {
            const IXMLNode& part = oc.Item(k);
            const std::size_t component = PartNumber(part.NodeName());
            if (const auto text = Hl7LoneText(part)) {
                // Subcomponent 1, as TCopyWriter sets for a component element: its text is the
                // component's first piece.
                if (!Holds(cc.Item(k), Hl7HiddenPiece(*kind, component, 1, *text, d)))
                    return wrong;
                continue;
            }
            const IXMLNodeList& os = part.ChildNodes();
            const IXMLNodeList& cs = cc.Item(k).ChildNodes();
            if (!ElementsOnly(os))
                continue;
            if (os.Count() != cs.Count())
                return wrong;
            for (int s = 0; s < os.Count(); ++s) {
                const auto sub = Hl7LoneText(os.Item(s));
                if (sub &&
                    !Holds(cs.Item(s), Hl7HiddenPiece(*kind, component,
                                                      PartNumber(os.Item(s).NodeName()), *sub, d)))
                    return wrong;
            }
        }
    }
    return std::nullopt;
}

// Returns the masked bytes, and through `into`, when given, the document loaded from them. The
// steps build on each other: write, load, read again, compare. `cancel` is watched during the
// loading.
std::string Hl7DeidentifiedCopy(std::string_view bytes, const TXMLDocument& document,
                                TXMLDocument* into, const TCancelSignal* cancel) {
    TReferralReading original;
    original.SetDocument(document);
    std::string out = Hl7DeidentifiedBytes(bytes, original);
    TXMLDocument loaded;
    try {
        loaded.LoadFromXML(out, cancel);
    } catch (const EIdCancelled&) {
        throw;
    } catch (const std::exception& e) {
        throw EDeidentifyError(std::string("The de-identified copy does not load, so it was "
                                           "not written: ") +
                               e.what());
    }
    TReferralReading copy;
    copy.SetDocument(loaded);
    if (const auto problem = Hl7DeidentifiedProblem(original, copy))
        throw EDeidentifyError("The de-identified copy did not come out right, so it was not "
                               "written: " +
                               *problem);
    // Done last, so `into` keeps its former content whenever an exception ends the work earlier.
    if (into)
        into->Swap(loaded);
    return out;
}
