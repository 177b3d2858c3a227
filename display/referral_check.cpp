// SPDX-License-Identifier: Apache-2.0
#include "display/referral_check.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "display/hl7_field_parts.h"
#include "display/hl7_value.h"
#include "display/patient_identifiers.h"
#include "display/referral_hide.h"

namespace {

// Compares with the ASCII digits instead of calling std::isdigit, which must not be given a
// negative char such as a UTF-8 byte can be.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The number after the last dot of "XPN.1"; 0 when there is none.
int NameNumber(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    // Refuses a missing dot, a name that ends at its dot, a leading zero and more than five
    // digits. The last limit keeps n at 99999 or less, so the sum below cannot overflow, and it
    // bounds how far ReadField grows a list for one element. "XPN.1" gives 1, "XPN.01" gives 0.
    if (dot == std::string_view::npos || dot + 1 >= name.size() || name[dot + 1] == '0' ||
        name.size() - dot - 1 > 5)
        return 0;
    int n = 0;
    for (std::size_t i = dot + 1; i < name.size(); ++i) {
        if (!IsDigit(name[i]))
            return 0;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

std::string_view LocalName(const IXMLNode& node) {
    return Hl7LocalName(node.NodeName());
}

// `s` == `literal`, compared inline: the check asks this of every value's
// type and segment name.
template <std::size_t N> constexpr bool Is(std::string_view s, const char (&literal)[N]) {
    // N counts the literal's closing null, so "MSH" has N = 4 and is compared over three
    // characters.
    if (s.size() != N - 1)
        return false;
    for (std::size_t i = 0; i + 1 < N; ++i) {
        if (s[i] != literal[i])
            return false;
    }
    return true;
}

// The same for two short names (segments'), without a call per comparison.
inline bool Same(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

// N of an element named "SEG.N" (no leading zero, at most 999) that is a
// field of the segment named `segment`; 0 for any other name.
int FieldNumberOf(std::string_view name, std::string_view segment) {
    const std::size_t s = segment.size();
    // The length test comes first: it leaves room for one to three digits and makes name[s] and
    // name[s + 1] valid to read. For "PID.11" and "PID", s is 3, the length 6 lies between 5 and
    // 7, and the digits give 11. "PID.0" and "PV1.2" give 0.
    if (name.size() < s + 2 || name.size() > s + 4 || name[s] != '.' || name[s + 1] == '0' ||
        !Same(name.substr(0, s), segment))
        return 0;
    int n = 0;
    for (std::size_t i = s + 1; i < name.size(); ++i) {
        if (!IsDigit(name[i]))
            return 0;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

// ReadField uses this to choose how to read a node: with no element child it is taken as text,
// with one it is taken as numbered parts.
bool HasElementChildren(const IXMLNode& node) {
    const IXMLNodeList& children = node.ChildNodes();
    for (int i = 0; i < children.Count(); ++i) {
        if (children.Item(i).NodeType() == TNodeType::Element)
            return true;
    }
    return false;
}

// An element's text: its one text, else its first text or CDATA child's (a
// comment beside a value leaves the value), else nothing.
std::string_view TextOf(const IXMLNode& node) {
    if (const auto lone = Hl7LoneText(node))
        return *lone;
    const IXMLNodeList& children = node.ChildNodes();
    for (int i = 0; i < children.Count(); ++i) {
        const TNodeType type = children.Item(i).NodeType();
        if (type == TNodeType::Text || type == TNodeType::CData) {
            // The first text or CDATA child decides, even when its value is empty or null; later
            // ones are not joined to it.
            const VariantView v = children.ValueAt(i);
            return v ? *v : std::string_view();
        }
    }
    return {};
}

// Counts the bytes that do not continue a UTF-8 character (those not of the form 10xxxxxx), which
// gives characters rather than bytes: a two-byte letter counts once. The lengths compared with the
// definitions' limits all come from here.
std::size_t Utf8Length(std::string_view s) {
    std::size_t n = 0;
    for (const char c : s)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// The value in quotes, cut after 60 bytes (at a character's start).
std::string Quoted(std::string_view value) {
    constexpr std::size_t kMax = 60;
    std::string out = "\"";
    if (value.size() <= kMax) {
        out += value;
    } else {
        // value[60] exists here because the value is longer than 60 bytes. If that byte continues
        // a character, the cut steps back to the character's first byte and leaves the whole
        // character out: with a two-byte character at 59 and 60, the cut ends at 59.
        std::size_t cut = kMax;
        while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80)
            --cut;
        out += value.substr(0, cut);
        out += "...";
    }
    out += '"';
    return out;
}

// Pads to the four digits HL7 tables are written with: 1 becomes "0001", 125 becomes "0125".
std::string TableName(int table) {
    std::string digits = std::to_string(table);
    if (digits.size() < 4)
        digits.insert(0, 4 - digits.size(), '0');
    return digits;
}

// Checks nothing itself: the caller must know that both positions lie inside the text and hold
// digits.
int TwoDigits(std::string_view s, std::size_t at) {
    return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

// 2024 and 2000 are leap years, 2023 and 1900 are not.
bool LeapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// YYYY[MM[DD]] with a real month and day; the rest after `dateEnd`.
bool ValidDate(std::string_view s, std::size_t& end) {
    std::size_t n = 0;
    while (n < s.size() && IsDigit(s[n]))
        ++n;
    if (n < 4)
        return false;
    // A run longer than eight digits is judged by its first eight, and `end` tells the caller how
    // far the date went. Five or seven digits are refused, since they would cut a month or a day
    // in half.
    const std::size_t digits = std::min<std::size_t>(n, 8);
    if (digits != 4 && digits != 6 && digits != 8)
        return false;
    const int year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + TwoDigits(s, 2);
    if (digits >= 6) {
        const int month = TwoDigits(s, 4);
        if (month < 1 || month > 12)
            return false;
        if (digits == 8) {
            // February stands at 29 and the leap year is tested apart: 20230229 passes the table
            // but fails because 2023 is no leap year, while 20240229 is accepted.
            static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
            const int day = TwoDigits(s, 6);
            if (day < 1 || day > kDays[month - 1] || (month == 2 && day == 29 && !LeapYear(year)))
                return false;
        }
    }
    end = digits;
    return true;
}

// The date must reach the end of the text: "20261221" ends at 8 of 8, but "202612210930" has a
// valid date ending at 8 of 12 and is refused.
bool ValidDateOnly(std::string_view s) {
    std::size_t end = 0;
    return ValidDate(s, end) && end == s.size();
}

// YYYY[MM[DD[HH[MM[SS[.S[S[S[S]]]]]]]]][+/-ZZZZ]
bool ValidDateTime(std::string_view s) {
    std::size_t at = 0;
    std::size_t n = 0;
    while (n < s.size() && IsDigit(s[n]))
        ++n;
    // More than 14 digits cannot be a time down to the second. The date part is checked alone, so
    // the digits after the eighth are left to the time check below.
    if (n > 14 || !ValidDate(s.substr(0, std::min<std::size_t>(n, 8)), at))
        return false;
    if (n > 8) {
        // The digits after the date must come in whole pairs. "202612210930" has n = 12, so time
        // is 4: hour 09 and minute 30 are checked and the seconds are not looked at.
        const std::size_t time = n - 8;
        if (at != 8 || (time != 2 && time != 4 && time != 6))
            return false;
        if (TwoDigits(s, 8) > 23 || (time >= 4 && TwoDigits(s, 10) > 59) ||
            (time == 6 && TwoDigits(s, 12) > 59))
            return false;
    }
    at = n;
    // A fraction needs the seconds before it, hence all 14 digits, and must have one to four
    // digits of its own; a point with nothing after it is refused.
    if (at < s.size() && s[at] == '.') {
        if (n != 14)
            return false;
        std::size_t f = at + 1;
        while (f < s.size() && IsDigit(s[f]))
            ++f;
        if (f == at + 1 || f - at - 1 > 4)
            return false;
        at = f;
    }
    // The offset has to be the last thing in the text, with exactly four digits: hours up to 23
    // and minutes up to 59. It may follow a date of any accepted precision, as in "2026+0100".
    if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
        const std::string_view zone = s.substr(at + 1);
        if (zone.size() != 4 || !std::all_of(zone.begin(), zone.end(), IsDigit) ||
            TwoDigits(zone, 0) > 23 || TwoDigits(zone, 2) > 59)
            return false;
        at = s.size();
    }
    // Anything not consumed so far, such as a trailing space or a letter, makes the value invalid.
    return at == s.size();
}

// [+|-]digits[.digits], or with the digits before or after the point alone.
bool ValidNumber(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    // At least one digit is needed, so "5." and ".5" pass while ".", "+" and an empty text do not.
    // A second point, an exponent or a space is refused.
    bool digit = false, point = false;
    for (; i < s.size(); ++i) {
        if (IsDigit(s[i]))
            digit = true;
        else if (s[i] == '.' && !point)
            point = true;
        else
            return false;
    }
    return digit;
}

bool ValidSequenceId(std::string_view s) {
    // std::all_of is true for an empty range, so the empty text has to be refused by itself. A
    // sign is no digit, and so "+1" fails too.
    return !s.empty() && std::all_of(s.begin(), s.end(), IsDigit);
}

// A sequence that keeps its first element in place: most fields hold one
// repetition of one component of one piece, which then takes no allocation.
template <class T> class Small {
public:
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // No bounds check: i must be below size(). Index 0 lives in first_ and index i in rest_[i -
    // 1], a shift that push_back and resize keep to.
    const T& operator[](std::size_t i) const { return i == 0 ? first_ : rest_[i - 1]; }
    T& operator[](std::size_t i) { return i == 0 ? first_ : rest_[i - 1]; }
    void push_back(T value) {
        if (size_ == 0)
            first_ = std::move(value);
        else
            rest_.push_back(std::move(value));
        ++size_;
    }
    void resize(std::size_t n) { // grows only
        if (n <= size_)
            return;
        if (size_ == 0)
            first_ = T{};
        // rest_ holds one element fewer than the whole, the first being in first_. Growing from 1
        // to 3 gives rest_ two elements, and the new ones are default values.
        rest_.resize(n - 1);
        size_ = n;
    }
    void clear() {
        // first_ is not part of the vector, so it is reset by hand; otherwise it would hold on to
        // the old element's contents while size_ says there are none.
        first_ = T{};
        rest_.clear();
        size_ = 0;
    }

private:
    T first_{};
    std::vector<T> rest_;
    std::size_t size_ = 0;
};

// A value as the check reads it: repetitions of components of subcomponents,
// each piece with the element it comes from.
struct Piece {
    // A view, not a copy: the text it was cut from must outlive the piece.
    std::string_view text;
    const IXMLNode* node = nullptr;
};
// A component may be a gap, made when ReadField grows the list to reach a higher number. It then
// has no pieces and a null node, so code that reports on it falls back to the node around it.
struct Component {
    Small<Piece> subs; // subcomponent i at index i - 1
    const IXMLNode* node = nullptr;
    bool Empty() const {
        for (std::size_t i = 0; i < subs.size(); ++i) {
            if (!subs[i].text.empty())
                return false;
        }
        return true;
    }
    std::size_t Length() const {
        // The delimiters between subcomponents count as characters: "A&BC" has two pieces, so it
        // starts at 1 and adds 1 and 2 to give 4.
        std::size_t n = subs.empty() ? 0 : subs.size() - 1;
        for (std::size_t i = 0; i < subs.size(); ++i)
            n += Utf8Length(subs[i].text);
        return n;
    }
    // Gives the first subcomponent alone, or an empty text when there are none.
    std::string_view Text() const { return subs.empty() ? std::string_view() : subs[0].text; }
};
struct Repetition {
    Small<Component> components; // component i at index i - 1
    const IXMLNode* node = nullptr;
    std::string_view raw; // the text as sent, when the field is text
    bool Empty() const {
        for (std::size_t i = 0; i < components.size(); ++i) {
            if (!components[i].Empty())
                return false;
        }
        return true;
    }
    std::size_t Length() const {
        // The raw text already contains its delimiters, so its length is the length sent. It is
        // empty when the components came as elements, and the sum below is used for those.
        if (!raw.empty())
            return Utf8Length(raw);
        // Components as elements: counted as they would be sent as text.
        std::size_t last = 0;
        // Finds the last component with a value, because empty ones at the end would not be sent.
        // For "A", "", "B", "" last is 3, which gives two delimiters and two letters: 4, the
        // length of "A^^B".
        for (std::size_t i = 0; i < components.size(); ++i) {
            if (!components[i].Empty())
                last = i + 1;
        }
        std::size_t n = last ? last - 1 : 0;
        for (std::size_t i = 0; i < last; ++i)
            n += components[i].Length();
        return n;
    }
};

// Gives one piece more than there are delimiters, empty ones included: "A^^B" gives "A", "" and
// "B", and an empty text gives one empty piece. Positions therefore match HL7's numbering. The
// pieces are views into `text`, and what `out` held before is dropped.
void Split(std::string_view text, char delimiter, std::vector<std::string_view>& out) {
    out.clear();
    // Most values are short: a loop reads them faster than a call per piece.
    if (text.size() < 64) {
        std::size_t from = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == delimiter) {
                out.push_back(text.substr(from, i - from));
                from = i + 1;
            }
        }
        out.push_back(text.substr(from));
        return;
    }
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(delimiter, from);
        if (at == std::string_view::npos) {
            out.push_back(text.substr(from));
            return;
        }
        out.push_back(text.substr(from, at - from));
        from = at + 1;
    }
}

// Appends the repetitions one field element holds.
void ReadField(const IXMLNode& field, bool delimiterField, const THl7Delimiters& d,
               std::vector<Repetition>& out) {
    // Most fields hold one text: read through the list, which makes no
    // object for the text node.
    const IXMLNodeList& kids = field.ChildNodes();
    const bool lone = kids.Count() == 1 && Is(kids.NameAt(0), "#text");
    if (lone || kids.Count() == 0 || !HasElementChildren(field)) {
        const VariantView loneValue = lone ? kids.ValueAt(0) : VariantView();
        const std::string_view text =
            lone ? (loneValue ? *loneValue : std::string_view()) : TextOf(field);
        // MSH-1 and MSH-2 hold the delimiter characters themselves. Splitting them at those
        // characters would tear the value apart, so it is kept as one repetition with one
        // component and one piece.
        if (delimiterField) {
            Repetition r;
            r.node = &field;
            r.raw = text;
            Component c;
            c.node = &field;
            c.subs.push_back({text, &field});
            r.components.push_back(std::move(c));
            out.push_back(std::move(r));
            return;
        }
        // Three separate lists are needed, since each outer one is still being walked while the
        // next is filled. They are overwritten by the next call, so the pieces are copied into the
        // repetition before that happens.
        thread_local std::vector<std::string_view> reps, comps, subs; // reused
        // An empty text still gives one repetition, which Empty() then reports as empty.
        // CheckSegment can so tell a field element without a value from one that is absent and
        // point at the element.
        Split(text, d.repetition, reps);
        for (const std::string_view rep : reps) {
            Repetition r;
            r.node = &field;
            r.raw = rep;
            Split(rep, d.component, comps);
            for (const std::string_view comp : comps) {
                Component c;
                c.node = &field;
                Split(comp, d.subcomponent, subs);
                for (const std::string_view sub : subs)
                    c.subs.push_back({sub, &field});
                r.components.push_back(std::move(c));
            }
            out.push_back(std::move(r));
        }
        return;
    }
    // The standard encoding: one element per repetition, its components
    // elements named by number (XPN.1), theirs likewise (FN.1).
    Repetition r;
    // raw stays empty on this path. Repetition::Length, CheckField and CheckValue take that as the
    // sign that the components came as elements.
    r.node = &field;
    const IXMLNodeList& children = field.ChildNodes();
    for (int i = 0; i < children.Count(); ++i) {
        const IXMLNode& child = children.Item(i);
        const int n = child.NodeType() == TNodeType::Element ? NameNumber(LocalName(child)) : 0;
        if (n == 0)
            continue;
        // The number in the name decides the index, not the order of the elements. With XPN.1 and
        // XPN.3 alone the list grows to three, and index 1 stays an empty component with no node.
        if (r.components.size() < std::size_t(n))
            r.components.resize(std::size_t(n));
        Component& c = r.components[std::size_t(n - 1)];
        c.node = &child;
        // If the same component number comes twice, the later element replaces the pieces of the
        // earlier one instead of adding to them.
        c.subs.clear();
        if (!HasElementChildren(child)) {
            // Text inside a component element becomes a single piece: it is not split at delimiter
            // characters, because here the elements carry the structure.
            c.subs.push_back({TextOf(child), &child});
            continue;
        }
        const IXMLNodeList& parts = child.ChildNodes();
        for (int k = 0; k < parts.Count(); ++k) {
            const IXMLNode& part = parts.Item(k);
            const int s = part.NodeType() == TNodeType::Element ? NameNumber(LocalName(part)) : 0;
            if (s == 0)
                continue;
            if (c.subs.size() < std::size_t(s))
                c.subs.resize(std::size_t(s));
            // The number gives the place here too. The reading ends at this level: a part's own
            // element children are not followed, and just its text is taken.
            c.subs[std::size_t(s - 1)] = {TextOf(part), &part};
        }
    }
    out.push_back(std::move(r));
}

// A problem's place, made into text only for a problem: "PID-5.1.2".
struct Place {
    std::string_view segment; // "PID"
    int occurrence = 0;       // shown as "OBX[2]" when not 0
    int field = 0, component = 0, sub = 0;
    std::string Text() const {
        std::string out(segment);
        if (occurrence)
            out += "[" + std::to_string(occurrence) + "]";
        // Without a field number the place is the segment alone, and component and sub are not
        // looked at. With occurrence 2, field 5 and component 1 the result is "OBX[2]-5.1".
        if (!field)
            return out;
        out += "-" + std::to_string(field);
        if (component)
            out += "." + std::to_string(component);
        if (sub)
            out += "." + std::to_string(sub);
        return out;
    }
    operator std::string() const { return Text(); }
};

// What the check needs of a segment's definition, looked up once per name.
struct SegmentFacts {
    bool known = false;
    std::vector<std::optional<THl7Element>> fields; // field N at N - 1
    // The highest number of a required field, 0 if there is none. CheckSegment goes at least this
    // far, so that it finds required fields after the last one sent.
    int lastRequired = 0;
};

// The same of a data type.
struct TypeFacts {
    int count = 0; // components; 0: primitive or unknown
    std::vector<std::optional<THl7Element>> components;
    const std::optional<THl7Element>& Component(std::size_t n) const {
        // A shared empty value lets the function return a reference for a number out of range as
        // well. Numbers count from 1, so 0 gives it too.
        static const std::optional<THl7Element> none;
        return n >= 1 && n <= components.size() ? components[n - 1] : none;
    }
};

// A segment's fields: field N's repetitions at N - 1.
using Fields = std::span<const std::vector<Repetition>>;

struct Segment {
    const IXMLNode* element = nullptr;
    std::string_view name;
    int occurrence = 1;
};

// The segments of a message in document order, through group elements, with
// an explicit stack rather than recursion.
std::vector<Segment> SegmentsOf(const IXMLNode& message) {
    std::vector<Segment> out;
    std::vector<std::pair<const IXMLNodeList*, int>> stack{{&message.ChildNodes(), 0}};
    while (!stack.empty()) {
        auto& [list, index] = stack.back();
        if (index >= list->Count()) {
            stack.pop_back();
            continue;
        }
        // The index moves on before anything is pushed, as a push may move the stack's pairs and
        // leave `list` and `index` dangling. It also makes the outer list go on after the group
        // once the group's own list is done.
        const IXMLNode& child = list->Item(index++);
        if (child.NodeType() != TNodeType::Element)
            continue;
        const std::string_view name = LocalName(child);
        // An element that is named neither like a segment nor like a group is passed over with all
        // it contains.
        if (Hl7IsSegmentName(name))
            out.push_back({&child, name, 1});
        else if (Hl7IsGroupName(name))
            stack.push_back({&child.ChildNodes(), 0});
    }
    return out;
}

// Checks the messages of one reading and writes to the result it was given. For each message the
// structure is compared with the grammar first, then every segment's fields, components and
// subcomponents with their definitions. Problems go through Add into pending_, and Flush moves
// them to the result in segment order. The members describing the current message, segment and
// field are set before a check, because Add copies them into each problem.
class TChecker {
public:
    TChecker(const TReferralReading& reading, const TReferralCheckOptions& options,
             TReferralCheck& out)
        : reading_(reading), options_(options), out_(out) {}

    void Run() {
        const std::vector<TReferralMessage>& messages = reading_.Messages();
        std::vector<std::vector<Segment>> segments;
        bool anyHeader = false;
        // All messages are gathered before any is checked, since one answer is needed about the
        // whole document: whether an MSH occurs anywhere. If not, a single error stands for the
        // document instead of one for each message.
        for (const TReferralMessage& m : messages) {
            segments.push_back(SegmentsOf(*m.element));
            anyHeader =
                anyHeader || std::any_of(segments.back().begin(), segments.back().end(),
                                         [](const Segment& s) { return Is(s.name, "MSH"); });
        }
        if (!anyHeader) {
            // -1 says that the problem belongs to no message, which is so when the reading found
            // none.
            message_ = messages.empty() ? -1 : 0;
            Add(TProblemSeverity::Error, "MSH", "Message Header",
                "The document is not an HL7 message: it has no MSH segment",
                messages.empty() ? nullptr : messages[0].element);
            Flush();
            return;
        }
        for (std::size_t m = 0; m < messages.size(); ++m) {
            message_ = int(m);
            CheckMessage(messages[m], segments[m]);
        }
    }

private:
    // Whether a problem found now is listed; past the bound it is only counted.
    bool Listing() const { return pending_.size() + out_.problems.size() < options_.maxProblems; }

    // `place` is text or a Place, `text` text or a function making it: past
    // the bound a problem is only counted, and neither is made.
    template <class PlaceT, class TextT>
    void Add(TProblemSeverity severity, const PlaceT& place, std::string_view name, TextT&& text,
             const IXMLNode* node) {
        // Counted before the bound is tested, so the totals stay right for problems that are not
        // listed.
        switch (severity) {
        case TProblemSeverity::Error:
            ++out_.errors;
            break;
        case TProblemSeverity::Warning:
            ++out_.warnings;
            break;
        case TProblemSeverity::Note:
            ++out_.notes;
            break;
        }
        // Both lists count, because problems of earlier messages are already in out_ and those of
        // this one still wait in pending_. With a bound of 2 the third problem raises its count
        // and sets `more`, and no text is made for it.
        if (pending_.size() + out_.problems.size() >= options_.maxProblems) {
            out_.more = true;
            return;
        }
        std::string placeText;
        if constexpr (std::is_same_v<PlaceT, Place>)
            placeText = place.Text();
        else
            placeText = place;
        std::string madeText;
        // The function is called here, within Add, so the lambdas that callers pass may capture
        // their locals by reference.
        if constexpr (std::is_invocable_v<TextT>)
            madeText = text();
        else
            madeText = std::forward<TextT>(text);
        pending_.push_back(
            {{severity, std::move(placeText), std::string(name), std::move(madeText), node, field_,
              segment_, node ? node->Position() : TSourcePosition{}, message_},
             order_});
    }

    // The message's problems, in the order of the segments they are about.
    void Flush() {
        // CheckStructure goes through the whole message before any field is checked, so the
        // problems arrive in two runs. Sorting by order_ brings those of one segment together, and
        // the stable sort keeps its structure problems ahead of its field problems.
        std::stable_sort(pending_.begin(), pending_.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
        for (auto& p : pending_)
            out_.problems.push_back(std::move(p.first));
        pending_.clear();
    }

    // The occurrence is shown when the name comes more than once in the message: the second of
    // three OBX gives "OBX[2]", a lone PID gives "PID".
    Place SegmentPlaceOf(const Segment& s) const {
        const bool repeats =
            repeats_ && std::any_of(repeats_->begin(), repeats_->end(),
                                    [&](std::string_view r) { return Same(r, s.name); });
        return {s.name, repeats ? s.occurrence : 0};
    }

    std::string SegmentPlace(const Segment& s) const {
        std::string place(s.name);
        if (repeats_ && std::any_of(repeats_->begin(), repeats_->end(),
                                    [&](std::string_view r) { return Same(r, s.name); }))
            place += "[" + std::to_string(s.occurrence) + "]";
        return place;
    }

    void CheckMessage(const TReferralMessage& message, std::vector<Segment>& segments) {
        const IXMLNode* header = nullptr;
        std::vector<std::pair<std::string_view, int>> counts;
        for (Segment& s : segments) {
            auto it = std::find_if(counts.begin(), counts.end(),
                                   [&](const auto& c) { return Same(c.first, s.name); });
            if (it == counts.end())
                it = counts.insert(counts.end(), {s.name, 0});
            // Numbers the segments of each name from 1 in document order. The count left at the
            // end tells which names repeat and need that number in their place.
            s.occurrence = ++it->second;
            if (!header && Is(s.name, "MSH"))
                header = s.element;
        }
        std::vector<std::string_view> repeated;
        for (const auto& c : counts) {
            if (c.second > 1)
                repeated.push_back(c.first);
        }
        repeats_ = &repeated;
        order_ = 0;
        // Run has already returned if no message has an MSH, so here another message of the
        // document does have one. This message gets the one error and is checked no further.
        if (!header) {
            Add(TProblemSeverity::Error, "MSH", "Message Header",
                std::string(LocalName(*message.element)) +
                    " is not an HL7 message: it has no MSH segment",
                message.element);
            Flush();
            return;
        }
        context_ = message.context;
        version_ = options_.version ? *options_.version : context_.version;
        // Types are cached for one version at a time. The slots point into types_, so the two have
        // to be emptied together, or a slot would lead to an entry that no longer exists.
        if (!(typesVersion_ == version_)) {
            types_.clear();
            typeSlots_ = {};
            typesVersion_ = version_;
        }
        if (!options_.version)
            NoteVersion(*header);
        // The header gets storage of its own. headerFields is a view that is used again when the
        // loop below reaches the MSH segment, and fields_ is overwritten for each other segment
        // before that can happen.
        std::vector<std::vector<Repetition>> headerStore;
        const Fields headerFields = FieldsOf(*header, headerStore);
        const std::string structure = Structure(message, headerFields);
        // Without a known grammar only the structure check is left out; the fields are checked
        // against their segments' definitions all the same.
        if (!structure.empty())
            CheckStructure(structure, message, segments);
        for (std::size_t i = 0; i < segments.size(); ++i) {
            order_ = int(i);
            segment_ = segments[i].element;
            if (segments[i].element == header)
                CheckSegment(segments[i], headerFields);
            else
                CheckSegment(segments[i], FieldsOf(*segments[i].element, fields_));
            // Cleared after each segment, so that a problem added outside this loop does not name
            // the segment or field checked last.
            segment_ = field_ = nullptr;
        }
        Flush();
        repeats_ = nullptr;
    }

    void NoteVersion(const IXMLNode& header) {
        std::optional<std::string_view> given;
        const IXMLNodeList& fields = header.ChildNodes();
        for (int i = 0; i < fields.Count(); ++i) {
            const IXMLNode& f = fields.Item(i);
            if (f.NodeType() == TNodeType::Element && LocalName(f) == "MSH.12") {
                std::vector<Repetition> reps;
                // Read here directly, since the header's fields are not gathered yet. The first
                // component is the version: "2.5^DEU" gives "2.5". The first MSH.12 element
                // decides, whether or not it has a value.
                ReadField(f, false, context_.delimiters, reps);
                if (!reps.empty() && !reps[0].components.empty())
                    given = reps[0].components[0].Text();
                break;
            }
        }
        if (given && given->empty())
            given.reset();
        // A given version equal to the one in use was understood, so there is nothing to say. An
        // absent, empty or different one means that version_ is a substitute, and the note names
        // it.
        if (given && *given == version_.Name())
            return;
        Add(TProblemSeverity::Note, "MSH-12", "Version ID",
            given ? "HL7 version " + Quoted(*given) + " is not known; checked against " +
                        std::string(version_.Name())
                  : "No HL7 version is given; checked against " + std::string(version_.Name()),
            &header);
    }

    // Field N's repetitions at index N - 1.
    // Reuses `fields`' storage: most segments are alike.
    Fields FieldsOf(const IXMLNode& segment, std::vector<std::vector<Repetition>>& fields) {
        // Clears the inner lists but keeps them, so their memory serves the next segment. The
        // outer list may therefore be longer than this segment needs, which is why `highest` is
        // counted apart.
        for (std::vector<Repetition>& f : fields)
            f.clear();
        std::size_t highest = 0;
        const std::string_view segmentName = LocalName(segment);
        const IXMLNodeList& children = segment.ChildNodes();
        // Names are read from the list, which makes no object for a child
        // that is no field.
        for (int i = 0; i < children.Count(); ++i) {
            const int number = FieldNumberOf(Hl7LocalName(children.NameAt(i)), segmentName);
            if (number == 0)
                continue;
            const IXMLNode& child = children.Item(i);
            if (child.NodeType() != TNodeType::Element)
                continue;
            if (fields.size() < std::size_t(number))
                fields.resize(std::size_t(number));
            highest = std::max(highest, std::size_t(number));
            const bool delimiters = Is(segmentName, "MSH") && number <= 2;
            // Elements with the same number add to the same list: two PID.3 elements make two
            // repetitions, just as one element holding a repetition delimiter does.
            ReadField(child, delimiters, context_.delimiters, fields[std::size_t(number - 1)]);
        }
        // The span ends at the highest field number found. After a segment of 30 fields, one that
        // reaches field 8 gives a span of 8, not 30. It holds until the next call with the same
        // storage.
        return {fields.data(), highest};
    }

    // MSH-9.3, else the structure of MSH-9.1 and MSH-9.2, else the message
    // element's name; empty (and said) when the version has no such grammar.
    std::string Structure(const TReferralMessage& message, Fields header) {
        std::string_view code, event, named;
        // Index 8 is MSH-9. Its first repetition is read, and a component that was not sent counts
        // as empty.
        if (header.size() >= 9 && !header[8].empty()) {
            const auto& c = header[8][0].components;
            code = c.size() > 0 ? c[0].Text() : std::string_view();
            event = c.size() > 1 ? c[1].Text() : std::string_view();
            named = c.size() > 2 ? c[2].Text() : std::string_view();
        }
        std::string structure;
        std::string place = "MSH-9";
        if (!named.empty()) {
            structure = named;
        } else if (!code.empty()) {
            // When the version's table has no structure for the pair, the name is put together
            // from it: "REF" and "I12" give "REF_I12", and "ACK" without an event gives "ACK".
            // Whether such a structure exists is settled by the grammar lookup below.
            const auto found = FindHl7MessageStructure(version_, code, event);
            structure = found ? std::string(*found)
                              : std::string(code) + (event.empty() ? "" : "_") + std::string(event);
        } else {
            structure = LocalName(*message.element);
            place = structure;
        }
        // A name is returned only when its grammar exists. CheckStructure relies on this and
        // dereferences the lookup without a test.
        if (FindHl7Grammar(version_, structure))
            return structure;
        Add(TProblemSeverity::Error, place, place == "MSH-9" ? "Message Type" : "",
            "The message structure " + Quoted(structure) + " is not known in HL7 " +
                std::string(version_.Name()),
            message.element);
        return {};
    }

    const SegmentFacts& FactsOf(std::string_view name) {
        // The version's index fills the top byte and the last three characters the other three:
        // "PID" gives 0x504944 there. A segment name of three characters thus has a key of its
        // own, and facts of different versions lie side by side, so this map need not be emptied
        // when the version changes.
        std::uint32_t key = std::uint32_t(version_.Index()) << 24;
        for (const char c : name)
            key = (key & 0xFF000000u) | ((key << 8) & 0x00FFFFFFu) | static_cast<unsigned char>(c);
        auto [it, added] = facts_.try_emplace(key);
        if (!added)
            return it->second;
        SegmentFacts& facts = it->second;
        const auto definition = FindHl7Segment(version_, name);
        facts.known = definition.has_value();
        for (int n = 1; definition && n <= definition->count; ++n) {
            // A number without a definition is stored as an empty entry, which keeps field N at
            // index N - 1.
            facts.fields.push_back(FindHl7Field(version_, name, n));
            if (facts.fields.back() &&
                facts.fields.back()->optionality == THl7Optionality::Required)
                facts.lastRequired = n;
        }
        return facts;
    }

    // Whether `code` is one of the table's, or the table lists none to check
    // against. Codes are short and repeat from segment to segment: the last
    // answer for a (table, code) pair is kept.
    bool KnownCode(int table, std::string_view code) {
        // A longer code does not fit into the eight bytes of `packed`, so it is looked up each
        // time.
        if (code.size() > 8)
            return !Hl7TableHasCodes(table) || FindHl7Code(table, code);
        std::uint64_t packed = 0;
        std::memcpy(&packed, code.data(), code.size());
        const std::uint64_t key =
            packed ^ (std::uint64_t(std::uint32_t(table)) << 1 | 1) * 0x9E3779B97F4A7C15ull;
        // The shift by 56 leaves eight bits, an index from 0 to 255 for the 256 slots. Different
        // codes may share a slot, so table, bytes and size are all compared, and a mismatch means
        // a new lookup that overwrites the slot.
        CodeSlot& slot = codeSlots_[(key * 0x9E3779B97F4A7C15ull) >> 56];
        if (slot.table == table && slot.packed == packed && slot.size == code.size())
            return slot.known;
        const bool known = !Hl7TableHasCodes(table) || FindHl7Code(table, code);
        slot = {packed, table, std::uint8_t(code.size()), known};
        return known;
    }

    // Types are named by the definitions' own strings, so the last type seen
    // at an address is found again without hashing its name.
    const TypeFacts& TypeOf(std::string_view type) {
        TypeSlot& slot =
            typeSlots_[(reinterpret_cast<std::uintptr_t>(type.data()) >> 2 ^ type.size()) %
                       kTypeSlots];
        // slot.facts is tested first because an empty type has a null address and size 0, just
        // like a slot not yet used. When two types share a slot the comparison fails, and FindType
        // finds the entry by name.
        if (slot.facts && slot.data == type.data() && slot.size == type.size())
            return *slot.facts;
        const TypeFacts& found = FindType(type);
        slot = {type.data(), type.size(), &found};
        return found;
    }

    const TypeFacts& FindType(std::string_view type) {
        auto [it, added] = types_.try_emplace(type);
        if (!added)
            return it->second;
        TypeFacts& facts = it->second;
        const auto composite = type.empty() ? std::nullopt : FindHl7DataType(version_, type);
        // An unknown type counts as a primitive, with no components. Its value then goes whole to
        // CheckPrimitive, which has no format rule for a type it does not name.
        facts.count = composite ? composite->count : 0;
        for (int n = 1; n <= facts.count; ++n)
            facts.components.push_back(FindHl7Component(version_, type, n));
        return facts;
    }

    void CheckSegment(const Segment& segment, Fields fields) {
        const SegmentFacts& facts = FactsOf(segment.name);
        const Place place = SegmentPlaceOf(segment);
        // One note stands for the whole segment: without a definition there is nothing to compare
        // its fields with. CheckStructure passes over such a segment for the same reason.
        if (!facts.known) {
            Add(TProblemSeverity::Note, place, "",
                "not a segment of HL7 " + std::string(version_.Name()) +
                    (segment.name[0] == 'Z' ? " (Z segments are defined by each site)" : ""),
                segment.element);
            return;
        }
        // Covers both ends: fields sent beyond the last required one, and required ones after the
        // last sent. If fields up to 8 are sent and 11 is required, the loop runs to 11 and
        // reports it missing.
        const int count = std::max<int>(facts.lastRequired, int(fields.size()));
        for (int n = 1; n <= count; ++n) {
            const std::vector<Repetition>* reps =
                std::size_t(n) <= fields.size() ? &fields[std::size_t(n - 1)] : nullptr;
            const bool sent = reps && !reps->empty();
            field_ = sent ? reps->front().node : nullptr;
            Place fieldPlace = place;
            fieldPlace.field = n;
            const std::optional<THl7Element>& element =
                std::size_t(n) <= facts.fields.size() ? facts.fields[std::size_t(n - 1)] : kNone;
            // A field that is not sent matters just when it is defined as required. What gets past
            // this line undefined was therefore sent, and receives the note below.
            if (!sent && (!element || element->optionality != THl7Optionality::Required))
                continue;
            if (!element) {
                if (sent)
                    Add(
                        TProblemSeverity::Note, fieldPlace, "",
                        [&] {
                            return "not a field of " + std::string(segment.name) + " in HL7 " +
                                   std::string(version_.Name());
                        },
                        reps->front().node);
                continue;
            }
            // Testing `sent` first keeps the null `reps` from being used. One filled repetition is
            // enough to satisfy a required field; an empty one reports the field's own element, or
            // the segment's if there is none.
            const bool empty = !sent || std::all_of(reps->begin(), reps->end(),
                                                    [](const Repetition& r) { return r.Empty(); });
            if (empty) {
                if (element->optionality == THl7Optionality::Required)
                    Add(TProblemSeverity::Error, fieldPlace, element->name, "required but empty",
                        sent ? reps->front().node : segment.element);
                continue;
            }
            CheckField(segment, n, fieldPlace, *element, *reps);
        }
    }

    void CheckField(const Segment& segment, int number, const Place& place,
                    const THl7Element& element, const std::vector<Repetition>& reps) {
        const std::size_t sent = reps.size();
        // A maximum of 1 forbids repeating, a higher one is a limit, and 0 puts no bound on the
        // field. The problem points at the first repetition too many: with 3 allowed and 5 sent,
        // reps[3] is the fourth.
        if (element.maxRepetitions == 1 && sent > 1) {
            field_ = reps[1].node;
            Add(
                TProblemSeverity::Error, place, element.name,
                [&] { return "may not repeat, but is sent " + std::to_string(sent) + " times"; },
                reps[1].node);
        } else if (element.maxRepetitions > 1 && sent > std::size_t(element.maxRepetitions)) {
            field_ = reps[std::size_t(element.maxRepetitions)].node;
            Add(
                TProblemSeverity::Error, place, element.name,
                [&] {
                    return "is sent " + std::to_string(sent) + " times; at most " +
                           std::to_string(element.maxRepetitions) + " are allowed";
                },
                reps[std::size_t(element.maxRepetitions)].node);
        }
        const bool delimiters = Is(segment.name, "MSH") && number <= 2;
        // An emptied type has no components and no format rule, so an OBX-5 value passes through
        // CheckValue without a type problem. Its length is still compared with the field's limit.
        std::string_view type = element.dataType;
        if (Is(segment.name, "OBX") && number == 5)
            type = {}; // its type is OBX-2's, checked by no rule here
        for (const Repetition& r : reps) {
            // An empty repetition between others is no fault of the value, but it did count
            // towards `sent`: "A~~B" is three repetitions, of which two are checked.
            if (r.Empty())
                continue;
            field_ = r.node;
            if (!delimiters && element.maxLength > 0 && r.Length() > std::size_t(element.maxLength))
                Add(
                    TProblemSeverity::Warning, place, element.name,
                    [&] {
                        return Quoted(r.raw.empty() ? r.components[0].Text() : r.raw) + " is " +
                               std::to_string(r.Length()) + " characters long; at most " +
                               std::to_string(element.maxLength) + " are allowed";
                    },
                    r.node);
            if (delimiters)
                continue;
            CheckValue(place, element, type, r);
        }
    }

    // One repetition of a field of type `type`: a primitive's value, or each
    // component (and its subcomponents) of a composite's.
    void CheckValue(const Place& place, const THl7Element& element, std::string_view type,
                    const Repetition& r) {
        const TypeFacts& composite = TypeOf(type);
        if (composite.count == 0) {
            // A primitive holds no delimiter; a value that has one is read whole.
            const std::string_view text =
                r.components.size() == 1 && r.components[0].subs.size() == 1
                    ? r.components[0].Text()
                : r.raw.empty() ? r.components[0].Text()
                                : r.raw;
            // A number field holding "12^3" is judged by that whole text and refused, where its
            // first component alone would have passed. Components sent as elements have no raw
            // text, so the first one stands for the value. components[0] exists because CheckField
            // passes on no empty repetition.
            CheckPrimitive(place, element.name, type, element.table, text, r.node);
            return;
        }
        // Walks the components that the type defines, not those sent, so a required one is missed
        // even when the value ends before it.
        for (std::size_t c = 0; c < std::size_t(composite.count); ++c) {
            Place componentPlace = place;
            componentPlace.component = int(c + 1);
            const std::optional<THl7Element>& part = composite.Component(c + 1);
            const Component* sent = c < r.components.size() ? &r.components[c] : nullptr;
            if (!part)
                continue;
            if (!sent || sent->Empty()) {
                if (part->optionality == THl7Optionality::Required)
                    Add(
                        TProblemSeverity::Error, componentPlace, part->name,
                        [&] { return "required in a non-empty " + place.Text() + " but empty"; },
                        sent && sent->node ? sent->node : r.node);
                continue;
            }
            // The first component of a TS is checked as a DTM, whatever type its definition names,
            // so the date and time rule applies to it. The literal lives as long as the program,
            // which TypeOf needs because it keeps the name as a key.
            const std::string_view partType = Is(type, "TS") && c == 0 ? "DTM" : part->dataType;
            CheckComponent(componentPlace, *part, partType, *sent);
        }
    }

    void CheckComponent(const Place& place, const THl7Element& element, std::string_view type,
                        const Component& c) {
        const IXMLNode* node = c.node;
        if (element.maxLength > 0 && c.Length() > std::size_t(element.maxLength))
            Add(
                TProblemSeverity::Warning, place, element.name,
                [&] {
                    return Quoted(c.Text()) + " is " + std::to_string(c.Length()) +
                           " characters long; at most " + std::to_string(element.maxLength) +
                           " are allowed";
                },
                node);
        const TypeFacts& composite = TypeOf(type);
        if (composite.count == 0) {
            // A primitive component is judged by its first subcomponent, while the length check
            // above took all of them with their delimiters.
            CheckPrimitive(place, element.name, type, element.table, c.Text(), node);
            return;
        }
        for (std::size_t s = 0; s < std::size_t(composite.count); ++s) {
            const std::optional<THl7Element>& part = composite.Component(s + 1);
            if (!part)
                continue;
            Place subPlace = place;
            subPlace.sub = int(s + 1);
            const Piece* sent = s < c.subs.size() ? &c.subs[s] : nullptr;
            if (!sent || sent->text.empty()) {
                if (part->optionality == THl7Optionality::Required)
                    Add(
                        TProblemSeverity::Error, subPlace, part->name,
                        [&] { return "required in a non-empty " + place.Text() + " but empty"; },
                        sent && sent->node ? sent->node : node);
                continue;
            }
            const std::string_view subType = Is(type, "TS") && s == 0 ? "DTM" : part->dataType;
            // Subcomponents are HL7's lowest level, so each goes straight to the primitive check
            // and its type is not taken apart again.
            CheckPrimitive(subPlace, part->name, subType, part->table, sent->text, sent->node);
        }
    }

    // A value the hiding masked in an identifying field says nothing of the
    // value sent: it is no code, date or number to judge, so a de-identified
    // copy checks as its original does.
    bool Masked(const Place& place, std::string_view text) const {
        const char mask = Hl7MaskCharacter(context_.delimiters);
        if (text.find_first_not_of(mask) != std::string_view::npos)
            return false;
        // Both conditions must hold. A text made up of mask characters is passed over in PID-7,
        // which is an identifying field, but is judged like any other value in PID-8, which is
        // not.
        return Hl7IdentifierOf(THl7FieldId{std::string(place.segment), place.field}).has_value();
    }

    void CheckPrimitive(const Place& place, std::string_view name, std::string_view type, int table,
                        std::string_view text, const IXMLNode* node) {
        if (text.empty() || Is(text, "\"\""))
            return; // "" is HL7's explicit null
        if (Masked(place, text))
            return;
        // The types exclude each other, so a value gets at most one format problem, and a type not
        // named here has no format rule.
        if (Is(type, "DT") && !ValidDateOnly(text))
            Add(
                TProblemSeverity::Error, place, name,
                [&] { return Quoted(text) + " is not a valid date (YYYY[MM[DD]])"; }, node);
        else if ((Is(type, "DTM") || Is(type, "TS")) && !ValidDateTime(text))
            Add(
                TProblemSeverity::Error, place, name,
                [&] {
                    return Quoted(text) +
                           " is not a valid date and time (YYYY[MM[DD[HH[MM[SS[.S]]]]]][+/-ZZZZ])";
                },
                node);
        else if (Is(type, "NM") && !ValidNumber(text))
            Add(
                TProblemSeverity::Error, place, name,
                [&] { return Quoted(text) + " is not a number"; }, node);
        else if (Is(type, "SI") && !ValidSequenceId(text))
            Add(
                TProblemSeverity::Error, place, name,
                [&] { return Quoted(text) + " is not a non-negative integer"; }, node);
        // The order matters: table 0 means that no table is bound, and it is ruled out before
        // KnownCode, where 0 marks an unused slot.
        if (table == 0 || (!Is(type, "ID") && !Is(type, "IS")) || KnownCode(table, text))
            return;
        // ID binds an HL7 table; IS a user-defined one, whose listed codes are
        // only HL7's suggestions.
        Add(
            Is(type, "ID") ? TProblemSeverity::Error : TProblemSeverity::Warning, place, name,
            [&] { return Quoted(text) + " is not a code of table " + TableName(table); }, node);
    }

    // The message's segments against its grammar, in one pass: a stack of the
    // groups the segments so far sit in, each at the part it has reached.
    struct Frame {
        THl7Grammar list;
        std::string_view name; // the structure's or the group's
        int index = -1;        // the part reached; -1: none yet
        int count = 0;         // occurrences of that part so far
    };

    static bool Starts(THl7GrammarNode node, std::string_view segment) {
        switch (node.Kind()) {
        case THl7GrammarKind::Segment:
            return Same(node.Name(), segment);
        case THl7GrammarKind::Choice:
            for (const THl7GrammarNode alternative : node.Children()) {
                if (Same(alternative.Name(), segment))
                    return true;
            }
            return false;
        case THl7GrammarKind::Group:
            // The grammars' own depth (a few levels) bounds this, not the document's.
            for (const THl7GrammarNode child : node.Children()) {
                if (Starts(child, segment))
                    return true;
                // Optional children may be left out, so the segment can begin the group with a
                // later one; the first required child ends the search. In a group of an optional
                // NTE, a required OBR and an OBX, NTE and OBR start it and OBX does not.
                if (child.Min() > 0)
                    return false;
            }
            return false;
        }
        return false;
    }

    // Looks at every depth and ignores order and counts. It serves the wording of a problem: a
    // segment the structure holds somewhere is out of order, any other is not part of it.
    static bool Holds(THl7Grammar list, std::string_view segment) {
        for (const THl7GrammarNode node : list) {
            if (node.Kind() == THl7GrammarKind::Segment ? Same(node.Name(), segment)
                                                        : Holds(node.Children(), segment))
                return true;
        }
        return false;
    }

    // The part of `frame` from its reached one on that can take `segment`;
    // -1 if none. `full` is the part that could, but has had its most.
    static int Find(const Frame& frame, std::string_view segment,
                    std::optional<THl7GrammarNode>& full) {
        // Starts at the part already reached, because that one may repeat, and never goes back. A
        // frame at -1 has reached nothing and starts at 0.
        for (int j = std::max(frame.index, 0); j < frame.list.Size(); ++j) {
            const THl7GrammarNode node = frame.list[j];
            if (!Starts(node, segment))
                continue;
            // Occurrences are known for the reached part alone; the parts after it have had none.
            // A maximum of 0 sets no limit. A part that is full is remembered for the message, and
            // the search goes on, since a later part may take the same segment.
            const int used = j == frame.index ? frame.count : 0;
            if (node.Max() != 0 && used >= node.Max()) {
                full = node;
                continue;
            }
            return j;
        }
        return -1;
    }

    void Missing(const Frame& frame, THl7GrammarNode node, int count, const IXMLNode* at) {
        // Past the bound the problem is still counted, but the lookups and text below are spared.
        if (!Listing()) {
            Add(TProblemSeverity::Error, "", "", std::string(), at); // counted
            return;
        }
        const std::string_view name = node.Name();
        const std::string what =
            node.Kind() == THl7GrammarKind::Group    ? "the group " + std::string(name)
            : node.Kind() == THl7GrammarKind::Choice ? "one of " + std::string(name)
                                                     : std::string(name);
        // With a minimum of 1 and none found this reads "REF_I12 needs PRD; it is missing". With a
        // minimum of 2 and one found, it goes on "at least 2 times, but has it 1 time".
        std::string text = std::string(frame.name) + " needs " + what;
        if (count == 0)
            text += node.Min() > 1 ? " at least " + std::to_string(node.Min()) + " times" : "";
        else
            text += " at least " + std::to_string(node.Min()) + " times, but has it " +
                    std::to_string(count) + (count == 1 ? " time" : " times");
        text += count == 0 ? "; it is missing" : "";
        std::string_view description = node.Description();
        std::optional<THl7Composite> segment;
        // A segment's own definition gives the better-known description; groups, choices and
        // segments without a definition keep the one from the grammar.
        if (node.Kind() == THl7GrammarKind::Segment && (segment = FindHl7Segment(version_, name)))
            description = segment->description;
        Add(TProblemSeverity::Error, std::string(name), description, std::move(text), at);
    }

    // The parts of `frame` it passed from its reached one up to (not with) `to`.
    void Pass(const Frame& frame, int to, const IXMLNode* at) {
        // The reached part is included, as it may have fewer occurrences than it needs. Those
        // after it were skipped, so their count is 0 and each required one is reported.
        for (int j = std::max(frame.index, 0); j < to; ++j) {
            const THl7GrammarNode node = frame.list[j];
            const int count = j == frame.index ? frame.count : 0;
            if (count < node.Min())
                Missing(frame, node, count, at);
        }
    }

    void CheckStructure(const std::string& structure, const TReferralMessage& message,
                        const std::vector<Segment>& segments) {
        const THl7Grammar root = *FindHl7Grammar(version_, structure);
        std::vector<Frame> stack{{root, structure, -1, 0}};
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const Segment& s = segments[i];
            order_ = int(i);
            if (!FactsOf(s.name).known)
                continue; // noted as unknown
            std::optional<THl7GrammarNode> full;
            // Searches from the innermost group outwards and changes nothing on the stack until a
            // place is found. A misplaced segment is thus reported alone, and the ones after it
            // are matched from the same position as before.
            std::size_t level = stack.size();
            int at = -1;
            while (level > 0 && (at = Find(stack[level - 1], s.name, full)) < 0)
                --level;
            if (at < 0 && !Listing()) {
                Add(TProblemSeverity::Error, "", "", std::string(), s.element); // counted
                continue;
            }
            if (at < 0) {
                std::string text;
                // A part that could take the segment but is full explains the problem best, so it
                // comes first. If there is none, the text depends on whether the structure holds
                // such a segment anywhere.
                if (full && full->Kind() == THl7GrammarKind::Group)
                    text = std::string(s.name) + " starts another " + std::string(full->Name()) +
                           " group, but it may occur at most " + std::to_string(full->Max()) +
                           (full->Max() == 1 ? " time" : " times");
                else if (full)
                    text =
                        "repeated more than allowed (at most " + std::to_string(full->Max()) + ")";
                else if (Holds(root, s.name))
                    text = "out of order: " + structure + " has no place for it here";
                else
                    text = "not part of " + structure;
                const auto definition = FindHl7Segment(version_, s.name);
                Add(TProblemSeverity::Error, SegmentPlace(s),
                    definition ? definition->description : std::string_view(), std::move(text),
                    s.element);
                continue;
            }
            // The segment belongs further out, so the groups inside that level are finished.
            // Whatever they still needed is reported at this segment, before their frames go.
            while (stack.size() > level) {
                const Frame& inner = stack.back();
                Pass(inner, inner.list.Size(), s.element);
                stack.pop_back();
            }
            // Goes down from the part found to the segment itself. Each group on the way counts
            // one more occurrence and opens a fresh frame, until a segment or a choice is reached.
            // The frame is fetched anew each round because the push may move the stack.
            for (;;) {
                Frame& frame = stack.back();
                Pass(frame, at, s.element);
                if (at == frame.index) {
                    ++frame.count;
                } else {
                    frame.index = at;
                    frame.count = 1;
                }
                const THl7GrammarNode node = frame.list[at];
                if (node.Kind() != THl7GrammarKind::Group)
                    break;
                stack.push_back({node.Children(), node.Name(), -1, 0});
                at = Find(stack.back(), s.name, full);
                if (at < 0) { // cannot be: the group starts with it
                    stack.pop_back();
                    break;
                }
            }
        }
        // One past the last segment's index, so what is missing at the end sorts after all the
        // segments' problems. The frames still open are closed from the innermost out, each
        // reporting the required parts it never reached.
        order_ = int(segments.size());
        while (!stack.empty()) {
            Pass(stack.back(), stack.back().list.Size(), message.element);
            stack.pop_back();
        }
    }

    static inline const std::optional<THl7Element> kNone;
    const TReferralReading& reading_;
    const TReferralCheckOptions& options_;
    TReferralCheck& out_;
    // Each problem with the index of the segment it is about, which Flush sorts by and then drops.
    std::vector<std::pair<TReferralProblem, int>> pending_;
    std::unordered_map<std::uint32_t, SegmentFacts> facts_;
    std::vector<std::vector<Repetition>> fields_; // the segment's at hand
    // Of version_, by names that live in the definitions' static storage.
    std::unordered_map<std::string_view, TypeFacts> types_;
    struct TypeSlot {
        const char* data = nullptr;
        std::size_t size = 0;
        const TypeFacts* facts = nullptr; // in types_, whose entries stay put
    };
    static constexpr std::size_t kTypeSlots = 64;
    struct CodeSlot {
        std::uint64_t packed = 0;
        int table = 0; // 0: empty
        std::uint8_t size = 0;
        bool known = false;
    };
    std::array<CodeSlot, 256> codeSlots_{};
    std::array<TypeSlot, kTypeSlots> typeSlots_{};
    const std::vector<std::string_view>* repeats_ = nullptr;
    THl7MessageContext context_;
    THl7Version version_, typesVersion_;
    int message_ = -1;
    // The segment and field element being checked, which each problem names.
    const IXMLNode* segment_ = nullptr;
    const IXMLNode* field_ = nullptr;
    int order_ = 0;
};

// Adds an "s" for any number but 1: "1 error", "3 errors".
std::string Counted(std::size_t n, std::string_view what) {
    return std::to_string(n) + " " + std::string(what) + (n == 1 ? "" : "s");
}

} // namespace

std::string_view ProblemSeverityName(TProblemSeverity severity) {
    switch (severity) {
    case TProblemSeverity::Error:
        return "error";
    case TProblemSeverity::Warning:
        return "warning";
    case TProblemSeverity::Note:
        return "note";
    }
    // Reached just by a value outside the enumeration, as each listed severity returns above.
    return "error";
}

std::string TReferralCheck::Summary() const {
    if (errors + warnings + notes == 0)
        return "no problems";
    std::string out;
    const std::pair<std::size_t, std::string_view> parts[] = {
        {errors, "error"}, {warnings, "warning"}, {notes, "note"}};
    // Kinds with a count of 0 are left out, so 2 errors and 1 note give "2 errors, 1 note". The
    // counts include problems beyond the listing bound, so they can exceed the number listed.
    for (const auto& [n, what] : parts) {
        if (n == 0)
            continue;
        if (!out.empty())
            out += ", ";
        out += Counted(n, what);
    }
    return out;
}

TReferralCheck CheckReferral(const TReferralReading& reading,
                             const TReferralCheckOptions& options) {
    TReferralCheck out;
    try {
        // The checker writes into `out` by reference, so the problems of messages finished before
        // an exception are kept. The one added below has no node or place, since the point where
        // the check stopped is not known here.
        TChecker(reading, options, out).Run();
    } catch (const std::exception& e) {
        // The node model's own errors and memory: say so rather than fail.
        ++out.errors;
        TReferralProblem stopped;
        stopped.text = std::string("The check stopped: ") + e.what();
        out.problems.push_back(std::move(stopped));
    }
    return out;
}
