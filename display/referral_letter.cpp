// SPDX-License-Identifier: Apache-2.0
#include "display/referral_letter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "display/hl7_definitions.h"
#include "display/hl7_field_parts.h"
#include "display/hl7_value.h"
#include "link/utf8.h"

namespace {

// Puts a comma wherever the count of digits still to come is a multiple of three: for 1234567 that
// happens at i = 1 (six left) and i = 4 (three left), giving "1,234,567". The test i > 0 keeps a
// six-digit number from starting with a comma.
std::string Thousands(std::size_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

// The separator goes in only once something has been written, so empty pieces leave no doubled or
// dangling separators: {"", "a", "", "b"} with ", " gives "a, b", and all-empty input gives an
// empty string. The makers below rely on this to pass missing components straight in.
std::string JoinNonEmpty(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (const std::string& p : pieces) {
        if (p.empty())
            continue;
        if (!out.empty())
            out += separator;
        out += p;
    }
    return out;
}

// A field's value as text in the server's form. The standard encoding may
// give it as component elements (PID.5 > XPN.1 > FN.1): those are joined
// with the message's delimiters, their own delimiter characters escaped.
void AppendEscaped(std::string& out, std::string_view text, const THl7Delimiters& d) {
    // With the usual HL7 delimiters "A&B" becomes "A\T\B", so a later split at the delimiters
    // doesn't mistake the ampersand for a boundary. The escape character is itself escaped,
    // otherwise a literal one in the text would read as the start of a sequence.
    for (const char c : text) {
        char code = 0;
        if (c == d.field)
            code = 'F';
        else if (c == d.component)
            code = 'S';
        else if (c == d.subcomponent)
            code = 'T';
        else if (c == d.repetition)
            code = 'R';
        else if (c == d.escape)
            code = 'E';
        // A code of 0 means the character is no delimiter of this message. The test is against the
        // message's own delimiters, so the same text may be escaped differently in another
        // message.
        if (code) {
            out += d.escape;
            out += code;
            out += d.escape;
        } else {
            out += c;
        }
    }
}

// The number after the last dot of an element's local name ("XPN.3": 3); 0 if none.
int PartNumber(const IXMLNode& node) {
    const std::string_view name = Hl7LocalName(node.NodeName());
    // The last dot counts, so "PID.5.1" gives 1. A name without a dot, or ending in one, gives 0,
    // which callers read as unnumbered.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 >= name.size())
        return 0;
    int n = 0;
    for (const char c : name.substr(dot + 1)) {
        // The size test runs before the multiplication, so n can't grow past 1,000,009 and an int
        // can't overflow, however many digits the name has.
        if (c < '0' || c > '9' || n > 100000)
            return 0;
        n = n * 10 + (c - '0');
    }
    return n;
}

// Tells a field given as component elements from one given as text. Comments and text nodes among
// the children don't count.
bool HasElementChildren(const IXMLNode& node) {
    const IXMLNodeList& children = node.ChildNodes();
    for (int i = 0; i < children.Count(); ++i) {
        if (children.Item(i).NodeType() == TNodeType::Element)
            return true;
    }
    return false;
}

// The text of an element, its text children joined.
std::string OwnText(const IXMLNode& node) {
    // A node whose text is one piece is answered directly; the loop below is for text split over
    // several nodes, for example by CDATA or a comment.
    if (auto lone = Hl7LoneText(node))
        return std::string(*lone);
    std::string out;
    const IXMLNodeList& children = node.ChildNodes();
    for (int i = 0; i < children.Count(); ++i) {
        const TNodeType type = children.Item(i).NodeType();
        // Nested elements and comments add nothing here; the text of nested elements is the
        // business of Rebuilt.
        if (type == TNodeType::Text || type == TNodeType::CData) {
            if (const VariantView v = children.ValueAt(i))
                out += *v;
        }
    }
    return out;
}

// Component elements joined at `level` 0 (components) or 1 (subcomponents).
std::string Rebuilt(const IXMLNode& node, const THl7Delimiters& d, int level) {
    std::string out;
    // The position already reached, counted from 1 as in element names. It stays at the number of
    // the last child written, so a second child with the same number is appended to the first
    // without a delimiter.
    int at = 1;
    const IXMLNodeList& children = node.ChildNodes();
    for (int i = 0; i < children.Count(); ++i) {
        const IXMLNode& child = children.Item(i);
        if (child.NodeType() != TNodeType::Element)
            continue;
        const int n = PartNumber(child);
        // A child skipped here adds neither text nor delimiters. As `at` is at least 1, this takes
        // in unnumbered children (0) too. The limit of 1000 keeps one odd number from writing a
        // huge run of delimiters.
        if (n < at || n > at + 1000) // out of order or far off: taken as the next
            continue;
        // Writes one delimiter for each position stepped over, so gaps survive: XPN.1 "Doe"
        // followed by XPN.3 "B" gives "Doe^^B" with the usual delimiters, and the parts keep their
        // component numbers.
        while (at < n) {
            out += level == 0 ? d.component : d.subcomponent;
            ++at;
        }
        // Goes down one level at most, since HL7 has nothing below subcomponents. The nested call
        // has already escaped its text, so its result is added as it is; escaping it again would
        // spoil the subcomponent delimiters.
        if (level == 0 && HasElementChildren(child))
            out += Rebuilt(child, d, 1);
        else
            AppendEscaped(out, OwnText(child), d);
    }
    return out;
}

// One field's value and its parts, decoded.
class TFieldValue {
public:
    // Holds views into the document and a pointer to the context, so the reading must outlive the
    // object. A field with neither a lone text nor child elements leaves value_ empty.
    TFieldValue(const TReferralReading& reading, const TReferralField& field,
                const THl7MessageContext& context, std::size_t maxChars)
        : context_(&context) {
        // Text in one piece is viewed in place, without a copy. Attachments relies on that to hand
        // out large data straight from the document.
        if (auto lone = Hl7LoneText(*field.element)) {
            value_ = *lone;
        } else if (HasElementChildren(*field.element)) {
            // The rebuilt text has to be stored in own_ before value_ views it; a temporary would
            // be gone by the time the parts are used.
            own_ = Rebuilt(*field.element, context.delimiters, 0);
            value_ = own_;
        }
        // The shown text's bound in bytes: enough for the characters wanted.
        THl7PartBounds bounds;
        // UTF-8 takes at most four bytes for a character, so a limit of 1,000 characters becomes
        // 4,000 bytes and the byte bound can't bite before the character bound. The exact cut by
        // characters is made later, in TLetterMaker::Bounded.
        bounds.maxShownBytes = maxChars * 4;
        parts_ =
            Hl7FieldParts(field.Id(), value_, context, reading.ValueTypeOf(*field.element), bounds);
    }
    // value_ may view own_ inside the same object, so a member-wise copy would go on viewing the
    // source's string. Objects are therefore made in place and handed round by pointer.
    TFieldValue(const TFieldValue&) = delete;
    TFieldValue& operator=(const TFieldValue&) = delete;

    std::string_view Value() const { return value_; }
    const THl7FieldParts& Parts() const { return parts_; }
    const THl7MessageContext& Context() const { return *context_; }

    // The highest repetition number seen, not a count of parts. Without parts it is 0, so callers'
    // loops from 1 to Repetitions() don't run. An empty repetition in the middle is still stepped
    // over by those loops and yields empty text.
    std::size_t Repetitions() const {
        std::size_t n = 0;
        for (const THl7FieldPart& p : parts_.parts)
            n = std::max(n, p.repetition);
        return n;
    }

    // The part holding component `c` of repetition `r` (a heading when it has
    // subcomponents); null when empty.
    const THl7FieldPart* Component(std::size_t r, std::size_t c) const {
        // The first match in part order wins, so a component with subcomponents gives whichever of
        // its parts stands first. The pointer leads into parts_ and lasts no longer than this
        // object.
        for (const THl7FieldPart& p : parts_.parts) {
            if (p.kind == THl7FieldPart::Kind::Component && p.repetition == r && p.component == c)
                return &p;
            if (p.kind == THl7FieldPart::Kind::Subcomponent && p.repetition == r &&
                p.component == c)
                return &p;
        }
        return nullptr;
    }

    // The text of a component (its subcomponents joined by spaces, or only
    // subcomponent `s` when given): decoded, a date readable, a code as written.
    std::string Text(std::size_t r, std::size_t c, std::size_t s = 0) const {
        std::vector<std::string> pieces;
        for (const THl7FieldPart& p : parts_.parts) {
            // A heading stands for subcomponents that are parts of their own, so taking it as well
            // would bring their text in twice.
            if (p.repetition != r || p.component != c || p.heading)
                continue;
            if (p.kind != THl7FieldPart::Kind::Component &&
                p.kind != THl7FieldPart::Kind::Subcomponent)
                continue;
            // An `s` of 0 means all subcomponents; PersonOf passes 1 to get the bare family name.
            if (s != 0 && p.subcomponent != s)
                continue;
            pieces.push_back(PieceText(p));
        }
        return JoinNonEmpty(pieces, " ");
    }

    // A code in words: the table's meaning of component `c`, else its text.
    std::string Words(std::size_t r, std::size_t c) const {
        const THl7FieldPart* p = Component(r, c);
        if (!p)
            return {};
        if (p->table && !p->heading) {
            // The raw part may hold escape sequences, so it is decoded before the table is
            // searched.
            const std::string code = Decoded(*p);
            if (auto meaning = FindHl7Code(p->table, code)) {
                // Some meanings explain at length after a semicolon; a letter
                // wants the words ("Final results").
                return std::string(meaning->substr(0, meaning->find("; ")));
            }
        }
        // Reached for a part without a table, for a heading, or for a code its table doesn't know:
        // the reader then sees what the sender wrote.
        return Text(r, c);
    }

    // A coded element (CE, CWE, CNE) in words: its text, else its code's
    // meaning, else its code.
    std::string Coded(std::size_t r) const {
        // For "I10^Hypertension" this gives "Hypertension". With the second component empty it
        // falls to the table's meaning of the first, and for a code without one to "I10" itself.
        std::string text = Text(r, 2);
        if (!text.empty())
            return text;
        return Words(r, 1);
    }

    // Answers for the whole field, not for one repetition, so Each marks every non-empty
    // repetition of a cut field as cut.
    bool Cut() const {
        for (const THl7FieldPart& p : parts_.parts) {
            if (p.cut)
                return true;
        }
        return parts_.more;
    }

private:
    // Takes the message's own delimiters and character encoding, since both can change what an
    // escape sequence stands for.
    std::string Decoded(const THl7FieldPart& p) const {
        return Hl7Unescape(p.raw, context_->delimiters, context_->encoding.get());
    }
    std::string PieceText(const THl7FieldPart& p) const {
        // A code its table knows is given as the code itself rather than as the part's shown text.
        // That keeps Text (the code) apart from Words (its meaning), and lets FromTo compare a
        // role with "RP" and "RT".
        if (p.table) {
            const std::string code = Decoded(p);
            if (FindHl7Code(p.table, code))
                return code;
        }
        return p.shown;
    }

    // Not owned: it points to the context kept in the reading's message.
    const THl7MessageContext* context_;
    // Filled only when the value had to be rebuilt from component elements; value_ then views it.
    std::string own_;
    std::string_view value_;
    THl7FieldParts parts_;
};

// One segment of a message as the reading gives it. The name, the element and the fields all point
// into the reading, which must stay alive and unchanged while segments are in use. `element` is
// what tells two neighbouring segments of the same name apart.
struct TSegment {
    std::string_view name;
    const IXMLNode* element = nullptr;
    std::vector<const TReferralField*> fields;
};

// The letter of one message being made.
class TLetterMaker {
public:
    // `message` must be a valid index into reading.Messages(), as it isn't checked here;
    // ReferralLetters passes the position in a list that has one entry per message. The segments
    // are taken over, the reading is only referred to.
    TLetterMaker(const TReferralReading& reading, int message, std::vector<TSegment> segments,
                 TLetterBounds bounds)
        : reading_(reading), message_(message), segments_(std::move(segments)), bounds_(bounds),
          context_(reading.Messages()[std::size_t(message)].context) {}

    TReferralLetter Make();

private:
    // Null when the message has no such segment. Callers needn't test for it: Fields turns null
    // into an empty list, so One and Each then give nothing and the rows drop out.
    const TSegment* First(std::string_view name) const {
        for (const TSegment& s : segments_) {
            if (s.name == name)
                return &s;
        }
        return nullptr;
    }
    // The pointers lead into segments_, which doesn't change after construction, so they hold
    // while the maker lives.
    std::vector<const TSegment*> All(std::string_view name) const {
        std::vector<const TSegment*> out;
        for (const TSegment& s : segments_) {
            if (s.name == name)
                out.push_back(&s);
        }
        return out;
    }
    // The field elements numbered `n` of the segment (the standard encoding
    // repeats the element for each repetition).
    std::vector<const TReferralField*> Fields(const TSegment* s, int n) const {
        std::vector<const TReferralField*> out;
        if (s) {
            for (const TReferralField* f : s->fields) {
                if (f->number == n)
                    out.push_back(f);
            }
        }
        return out;
    }
    // Splits the field anew at each call; nothing is kept between calls. Whatever Component()
    // returns dies with this object, so callers hold it in a local variable for as long as they
    // use its parts.
    std::unique_ptr<TFieldValue> Value(const TReferralField* f) const {
        return std::make_unique<TFieldValue>(reading_, *f, context_, bounds_.maxValueChars);
    }
    // Every repetition of field `n`, each as `each` makes it (empty ones left out).
    template <typename F> std::vector<std::string> Each(const TSegment* s, int n, F each) const {
        std::vector<std::string> out;
        // Two nested loops cover both ways of repeating: one element holding "A~B" and two
        // elements holding "A" and "B" give the same two texts, in document order.
        for (const TReferralField* f : Fields(s, n)) {
            const auto v = Value(f);
            for (std::size_t r = 1; r <= v->Repetitions(); ++r) {
                std::string text = Bounded(each(*v, r), v->Cut());
                if (!text.empty())
                    out.push_back(std::move(text));
            }
        }
        return out;
    }
    // Gives the first repetition that isn't empty, which need not be repetition 1: with the first
    // one blank, the second stands in for it.
    template <typename F> std::string One(const TSegment* s, int n, F each) const {
        std::vector<std::string> all = Each(s, n, each);
        return all.empty() ? std::string() : std::move(all.front());
    }

    // A value past the bound is cut with a line that says so.
    std::string Bounded(std::string text, bool cut) const {
        // Counts characters rather than bytes, so accented text gets the same length as plain text
        // and no character is split.
        if (Utf8CharacterCount(text) > bounds_.maxValueChars) {
            text = std::string(Utf8FirstCharacters(text, bounds_.maxValueChars));
            cut = true;
        }
        // An empty text stays empty even when the field was cut; a lone cut line would make Add
        // keep a row that has no value.
        if (cut && !text.empty())
            text += CutLine();
        return text;
    }
    // Starts with an ellipsis and a line break, so the notice stands on a line of its own under
    // the value.
    std::string CutLine() const {
        return "…\n[Cut after " + Thousands(bounds_.maxValueChars) +
               " characters: the Message window (Ctrl+U) shows the whole value.]";
    }
    // The most characters the cut line has (its number of up to 20 digits).
    static constexpr std::size_t kCutLineChars = 100;

    // A text made of several values (repetitions joined) kept to the bound
    // too; one value already cut passes as it is.
    std::string Bound(std::string text) const {
        // The allowance lets a value that Bounded has already cut through untouched. With a bound
        // of 4,000, the cut text and its 82-character notice make 4,082, below 4,100. Without it
        // the value would be cut again, through its own notice. Joined text up to 100 characters
        // over the bound passes whole as well.
        const std::size_t chars = Utf8CharacterCount(text);
        if (chars <= bounds_.maxValueChars + kCutLineChars)
            return text;
        return Bounded(std::string(Utf8FirstCharacters(text, bounds_.maxValueChars)), true);
    }
    // The same bound for the cells of a table row, applied to each cell by itself.
    std::vector<std::string> Bound(std::vector<std::string> cells) const {
        for (std::string& cell : cells)
            cell = Bound(std::move(cell));
        return cells;
    }
    // Dropping empty values here is what lets the section makers list every row they know of
    // without testing for missing fields.
    void Add(std::vector<TLetterRow>& rows, std::string label, std::string value) const {
        if (!value.empty())
            rows.push_back({std::move(label), Bound(std::move(value))});
    }
    // A section without blocks is left out, so no bare titles appear in the letter.
    void AddSection(TReferralLetter& letter, TLetterSection section) const {
        if (!section.blocks.empty())
            letter.sections.push_back(std::move(section));
    }
    // The line under a section that shows only the first rows.
    void AddMore(TLetterSection& section, std::size_t total, std::string_view what) const {
        // `total` counts everything found, shown or not: 120 allergies with a limit of 100 give
        // "20 more allergies are not shown here". Call it before AddSection, which moves the
        // section away.
        if (total <= bounds_.maxRows)
            return;
        TLetterBlock more;
        more.kind = TLetterBlock::Kind::Paragraph;
        more.text = Thousands(total - bounds_.maxRows) + " more " + std::string(what) +
                    " are not shown here: the Message window (Ctrl+U) shows them.";
        section.blocks.push_back(std::move(more));
    }

    void Referral(TReferralLetter& letter);
    void FromTo(TReferralLetter& letter);
    void Patient(TReferralLetter& letter);
    void Allergies(TReferralLetter& letter);
    void Diagnoses(TReferralLetter& letter);
    void Observations(TReferralLetter& letter);
    void Visit(TReferralLetter& letter);
    void Insurance(TReferralLetter& letter);
    void Notes(TReferralLetter& letter);
    void Attachments(TReferralLetter& letter);

    const TReferralReading& reading_;
    int message_;
    std::vector<TSegment> segments_;
    TLetterBounds bounds_;
    // Refers into reading_, and supplies the delimiters and encoding for every value of this
    // message.
    const THl7MessageContext& context_;
};

// Text makers for the data types a letter shows.
std::string TextOf(const TFieldValue& v, std::size_t r) {
    std::vector<std::string> pieces;
    std::size_t last = 0;
    // Walks the parts in order and asks for a component's text when its number changes. Text
    // already joins all subcomponents, so without `last` a component with three of them would come
    // out three times. Starting from 0 works because components count from 1.
    for (const THl7FieldPart& p : v.Parts().parts) {
        if (p.repetition == r && p.component != last &&
            (p.kind == THl7FieldPart::Kind::Component ||
             p.kind == THl7FieldPart::Kind::Subcomponent)) {
            last = p.component;
            pieces.push_back(v.Text(r, p.component));
        }
    }
    return JoinNonEmpty(pieces, " ");
}
// This and the small functions after it share one signature, value and repetition number, so that
// they can be passed to One and Each.
std::string CodedOf(const TFieldValue& v, std::size_t r) {
    return v.Coded(r);
}
std::string WordsOf(const TFieldValue& v, std::size_t r) {
    return v.Words(r, 1);
}
std::string FirstOf(const TFieldValue& v, std::size_t r) {
    return v.Text(r, 1);
}
// HD: its namespace, else its universal ID.
std::string HdOf(const TFieldValue& v, std::size_t r) {
    std::string text = v.Text(r, 1);
    return text.empty() ? v.Text(r, 2) : text;
}
// XPN as a person writes a name: prefix, given names, family name, suffix; degree after a comma.
std::string PersonOf(const TFieldValue& v, std::size_t r) {
    // Puts the components in spoken order: "Doe^Jane^B^^Dr^MD" becomes "Dr Jane B Doe, MD". Of the
    // family name just the first subcomponent is taken, leaving out any separate prefix or
    // partner's name behind it.
    std::string name = JoinNonEmpty(
        {v.Text(r, 5), v.Text(r, 2), v.Text(r, 3), v.Text(r, 1, 1), v.Text(r, 4)}, " ");
    const std::string degree = v.Text(r, 6);
    // A degree without a name stands alone, without the comma.
    if (!degree.empty())
        name += name.empty() ? degree : ", " + degree;
    return name;
}
// XCN: the same, its ID after.
std::string ProviderOf(const TFieldValue& v, std::size_t r) {
    // Each name component lies one place later than in PersonOf, because the ID comes first:
    // "123^Doe^Jane" becomes "Jane Doe (123)", and "123" alone stays "123".
    std::string name = JoinNonEmpty(
        {v.Text(r, 6), v.Text(r, 3), v.Text(r, 4), v.Text(r, 2, 1), v.Text(r, 5)}, " ");
    const std::string id = v.Text(r, 1);
    if (!id.empty())
        name += name.empty() ? id : " (" + id + ")";
    return name;
}
// XAD: street, other designation, postal code and city, state, country.
std::string AddressOf(const TFieldValue& v, std::size_t r) {
    // Postal code and city are joined by a space first so that they count as one item: "S^^C^T^P"
    // becomes "S, P C, T".
    const std::string city = JoinNonEmpty({v.Text(r, 5), v.Text(r, 3)}, " ");
    return JoinNonEmpty({v.Text(r, 1), v.Text(r, 2), city, v.Text(r, 4), v.Text(r, 6)}, ", ");
}
// XTN: the number as written, else made of its parts; e-mail; its use in words.
std::string PhoneOf(const TFieldValue& v, std::size_t r) {
    std::string number = v.Text(r, 1);
    // The separate parts are used only when the first component is empty, so a number sent both
    // ways isn't shown twice. Country 1, area 555, number 0100 and extension 12 give "+1 (555)
    // 0100 ext. 12".
    if (number.empty()) {
        std::string country = v.Text(r, 5);
        if (!country.empty())
            country = "+" + country;
        std::string area = v.Text(r, 6);
        if (!area.empty())
            area = "(" + area + ")";
        number = JoinNonEmpty({country, area, v.Text(r, 7)}, " ");
        const std::string extension = v.Text(r, 8);
        if (!extension.empty())
            number += " ext. " + extension;
    }
    // Without a number the e-mail address stands alone in the same row.
    number = JoinNonEmpty({number, v.Text(r, 4)}, ", ");
    const std::string use = v.Words(r, 2);
    // The use is added only behind a number or address; by itself it would make a row with nothing
    // to call.
    if (!number.empty() && !use.empty())
        number += " (" + use + ")";
    return number;
}
// PL: point of care, room, bed, facility.
std::string LocationOf(const TFieldValue& v, std::size_t r) {
    return JoinNonEmpty({v.Text(r, 1), v.Text(r, 2), v.Text(r, 3), v.Text(r, 4)}, ", ");
}
// CX: the ID, with its type in words and its assigning authority.
std::string IdentifierOf(const TFieldValue& v, std::size_t r) {
    const std::string id = v.Text(r, 1);
    // A type or an authority without an ID identifies nobody, so the whole repetition is dropped.
    if (id.empty())
        return {};
    // For "123^^^H^MR" this gives the words for MR, then H, so the result reads "123 (words, H)".
    // A type its table doesn't know appears as written.
    const std::string about = JoinNonEmpty({v.Words(r, 5), v.Text(r, 4)}, ", ");
    return about.empty() ? id : id + " (" + about + ")";
}
// TS: its time readable.
std::string TimeOf(const TFieldValue& v, std::size_t r) {
    return v.Text(r, 1);
}

// YYYYMMDD of a TS or DT value; nothing for a shorter or malformed one.
std::optional<std::array<int, 3>> DateParts(std::string_view raw) {
    if (raw.size() < 8)
        return std::nullopt;
    // This check has to come before num(), which turns characters into digits without looking at
    // them. Characters after the eighth are ignored: "20240315103000" gives {2024, 3, 15}.
    if (!FormatHl7Date(raw.substr(0, 8)))
        return std::nullopt;
    auto num = [&](std::size_t at, std::size_t len) {
        int n = 0;
        for (std::size_t i = at; i < at + len; ++i)
            n = n * 10 + (raw[i] - '0');
        return n;
    };
    return std::array<int, 3>{num(0, 4), num(4, 2), num(6, 2)};
}

// "55 years", "7 months", "12 days" between two dates; empty when `to` is before `from`.
std::string Age(const std::array<int, 3>& from, const std::array<int, 3>& to) {
    // Counts whole months, taking one off when the day of the month hasn't been reached. From
    // 1969-03-20 to 2024-03-15 that is 660 - 1 = 659 months, shown as 54 years.
    int months = (to[0] - from[0]) * 12 + (to[1] - from[1]);
    if (to[2] < from[2])
        --months;
    if (months < 0)
        return {};
    // Months are used up to 23 and years from 24 on, so a small child's age stays precise: 23
    // months is "23 months", 24 is "2 years".
    if (months >= 24)
        return std::to_string(months / 12) + " years";
    if (months >= 1)
        return std::to_string(months) + (months == 1 ? " month" : " months");
    // Days within the first month.
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int days = to[2] - from[2];
    // Here less than a month has passed, so a negative difference means `to` lies in the next
    // month, and the length of the starting month is added: 25 January to 3 February is 3 - 25 +
    // 31 = 9 days. `from` must hold a month from 1 to 12, as it indexes the table.
    if (days < 0) {
        const int m = from[1];
        // The Gregorian leap rule. It matters when the span starts in February: 27 February to 2
        // March 2024 is 2 - 27 + 29 = 4 days.
        const bool leap = (from[0] % 4 == 0 && from[0] % 100 != 0) || from[0] % 400 == 0;
        days += kDays[m - 1] + (m == 2 && leap ? 1 : 0);
    }
    if (to[0] == from[0] && to[1] == from[1] && to[2] < from[2])
        return {};
    return std::to_string(days) + (days == 1 ? " day" : " days");
}

// Rows appear in the order they are added, which is chosen for reading and not by field number.
// Without an RF1 segment the section can still show the rows taken from MSH.
void TLetterMaker::Referral(TReferralLetter& letter) {
    TLetterSection section{"Referral", false, {}};
    TLetterBlock block;
    const TSegment* rf1 = First("RF1");
    const TSegment* msh = First("MSH");
    Add(block.rows, "Priority", One(rf1, 2, CodedOf));
    Add(block.rows, "Status", One(rf1, 1, CodedOf));
    Add(block.rows, "Type", One(rf1, 3, CodedOf));
    Add(block.rows, "Category", One(rf1, 5, CodedOf));
    // Every reason gets a row of its own, while the dispositions below share one row, joined by
    // commas.
    for (std::string& reason : Each(rf1, 10, CodedOf))
        Add(block.rows, "Reason", std::move(reason));
    Add(block.rows, "Disposition", JoinNonEmpty(Each(rf1, 4, CodedOf), ", "));
    Add(block.rows, "Referral ID", One(rf1, 6, FirstOf));
    for (std::string& id : Each(rf1, 11, FirstOf))
        Add(block.rows, "External referral ID", std::move(id));
    Add(block.rows, "Effective", One(rf1, 7, TimeOf));
    Add(block.rows, "Expires", One(rf1, 8, TimeOf));
    Add(block.rows, "Processed", One(rf1, 9, TimeOf));
    Add(block.rows, "Message date", One(msh, 7, TimeOf));
    Add(block.rows, "Sending facility", One(msh, 4, HdOf));
    Add(block.rows, "Message ID", One(msh, 10, TextOf));
    if (!block.rows.empty())
        section.blocks.push_back(std::move(block));
    AddSection(letter, std::move(section));
}

void TLetterMaker::FromTo(TReferralLetter& letter) {
    TLetterSection section{"From and to", false, {}};
    // Set when a provider has the role that refers or the one referred to. A side left false is
    // filled from the message header after the loop.
    bool from = false, to = false;
    const std::vector<const TSegment*> providers = All("PRD");
    for (std::size_t i = 0; i < providers.size() && i < bounds_.maxRows; ++i) {
        const TSegment* prd = providers[i];
        TLetterBlock block;
        // The role's code decides from or to; its words head the block.
        for (const TReferralField* f : Fields(prd, 1)) {
            const auto v = Value(f);
            for (std::size_t r = 1; r <= v->Repetitions(); ++r) {
                // Text gives the code itself; the words from CodedOf, used for the heading, would
                // not match the comparisons below.
                const std::string code = v->Text(r, 1);
                from = from || code == "RP";
                to = to || code == "RT";
            }
        }
        // Each has bounded the roles one by one, but their joined text can still be too long. Add
        // bounds the rows by itself, a heading needs this call.
        block.heading = Bound(JoinNonEmpty(Each(prd, 1, CodedOf), ", "));
        if (block.heading.empty())
            block.heading = "Provider";
        for (std::string& name : Each(prd, 2, PersonOf))
            Add(block.rows, "Name", std::move(name));
        for (std::string& address : Each(prd, 3, AddressOf))
            Add(block.rows, "Address", std::move(address));
        Add(block.rows, "Location", One(prd, 4, LocationOf));
        for (std::string& phone : Each(prd, 5, PhoneOf))
            Add(block.rows, "Phone", std::move(phone));
        Add(block.rows, "Contact by", One(prd, 6, CodedOf));
        if (!block.rows.empty())
            section.blocks.push_back(std::move(block));
    }
    const TSegment* msh = First("MSH");
    TLetterBlock facilities;
    // The sending facility comes first, then the sending application. The receiving side below
    // does the same with MSH fields 6 and 5.
    if (!from)
        Add(facilities.rows, "From", JoinNonEmpty({One(msh, 4, HdOf), One(msh, 3, HdOf)}, ", "));
    if (!to)
        Add(facilities.rows, "To", JoinNonEmpty({One(msh, 6, HdOf), One(msh, 5, HdOf)}, ", "));
    // Under a provider's block they would read as that provider's rows.
    if (!section.blocks.empty())
        facilities.heading = "Facilities";
    if (!facilities.rows.empty())
        section.blocks.push_back(std::move(facilities));
    // Comes after the facilities block, so the line about hidden providers closes the section.
    AddMore(section, providers.size(), "providers");
    AddSection(letter, std::move(section));
}

void TLetterMaker::Patient(TReferralLetter& letter) {
    TLetterSection section{"Patient", false, {}};
    TLetterBlock block;
    const TSegment* pid = First("PID");
    const TSegment* msh = First("MSH");
    // Kept in the letter as well as in the row, because the header and title functions are built
    // from it.
    letter.patientName = One(pid, 5, PersonOf);
    Add(block.rows, "Name", letter.patientName);
    // Date of birth, with the age at the message's date.
    for (const TReferralField* f : Fields(pid, 7)) {
        const auto v = Value(f);
        std::string born = v->Text(1, 1);
        // The readable text serves the row; the age has to be worked out from the raw digits.
        const auto raw = v->Component(1, 1);
        if (born.empty() || !raw)
            continue;
        const auto birth = DateParts(raw->raw);
        // Set for a complete date only. A birth date given as a year alone still gets its "Born"
        // row, but no age and no date in the letter's header. The dereference holds because
        // DateParts has just accepted the same eight characters.
        if (birth)
            letter.birthDate = *FormatHl7Date(raw->raw.substr(0, 8));
        // Looks at the first message date element only, as the loop ends with a break. If either
        // date is incomplete, or the message is dated before the birth, Age isn't shown and the
        // row has the date alone.
        for (const TReferralField* m : Fields(msh, 7)) {
            const auto when = Value(m);
            const auto at = when->Component(1, 1);
            const auto sent = at ? DateParts(at->raw) : std::nullopt;
            const std::string age = birth && sent ? Age(*birth, *sent) : std::string();
            if (!age.empty())
                born += " (" + age + " old at the message's date)";
            break;
        }
        // This value didn't go through Each, so the cut of its field has to be applied here.
        Add(block.rows, "Born", Bounded(std::move(born), v->Cut()));
        // One birth date is enough; earlier elements without a date were passed over by the
        // `continue` above.
        break;
    }
    Add(block.rows, "Sex", One(pid, 8, WordsOf));
    // The order of the rows: the identifier list (PID.3) comes first, then the single ID (2) and
    // the alternate one (4), with the social security number last under its own label.
    for (int field : {3, 2, 4, 19}) {
        for (std::string& id : Each(pid, field, IdentifierOf))
            Add(block.rows, field == 19 ? "Social security number" : "Identifier", std::move(id));
    }
    for (std::string& address : Each(pid, 11, AddressOf))
        Add(block.rows, "Address", std::move(address));
    for (std::string& phone : Each(pid, 13, PhoneOf))
        Add(block.rows, "Phone", std::move(phone));
    for (std::string& phone : Each(pid, 14, PhoneOf))
        Add(block.rows, "Phone (work)", std::move(phone));
    Add(block.rows, "Language", One(pid, 15, CodedOf));
    if (!block.rows.empty())
        section.blocks.push_back(std::move(block));
    AddSection(letter, std::move(section));
}

void TLetterMaker::Allergies(TReferralLetter& letter) {
    // The `true` marks the section so that it stands out; ReferralLetterText writes its title as
    // "!! Allergies !!".
    TLetterSection section{"Allergies", true, {}};
    TLetterBlock table;
    table.kind = TLetterBlock::Kind::Table;
    table.header = {"Allergen", "Type", "Severity", "Reaction"};
    const std::vector<const TSegment*> all = All("AL1");
    // The limit counts segments, including those that turn out blank. AddMore is given the same
    // count of segments, so its number of hidden ones agrees with where this loop stopped.
    for (std::size_t i = 0; i < all.size() && i < bounds_.maxRows; ++i) {
        const TSegment* al1 = all[i];
        // The cells must stand in the order of the header above, as nothing else ties them to
        // their columns.
        std::vector<std::string> row = {One(al1, 3, CodedOf), One(al1, 2, CodedOf),
                                        One(al1, 4, CodedOf),
                                        JoinNonEmpty(Each(al1, 5, TextOf), ", ")};
        // A segment with nothing in the shown fields makes no row.
        if (std::any_of(row.begin(), row.end(), [](const std::string& s) { return !s.empty(); }))
            table.cells.push_back(Bound(std::move(row)));
    }
    if (!table.cells.empty())
        section.blocks.push_back(std::move(table));
    AddMore(section, all.size(), "allergies");
    AddSection(letter, std::move(section));
}

void TLetterMaker::Diagnoses(TReferralLetter& letter) {
    TLetterSection section{"Diagnoses", false, {}};
    TLetterBlock table;
    table.kind = TLetterBlock::Kind::Table;
    table.header = {"Code", "Diagnosis", "Coding system", "Type"};
    const std::vector<const TSegment*> all = All("DG1");
    for (std::size_t i = 0; i < all.size() && i < bounds_.maxRows; ++i) {
        const TSegment* dg1 = all[i];
        // The text that comes with the code is preferred, and the separate description (DG1.4) is
        // used only when that is empty.
        std::string text =
            One(dg1, 3, [](const TFieldValue& v, std::size_t r) { return v.Text(r, 2); });
        if (text.empty())
            text = One(dg1, 4, TextOf);
        std::vector<std::string> row = {
            One(dg1, 3, FirstOf), std::move(text),
            One(dg1, 3, [](const TFieldValue& v, std::size_t r) { return v.Text(r, 3); }),
            One(dg1, 6, WordsOf)};
        if (std::any_of(row.begin(), row.end(), [](const std::string& s) { return !s.empty(); }))
            table.cells.push_back(Bound(std::move(row)));
    }
    if (!table.cells.empty())
        section.blocks.push_back(std::move(table));
    AddMore(section, all.size(), "diagnoses");
    AddSection(letter, std::move(section));
}

// The types for encapsulated data and for a reference pointer. Observations skips what this
// accepts and Attachments takes exactly that, so each OBX segment is handled by one of the two.
bool IsAttachmentType(std::string_view type) {
    return type == "ED" || type == "RP";
}

std::string ValueTypeOfSegment(const TReferralReading& reading, const TSegment& s) {
    // The first value element settles the type for the whole segment. A segment without a value
    // gives an empty type and so counts as an observation.
    for (const TReferralField* f : s.fields) {
        if (f->number == 5)
            return reading.ValueTypeOf(*f->element);
    }
    return {};
}

void TLetterMaker::Observations(TReferralLetter& letter) {
    TLetterSection section{"Observations", false, {}};
    TLetterBlock table;
    table.kind = TLetterBlock::Kind::Table;
    table.header = {"Observation", "Value", "Reference range", "Flag", "Status", "Time"};
    std::size_t total = 0;
    for (const TSegment* obx : All("OBX")) {
        const std::string type = ValueTypeOfSegment(reading_, *obx);
        if (IsAttachmentType(type))
            continue;
        // Goes on counting past the limit without building rows, so AddMore gets the true number.
        // Attachments have already been passed over and don't count.
        if (++total > bounds_.maxRows)
            continue;
        // Coded types are shown in words; for others all components are joined, so nothing the
        // sender gave is lost.
        const bool coded = type == "CE" || type == "CWE" || type == "CNE";
        // Repetitions stand on lines of their own. The unit is added once, after the last: "7.2"
        // with "mmol/L" reads "7.2 mmol/L".
        std::string value = JoinNonEmpty(Each(obx, 5, coded ? CodedOf : TextOf), "\n");
        const std::string units = One(obx, 6, CodedOf);
        if (!value.empty() && !units.empty())
            value += " " + units;
        std::vector<std::string> row = {
            One(obx, 3, CodedOf),  std::move(value),
            One(obx, 7, TextOf),   JoinNonEmpty(Each(obx, 8, WordsOf), ", "),
            One(obx, 11, WordsOf), One(obx, 14, TimeOf)};
        if (std::any_of(row.begin(), row.end(), [](const std::string& s) { return !s.empty(); }))
            table.cells.push_back(Bound(std::move(row)));
    }
    if (!table.cells.empty())
        section.blocks.push_back(std::move(table));
    AddMore(section, total, "observations");
    AddSection(letter, std::move(section));
}

void TLetterMaker::Visit(TReferralLetter& letter) {
    TLetterSection section{"Visit", false, {}};
    for (const TSegment* pv1 : All("PV1")) {
        TLetterBlock block;
        Add(block.rows, "Patient class", One(pv1, 2, WordsOf));
        Add(block.rows, "Location", One(pv1, 3, LocationOf));
        Add(block.rows, "Admission type", One(pv1, 4, WordsOf));
        for (std::string& doctor : Each(pv1, 7, ProviderOf))
            Add(block.rows, "Attending doctor", std::move(doctor));
        for (std::string& doctor : Each(pv1, 8, ProviderOf))
            Add(block.rows, "Referring doctor", std::move(doctor));
        Add(block.rows, "Service", One(pv1, 10, WordsOf));
        Add(block.rows, "Visit number", One(pv1, 19, FirstOf));
        Add(block.rows, "Admitted", One(pv1, 44, TimeOf));
        Add(block.rows, "Discharged", One(pv1, 45, TimeOf));
        if (!block.rows.empty())
            section.blocks.push_back(std::move(block));
        // Counts blocks that have rows, so blank segments don't use up the limit. Insurance stops
        // in the same way.
        if (section.blocks.size() >= bounds_.maxRows)
            break;
    }
    AddSection(letter, std::move(section));
}

void TLetterMaker::Insurance(TReferralLetter& letter) {
    TLetterSection section{"Insurance", false, {}};
    for (const TSegment* in1 : All("IN1")) {
        TLetterBlock block;
        Add(block.rows, "Plan", One(in1, 2, CodedOf));
        // All names of the company share one row; the other rows take the first value that isn't
        // empty.
        Add(block.rows, "Company", JoinNonEmpty(Each(in1, 4, FirstOf), ", "));
        Add(block.rows, "Company ID", One(in1, 3, FirstOf));
        Add(block.rows, "Group number", One(in1, 8, TextOf));
        Add(block.rows, "Policy number", One(in1, 36, TextOf));
        Add(block.rows, "Insured", One(in1, 16, PersonOf));
        Add(block.rows, "Relationship to the patient", One(in1, 17, CodedOf));
        Add(block.rows, "Effective", One(in1, 12, TextOf));
        Add(block.rows, "Expires", One(in1, 13, TextOf));
        if (!block.rows.empty())
            section.blocks.push_back(std::move(block));
        if (section.blocks.size() >= bounds_.maxRows)
            break;
    }
    AddSection(letter, std::move(section));
}

void TLetterMaker::Notes(TReferralLetter& letter) {
    TLetterSection section{"Notes", false, {}};
    const std::vector<const TSegment*> all = All("NTE");
    // The limit applies to NTE segments, not paragraphs: one segment with three repetitions makes
    // three paragraphs.
    for (std::size_t i = 0; i < all.size() && i < bounds_.maxRows; ++i) {
        // Each repetition of the comment is a paragraph; \.br\ is a line break.
        for (std::string& text : Each(all[i], 3, TextOf)) {
            TLetterBlock paragraph;
            paragraph.kind = TLetterBlock::Kind::Paragraph;
            paragraph.text = std::move(text);
            section.blocks.push_back(std::move(paragraph));
        }
    }
    AddMore(section, all.size(), "notes");
    AddSection(letter, std::move(section));
}

// Gives the six-bit value 0 to 63, or -1 for a character outside the standard alphabet. "=" is
// among those, so the caller has to deal with padding first.
int Base64Digit(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Blanks are passed over in Base64 and Hex, so data wrapped into lines is accepted.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Base64 checked: its alphabet, its padding only at the end, whole quartets.
// Gives the decoded size, or the problem in words; fills `head` with the
// first decoded bytes.
std::size_t CheckBase64(std::string_view data, std::string& problem, std::string* head,
                        std::string* all) {
    std::size_t digits = 0, padding = 0, at = 0;
    std::uint32_t quartet = 0;
    int inQuartet = 0;
    for (const char c : data) {
        // Counts blanks too and starts at 1, so the position in a message can be found in the data
        // as written.
        ++at;
        if (IsBlank(c))
            continue;
        if (c == '=') {
            ++padding;
            // Padding may follow two or three digits of a group, with at most two signs: "QQ=="
            // and "QUI=" pass, "Q=" fails here. "QUI==" gets through this test and is caught by
            // the length check at the end.
            if (padding > 2 || (digits % 4) < 2) {
                problem = "its Base64 has padding out of place at character " + Thousands(at);
                return 0;
            }
            continue;
        }
        const int d = Base64Digit(static_cast<unsigned char>(c));
        // Any digit after a padding sign is refused, so two encoded pieces strung together are
        // reported instead of decoded as one.
        if (d < 0 || padding > 0) {
            problem = padding > 0
                          ? "its Base64 goes on after the padding at character " + Thousands(at)
                          : "its Base64 holds a character that is not Base64 at "
                            "character " +
                                Thousands(at);
            return 0;
        }
        ++digits;
        quartet = (quartet << 6) | std::uint32_t(d);
        // Four digits fill 24 bits, written out as three bytes from the top down: "TWFu" gives
        // "Man". The casts to char keep the low eight bits of each shift.
        if (++inQuartet == 4) {
            const char bytes[3] = {char(quartet >> 16), char(quartet >> 8), char(quartet)};
            // The size is tested before three bytes are added, so the head may end up with 18
            // bytes; callers need the start of the data, not an exact length.
            if (head && head->size() < 16)
                head->append(bytes, 3);
            if (all)
                all->append(bytes, 3);
            quartet = 0;
            inQuartet = 0;
        }
    }
    if (digits == 0) {
        problem = "it holds no data";
        return 0;
    }
    // Missing padding is an error too: "QQ" has two digits and no signs, and 2 % 4 isn't 0. By now
    // `all` may hold bytes of the complete groups, so a caller must look at `problem` before using
    // it.
    if ((digits + padding) % 4 != 0 || digits % 4 == 1) {
        problem = "its Base64 ends in the middle of a group of four characters";
        return 0;
    }
    const std::size_t rest = digits % 4; // 2 or 3 digits: 1 or 2 bytes
    if (rest) {
        // Moves the remaining bits to where a full group would have them. "QQ==" holds 1040 after
        // two digits; shifted by 12 bits it is 0x410000, whose top byte is "A".
        quartet <<= 6 * (4 - rest);
        const char bytes[2] = {char(quartet >> 16), char(quartet >> 8)};
        if (head && head->size() < 16)
            head->append(bytes, rest - 1);
        if (all)
            all->append(bytes, rest - 1);
    }
    // Worked out from the digits, so it is right without any output string. Ten digits and two
    // padding signs give 10 / 4 * 3 + 1 = 7 bytes.
    return digits / 4 * 3 + (rest ? rest - 1 : 0);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::size_t CheckHex(std::string_view data, std::string& problem, std::string* head,
                     std::string* all) {
    std::size_t digits = 0;
    // The first digit of a pair waits here; -1 means none is waiting. Blanks may therefore stand
    // even between the two digits of a byte.
    int high = -1;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (IsBlank(data[i]))
            continue;
        const int d = HexDigit(data[i]);
        if (d < 0) {
            problem = "its Hex holds a character that is not a hex digit at character " +
                      Thousands(i + 1);
            return 0;
        }
        ++digits;
        if (high < 0) {
            high = d;
        } else {
            const char byte = char(high * 16 + d);
            if (head && head->size() < 16)
                *head += byte;
            if (all)
                *all += byte;
            high = -1;
        }
    }
    // No digits at all and a digit left over are both failures, each with its own words. As with
    // Base64, `all` may be partly filled by then.
    if (digits == 0 || digits % 2) {
        problem = digits ? "its Hex has an odd number of digits" : "it holds no data";
        return 0;
    }
    return digits / 2;
}

// What the first bytes say the data is.
void SniffType(std::string_view head, TLetterAttachment& a) {
    struct Magic {
        std::string_view bytes, type, extension;
    };
    static constexpr Magic kMagic[] = {
        {"%PDF-", "PDF document", "pdf"},      {"\x89PNG\r\n\x1a\n", "PNG image", "png"},
        {"\xff\xd8\xff", "JPEG image", "jpg"}, {"GIF8", "GIF image", "gif"},
        {"II*\0", "TIFF image", "tif"},        {"MM\0*", "TIFF image", "tif"},
    };
    for (const Magic& m : kMagic) {
        // A head shorter than the signature just doesn't match, as substr stops at its end.
        if (head.substr(0, m.bytes.size()) == m.bytes) {
            // The declared type is kept and the recognised one put behind it, such as
            // "application/pdf (PDF document)", so a disagreement between them is visible. With no
            // match, type and extension stay as they were.
            a.type =
                a.type.empty() ? std::string(m.type) : a.type + " (" + std::string(m.type) + ")";
            a.extension = m.extension;
            return;
        }
    }
}

void TLetterMaker::Attachments(TReferralLetter& letter) {
    TLetterSection section{"Attachments", false, {}};
    TLetterBlock table;
    table.kind = TLetterBlock::Kind::Table;
    table.header = {"Name", "Type", "Size", "State"};
    // Counts every repetition of every value, shown or not. It also numbers the unnamed
    // attachments, so "Attachment 3" is the third in the message.
    std::size_t total = 0;
    for (const TSegment* obx : All("OBX")) {
        const std::string type = ValueTypeOfSegment(reading_, *obx);
        if (!IsAttachmentType(type))
            continue;
        const std::string name = One(obx, 3, CodedOf);
        for (const TReferralField* f : Fields(obx, 5)) {
            const auto v = Value(f);
            for (std::size_t r = 1; r <= v->Repetitions(); ++r) {
                if (++total > bounds_.maxRows)
                    continue;
                TLetterAttachment a;
                a.name = name.empty() ? "Attachment " + Thousands(total) : name;
                a.reference = type == "RP";
                // The two types keep their parts in different components: a reference has its
                // pointer in 1 and its type in 3 and 4, embedded data has its type in 2 and 3, its
                // encoding in 4 and the data in 5.
                if (a.reference) {
                    a.pointer = v->Text(r, 1);
                    a.type = JoinNonEmpty({v->Text(r, 3), v->Text(r, 4)}, "/");
                    // Says why there is nothing to open, but `broken` isn't set: a reference is no
                    // damage, and the state text below tests for it first.
                    a.problem = "a reference: the data is held elsewhere";
                } else {
                    a.type = JoinNonEmpty({v->Text(r, 2), v->Text(r, 3)}, "/");
                    a.encoding = v->Text(r, 4);
                    const THl7FieldPart* data = v->Component(r, 5);
                    if (data && !data->heading) {
                        // Decides whether the data can be viewed in place. It must lie inside the
                        // field's value, and that value must be the element's own lone text; a
                        // rebuilt value belongs to `v`, which is gone after this field. A large
                        // attachment is then not copied, but the document must outlive the letter.
                        if (v->Value().data() <= data->raw.data() &&
                            data->raw.data() + data->raw.size() <=
                                v->Value().data() + v->Value().size() &&
                            Hl7LoneText(*f->element)) {
                            a.data = data->raw; // the document's own text
                        } else {
                            // The copy is held by a shared pointer, so moving or copying the
                            // attachment leaves the characters where they are and the view in
                            // `data` stays right.
                            auto own = std::make_shared<const std::string>(data->raw);
                            a.data = *own;
                            a.own = std::move(own);
                        }
                    }
                    std::string head;
                    if (a.data.empty()) {
                        a.problem = "it holds no data";
                    } else if (a.encoding == "Base64") {
                        // Checks the data and counts its bytes without storing them; just the head
                        // is kept, for SniffType. DecodeLetterAttachment does the full decoding
                        // when the bytes are wanted.
                        a.bytes = CheckBase64(a.data, a.problem, &head, nullptr);
                    } else if (a.encoding == "Hex") {
                        a.bytes = CheckHex(a.data, a.problem, &head, nullptr);
                    } else if (a.encoding == "A" || a.encoding.empty()) {
                        // Without an encoding the data counts as it stands in the message, so its
                        // length is the size.
                        a.bytes = a.data.size();
                        head = std::string(a.data.substr(0, 16));
                    } else {
                        a.problem = "its encoding \"" + a.encoding + "\" is not known";
                    }
                    // Every failure above leaves words in `problem`, so a non-empty one is the
                    // sign of a broken attachment.
                    a.broken = !a.problem.empty();
                    if (!a.broken)
                        SniffType(head, a);
                }
                std::string size =
                    a.reference || a.broken ? std::string() : Thousands(a.bytes) + " bytes";
                std::string state = a.reference ? "Reference: " + a.pointer
                                    : a.broken  ? "Broken: " + a.problem
                                                : "Complete";
                a.name = Bound(std::move(a.name));
                a.type = Bound(std::move(a.type));
                state = Bound(std::move(state));
                // Name and type are copied into the row because `a` is moved away in the next
                // statement. Row and attachment are added together, so row i of the table belongs
                // to attachments[i].
                table.cells.push_back({a.name, a.type, std::move(size), std::move(state)});
                letter.attachments.push_back(std::move(a));
            }
        }
    }
    if (!table.cells.empty())
        section.blocks.push_back(std::move(table));
    AddMore(section, total, "attachments");
    AddSection(letter, std::move(section));
}

TReferralLetter TLetterMaker::Make() {
    TReferralLetter letter;
    letter.message = message_;
    const TSegment* rf1 = First("RF1");
    const TSegment* msh = First("MSH");
    letter.messageId = One(msh, 10, TextOf);
    letter.referralId = One(rf1, 6, FirstOf);
    // Header and title print this ID, so a message without a referral ID is still named by its
    // message ID.
    if (letter.referralId.empty())
        letter.referralId = letter.messageId;
    // The order of these calls is the order of the sections in the letter.
    Referral(letter);
    FromTo(letter);
    Patient(letter);
    Allergies(letter);
    Diagnoses(letter);
    Observations(letter);
    Visit(letter);
    Insurance(letter);
    Notes(letter);
    Attachments(letter);
    // The check's problems come last (AddLetterProblems).
    return letter;
}

// The segments of each message, their fields in document order.
std::vector<std::vector<TSegment>> SegmentsOf(const TReferralReading& reading) {
    // One list per message, even for one without fields, so the index stays the message's number.
    std::vector<std::vector<TSegment>> out(reading.Messages().size());
    for (const TReferralField& f : reading.Fields()) {
        std::vector<TSegment>& segments = out[std::size_t(f.message)];
        // A new segment starts when the element changes, which relies on the fields of a segment
        // following one another. Comparing elements and not names keeps two consecutive OBX
        // segments apart.
        if (segments.empty() || segments.back().element != f.segment)
            segments.push_back({Hl7LocalName(f.segment->NodeName()), f.segment, {}});
        segments.back().fields.push_back(&f);
    }
    return out;
}

void Underlined(std::string& out, const std::string& title, char line) {
    out += title + "\n";
    // Counts characters, so the line is as long as the title even when that has letters of several
    // bytes.
    out += std::string(Utf8CharacterCount(title), line) + "\n";
}

} // namespace

std::string Hl7FieldText(const IXMLNode& field, const THl7Delimiters& delimiters) {
    // Follows the same order as TFieldValue: text in one piece as it is, component elements
    // rebuilt with delimiters, otherwise nothing.
    if (auto lone = Hl7LoneText(field))
        return std::string(*lone);
    return HasElementChildren(field) ? Rebuilt(field, delimiters, 0) : std::string();
}

std::string Hl7CodedWords(const THl7FieldParts& parts, const THl7MessageContext& context) {
    const THl7FieldPart* code = nullptr;
    for (const THl7FieldPart& p : parts.parts) {
        // Looks at the first repetition only and passes over parts that merely group others.
        if (p.repetition != 1 || p.heading || p.kind == THl7FieldPart::Kind::Repetition)
            continue;
        // The text beside the code wins as soon as it is met, even if a code was found before it.
        // This is the order of TFieldValue::Coded, for callers that have the parts already.
        if (p.component == 2)
            return p.shown;
        // Keeps the first part of the component, should it have several.
        if (p.component == 1 && !code)
            code = &p;
    }
    if (!code)
        return {};
    const std::string text = Hl7Unescape(code->raw, context.delimiters, context.encoding.get());
    if (code->table) {
        if (auto meaning = FindHl7Code(code->table, text))
            return std::string(meaning->substr(0, meaning->find("; ")));
    }
    return text;
}

std::optional<std::string> DecodeLetterAttachment(const TLetterAttachment& a) {
    // The check made with the letter is trusted for these two: neither has data that could be
    // given out.
    if (a.broken || a.reference)
        return std::nullopt;
    std::string problem, out;
    if (a.encoding == "Base64")
        CheckBase64(a.data, problem, nullptr, &out);
    else if (a.encoding == "Hex")
        CheckHex(a.data, problem, nullptr, &out);
    else
        out = std::string(a.data);
    // Decoding may have filled part of `out` before the problem was met; returning nothing keeps
    // half a file from passing as a whole one.
    if (!problem.empty())
        return std::nullopt;
    return out;
}

std::vector<TReferralLetter> ReferralLetters(const TReferralReading& reading,
                                             TLetterBounds bounds) {
    std::vector<TReferralLetter> letters;
    std::vector<std::vector<TSegment>> segments = SegmentsOf(reading);
    for (std::size_t m = 0; m < segments.size(); ++m) {
        // Each list is moved into a maker that lives for this one statement. The outer vector
        // keeps its size, so the count below is still right.
        letters.push_back(TLetterMaker(reading, int(m), std::move(segments[m]), bounds).Make());
        letters.back().messages = int(segments.size());
    }
    return letters;
}

std::string ReferralLetterHeading(const TReferralLetter& letter) {
    // A single message needs no number. Otherwise the index, which starts at 0, is shown from 1:
    // message 1 of three reads "Referral letter 2 of 3".
    if (letter.messages <= 1)
        return "Referral letter";
    return "Referral letter " + Thousands(std::size_t(letter.message) + 1) + " of " +
           Thousands(std::size_t(letter.messages));
}

std::string ReferralLetterHeader(const TReferralLetter& letter) {
    std::string who = letter.patientName;
    // The date joins the name with a comma, and the ID follows after a dash; whichever is missing
    // takes its separator with it.
    if (!letter.birthDate.empty())
        who = JoinNonEmpty({who, "born " + letter.birthDate}, ", ");
    std::string id = letter.referralId.empty() ? std::string() : "Referral " + letter.referralId;
    return JoinNonEmpty({who, id}, " - ");
}

// Like the header but without the birth date.
std::string ReferralLetterTitle(const TReferralLetter& letter) {
    std::string id = letter.referralId.empty() ? std::string() : "Referral " + letter.referralId;
    return JoinNonEmpty({letter.patientName, id}, " - ");
}

std::string ReferralLetterText(const std::vector<TReferralLetter>& letters) {
    std::string out;
    for (const TReferralLetter& letter : letters) {
        if (!out.empty())
            out += "\n";
        Underlined(out, ReferralLetterHeading(letter), '=');
        const std::string header = ReferralLetterHeader(letter);
        if (!header.empty())
            out += header + "\n";
        for (const TLetterSection& section : letter.sections) {
            out += "\n";
            Underlined(out, section.marked ? "!! " + section.title + " !!" : section.title, '-');
            bool first = true;
            for (const TLetterBlock& block : section.blocks) {
                // Tables, paragraphs and blocks with a heading are set off by an empty line. Rows
                // without a heading run on from the block before, and the first block follows its
                // title directly.
                if (!first && (block.kind != TLetterBlock::Kind::Rows || !block.heading.empty()))
                    out += "\n";
                first = false;
                if (!block.heading.empty())
                    out += block.heading + "\n";
                switch (block.kind) {
                case TLetterBlock::Kind::Rows:
                    for (const TLetterRow& row : block.rows)
                        out += row.label + ": " + row.value + "\n";
                    break;
                case TLetterBlock::Kind::Table: {
                    std::string line;
                    for (const std::string& h : block.header)
                        line += (line.empty() ? "" : " | ") + h;
                    out += line + "\n";
                    for (const auto& row : block.cells) {
                        line.clear();
                        // The separator depends on the position, not on whether the line is empty,
                        // so a blank first cell keeps its place: {"", "x"} gives " | x".
                        for (std::size_t i = 0; i < row.size(); ++i)
                            line += (i ? " | " : "") + row[i];
                        out += line + "\n";
                    }
                    break;
                }
                case TLetterBlock::Kind::Paragraph:
                    out += block.text + "\n";
                    break;
                }
            }
        }
    }
    return out;
}

void AddLetterProblems(std::vector<TReferralLetter>& letters, const TReferralReading& reading,
                       const TReferralCheck& check, TLetterBounds bounds) {
    // Run this on letters that ReferralLetters has finished, as it appends its section behind the
    // others. A second run would append a second one.
    const auto& messages = reading.Messages();
    for (TReferralLetter& letter : letters) {
        TLetterBlock table;
        table.kind = TLetterBlock::Kind::Table;
        table.header = {"Severity", "Place", "HL7 name", "Problem"};
        std::size_t places = 0;
        for (const TReferralProblem& p : check.problems) {
            // Notes are left out because the paragraph below says that the referral doesn't meet
            // the standard, and counts only errors and warnings.
            if (p.message != letter.message || p.severity == TProblemSeverity::Note)
                continue;
            // Counts every place but keeps rows up to the limit, so both the sentence and the line
            // about hidden problems give true numbers.
            if (++places <= bounds.maxRows) {
                std::string text = p.text;
                // The text is cut with an ellipsis alone, without the notice that cut values get
                // in the rest of the letter.
                if (Utf8CharacterCount(text) > bounds.maxValueChars)
                    text = std::string(Utf8FirstCharacters(text, bounds.maxValueChars)) + "…";
                table.cells.push_back({p.severity == TProblemSeverity::Error ? "Error" : "Warning",
                                       p.place, p.name, std::move(text)});
            }
        }
        // A message without errors or warnings gets no section at all.
        if (places == 0)
            continue;
        // The index is tested in case the letters and the reading don't belong together; the
        // version is then left empty.
        const std::string version =
            std::size_t(letter.message) < messages.size()
                ? std::string(messages[std::size_t(letter.message)].context.version.Name())
                : std::string();
        TLetterSection section{"HL7 check", false, {}};
        TLetterBlock said;
        said.kind = TLetterBlock::Kind::Paragraph;
        said.text = "This referral does not meet HL7 " + version + " in " + Thousands(places) +
                    (places == 1 ? " place." : " places.");
        section.blocks.push_back(std::move(said));
        section.blocks.push_back(std::move(table));
        if (places > bounds.maxRows) {
            TLetterBlock more;
            more.kind = TLetterBlock::Kind::Paragraph;
            more.text =
                Thousands(places - bounds.maxRows) +
                " more problems are not shown here: the Message window (Ctrl+U) shows them.";
            section.blocks.push_back(std::move(more));
        }
        letter.sections.push_back(std::move(section));
    }
}
