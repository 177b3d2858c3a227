// SPDX-License-Identifier: Apache-2.0
#include "display/referral_compare.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "display/hl7_field_parts.h"
#include "display/hl7_value.h"

namespace {

// A value as nested parts, each leaf raw and decoded. Parts that are missing
// in the middle are empty; trailing empty ones are dropped (Trim).
struct Leaf {
    // A view into the node's text, not a copy, so a Value must not outlive the document it was
    // read from. The decoded form below is owned, because unescaping makes new text.
    std::string_view raw;
    std::string shown;
};
using Comp = std::vector<Leaf>; // subcomponents
struct Rep {
    std::vector<Comp> comps;
    // The field element this repetition came from. In text with repetition delimiters several
    // repetitions share one element; in the standard encoding each has its own.
    const IXMLNode* element = nullptr;
};
using Value = std::vector<Rep>;

// One side of the comparison.
struct Side {
    const TReferralReading& reading;
    // Null until Run sets it for each pair of messages. Splitting, unescaping and name lookups all
    // read it, so it must be set before any field is read.
    const THl7MessageContext* context = nullptr;
    bool whole = false; // MSH-1, MSH-2: the text is the value, not split
};

// Cuts the piece before the next delimiter off the front of rest. When no delimiter is left, the
// whole remainder is the piece and more turns false, so the callers' loops run at least once: "a~"
// gives "a" and then an empty piece, and an empty text gives one empty piece.
std::string_view Split(std::string_view& rest, char delimiter, bool& more) {
    const std::size_t at = rest.find(delimiter);
    std::string_view piece = rest.substr(0, at);
    more = at != std::string_view::npos;
    rest = more ? rest.substr(at + 1) : std::string_view();
    return piece;
}

// Unescaping comes after splitting, one leaf at a time, so a delimiter that was written as an
// escape can't be taken for a real one.
Leaf MakeLeaf(std::string_view raw, const Side& side) {
    if (side.whole)
        return {raw, std::string(raw)};
    return {raw, Hl7Unescape(raw, side.context->delimiters, side.context->encoding.get())};
}

void AppendText(std::string_view text, const Side& side, const IXMLNode& element, Value& out) {
    if (side.whole) {
        out.push_back({{{MakeLeaf(text, side)}}, &element});
        return;
    }
    // Splits from the outside in: repetitions, then components, then subcomponents, with the
    // message's own delimiters. With the usual ones, "A^B&C~D" gives two repetitions: the first
    // has components [A] and [B, C], the second has [D].
    const THl7Delimiters& d = side.context->delimiters;
    bool moreReps = true;
    std::string_view reps = text;
    while (moreReps) {
        std::string_view comps = Split(reps, d.repetition, moreReps);
        Rep rep;
        rep.element = &element;
        bool moreComps = true;
        while (moreComps) {
            std::string_view subs = Split(comps, d.component, moreComps);
            Comp comp;
            bool moreSubs = true;
            while (moreSubs)
                comp.push_back(MakeLeaf(Split(subs, d.subcomponent, moreSubs), side));
            rep.comps.push_back(std::move(comp));
        }
        out.push_back(std::move(rep));
    }
}

// The number after the last dot of a part element's name ("XPN.2", "FN.1"); 0
// when it has none.
std::size_t PartNumber(const IXMLNode& node) {
    const std::string_view name = Hl7LocalName(node.NodeName());
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return 0;
    std::size_t n = 0;
    const char* first = name.data() + dot + 1;
    const char* last = name.data() + name.size();
    const auto [end, error] = std::from_chars(first, last, n);
    // Digits must fill the rest of the name: "XPN.2" gives 2, while "XPN.2a", "XPN." and a number
    // too large for size_t all give 0, which ForEachPart skips.
    return error == std::errc() && end == last && first != last ? n : 0;
}

// The standard encoding's part elements of `node`, each placed at its number.
template <typename Each> void ForEachPart(const IXMLNode& node, Each&& each) {
    const IXMLNodeList& children = node.ChildNodes();
    for (int i = 0; i < children.Count(); ++i) {
        const IXMLNode& child = children.Item(i);
        if (child.NodeType() != TNodeType::Element)
            continue;
        // A part beyond any that could be written keeps a stray number from
        // growing the vectors without bound.
        const std::size_t n = PartNumber(child);
        // Numbers start at 1, so 0 marks a name without a usable number. With 3 child nodes, part
        // 1003 is still taken and part 1004 is skipped.
        if (n > 0 && n <= static_cast<std::size_t>(children.Count()) + 1000)
            each(n, child);
    }
}

// The standard encoding: a field element holding component elements, each
// holding text or subcomponent elements. Their text holds no delimiters of its
// own, so it is not split.
void AppendElements(const IXMLNode& field, const Side& side, Value& out) {
    Rep rep;
    rep.element = &field;
    ForEachPart(field, [&](std::size_t n, const IXMLNode& component) {
        // The vector grows to the part's number, so components left out before it exist as empty
        // ones: XPN.1 followed by XPN.3 gives three, the second empty. The resize must come before
        // the reference below is taken, as it may move the elements.
        if (rep.comps.size() < n)
            rep.comps.resize(n);
        Comp& comp = rep.comps[n - 1];
        if (const auto text = Hl7LoneText(component)) {
            comp = {MakeLeaf(*text, side)};
            return;
        }
        // If the same component number occurs twice, the later element replaces the earlier one
        // instead of mixing with its subcomponents.
        comp.clear();
        ForEachPart(component, [&](std::size_t s, const IXMLNode& sub) {
            if (comp.size() < s)
                comp.resize(s);
            if (const auto text = Hl7LoneText(sub))
                comp[s - 1] = MakeLeaf(*text, side);
        });
    });
    out.push_back(std::move(rep));
}

// The encoding is chosen for each element: one holding just text is split at the delimiters, any
// other is read through its part elements. Both append to the same Value, so the two encodings can
// be compared with each other.
void AppendField(const IXMLNode& element, const Side& side, Value& out) {
    if (const auto text = Hl7LoneText(element))
        AppendText(*text, side, element, out);
    else
        AppendElements(element, side, out);
}

// Works from the leaves outward, because a component only becomes empty once its empty leaves are
// gone, and likewise a repetition: "A^&^" ends as the single component A. Empty parts before a
// filled one stay, so that positions keep their meaning. After this, a part that is not empty has
// at least one leaf with visible text, which Emit relies on to choose the kind.
void Trim(Value& value) {
    for (Rep& rep : value) {
        for (Comp& comp : rep.comps)
            while (!comp.empty() && comp.back().shown.empty())
                comp.pop_back();
        while (!rep.comps.empty() && rep.comps.back().empty())
            rep.comps.pop_back();
    }
    while (!value.empty() && value.back().comps.empty())
        value.pop_back();
}

// A part rebuilt from its leaves with that side's delimiters.
struct Text {
    // The two forms grow side by side with the same delimiters, so they differ only where a leaf's
    // raw text differs from its decoded text.
    std::string raw, shown;
    void Add(const Leaf& leaf) {
        raw += leaf.raw;
        shown += leaf.shown;
    }
    void Add(char delimiter) {
        raw += delimiter;
        shown += delimiter;
    }
};
void Rebuild(const Comp& comp, const THl7Delimiters& d, Text& out) {
    for (std::size_t i = 0; i < comp.size(); ++i) {
        // Delimiters go between parts only. An empty part in the middle still gets its delimiter,
        // so the components A, none and B come back as "A^^B".
        if (i)
            out.Add(d.subcomponent);
        out.Add(comp[i]);
    }
}
void Rebuild(const Rep& rep, const THl7Delimiters& d, Text& out) {
    for (std::size_t i = 0; i < rep.comps.size(); ++i) {
        if (i)
            out.Add(d.component);
        Rebuild(rep.comps[i], d, out);
    }
}
void Rebuild(const Value& value, const THl7Delimiters& d, Text& out) {
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (i)
            out.Add(d.repetition);
        Rebuild(value[i], d, out);
    }
}

// A segment as one side has it: a run of its reading's fields.
struct Segment {
    std::string_view name;
    int occurrence = 1;
    const IXMLNode* element = nullptr;
    // A half-open range. Both ends are equal for a segment without fields.
    std::size_t first = 0, end = 0; // into the reading's Fields()
    int partner = -1;
};
struct Message {
    std::vector<Segment> segments;
    // Place uses these to decide whether a segment's name needs its occurrence number.
    std::unordered_map<std::string_view, int> counts; // segments of each name
};

// Every segment element of each message, in document order (through its
// groups, as the reading finds them), a segment without fields among them,
// each with the run of the reading's fields that are its own.
std::vector<Message> ReadSegments(const TReferralReading& reading) {
    const std::vector<TReferralMessage>& read = reading.Messages();
    std::vector<Message> messages(read.size());
    const std::vector<TReferralField>& fields = reading.Fields();
    // The one cursor runs on through all the messages, so the fields are passed over once rather
    // than searched for each segment.
    std::size_t next = 0; // the reading lists the fields in this same order
    for (std::size_t m = 0; m < read.size(); ++m) {
        Message& message = messages[m];
        // Groups nest; the document's depth bounds the recursion.
        const auto walk = [&](const auto& self, const IXMLNode& parent) -> void {
            const IXMLNodeList& children = parent.ChildNodes();
            for (int i = 0; i < children.Count(); ++i) {
                const IXMLNode& child = children.Item(i);
                if (child.NodeType() != TNodeType::Element)
                    continue;
                const std::string_view name = Hl7LocalName(child.NodeName());
                if (Hl7IsGroupName(name)) {
                    self(self, child);
                    continue;
                }
                if (!Hl7IsSegmentName(name))
                    continue;
                // Skips fields of earlier messages that no segment took, so that they can't block
                // the cursor for this message's segments.
                while (next < fields.size() && fields[next].message < static_cast<int>(m))
                    ++next;
                // Occurrences count from 1 for each name within the message, across its groups:
                // the second OBX gets 2 even when it lies in another group than the first.
                Segment segment{name, ++message.counts[name], &child, next, next, -1};
                while (next < fields.size() && fields[next].segment == &child)
                    ++next;
                segment.end = next;
                message.segments.push_back(segment);
            }
        };
        if (read[m].element)
            walk(walk, *read[m].element);
    }
    return messages;
}

// A field of a segment on one side: its elements (more than one for the
// standard encoding's repetitions) in the reading's order.
struct FieldKey {
    // The name comes from the field, not from the segment that holds it, and the two can differ.
    // The defaulted comparison orders by this name first and then by number.
    std::string_view segment;
    int number = 0;
    friend auto operator<=>(const FieldKey&, const FieldKey&) = default;
};
struct FieldRun {
    FieldKey key;
    std::vector<const TReferralField*> elements;
};

// Groups a segment's fields by key, in ascending order without duplicate keys, which the merge in
// CompareSegments and the separator count in SegmentText both need. The elements are pointers into
// the reading's own fields.
std::vector<FieldRun> FieldsOf(const TReferralReading& reading, const Segment& segment) {
    std::vector<std::pair<FieldKey, const TReferralField*>> all;
    const std::vector<TReferralField>& fields = reading.Fields();
    for (std::size_t i = segment.first; i < segment.end; ++i)
        all.push_back({{fields[i].segmentName, fields[i].number}, &fields[i]});
    const auto byKey = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(all.begin(), all.end(), byKey))
        std::stable_sort(all.begin(), all.end(), byKey);
    std::vector<FieldRun> runs;
    for (const auto& [key, field] : all) {
        if (runs.empty() || runs.back().key != key)
            runs.push_back({key, {}});
        runs.back().elements.push_back(field);
    }
    return runs;
}

// Holds the state of one comparison. Run picks the pairs of messages, CompareMessage pairs their
// segments, CompareSegments their fields, and CompareField goes down through repetitions and
// components to Emit, which records what differs. The current contexts, message number and segment
// counts are members that the lower steps read, so the outer steps set them first.
class Comparer {
public:
    Comparer(const TReferralReading& left, const TReferralReading& right,
             TReferralCompareOptions options)
        : left_{left}, right_{right}, options_(options) {}

    // To be called once per object, since the result is moved out at the end.
    TReferralComparison Run() {
        const std::vector<Message> l = ReadSegments(left_.reading);
        const std::vector<Message> r = ReadSegments(right_.reading);
        const auto& lm = left_.reading.Messages();
        const auto& rm = right_.reading.Messages();
        // The pairs of messages compared: the one pair asked for, or every
        // message with the one in the same place on the other side.
        constexpr std::size_t kNone = static_cast<std::size_t>(-1);
        std::vector<std::pair<std::size_t, std::size_t>> pairs;
        // Both indices must be set to select one pair; otherwise all messages are compared. An
        // index out of range leaves no pair, and the result is empty.
        if (options_.leftMessage && options_.rightMessage) {
            if (*options_.leftMessage < lm.size() && *options_.rightMessage < rm.size())
                pairs.emplace_back(*options_.leftMessage, *options_.rightMessage);
        } else {
            // Places get the message's number in front as soon as either side holds more than one
            // message. For a single pair asked for, they don't.
            numbered_ = lm.size() > 1 || rm.size() > 1;
            if (lm.size() != rm.size())
                out_.notes.push_back("The documents hold different numbers of messages: " +
                                     std::to_string(lm.size()) + " " + options_.left + ", " +
                                     std::to_string(rm.size()) + " " + options_.right + ".");
            // With 3 messages on the left and 2 on the right, the pairs are (0, 0), (1, 1) and (2,
            // none).
            for (std::size_t i = 0; i < std::max(lm.size(), rm.size()); ++i)
                pairs.emplace_back(i < lm.size() ? i : kNone, i < rm.size() ? i : kNone);
        }
        // Stands in for the side without a message, so that all segments of the other side come
        // out as removed or added.
        const Message empty;
        for (std::size_t p = 0; p < pairs.size(); ++p) {
            const auto [i, j] = pairs[p];
            // The position of the pair in the list, not an index into either reading: it is 0 for
            // a pair asked for, whichever messages it names.
            message_ = static_cast<int>(p);
            const Message& a = i != kNone ? l[i] : empty;
            const Message& b = j != kNone ? r[j] : empty;
            // A side without a message falls back on its reading's default context, because names
            // and delimiters are still looked up for it.
            left_.context = i != kNone ? &lm[i].context : &left_.reading.Defaults();
            right_.context = j != kNone ? &rm[j].context : &right_.reading.Defaults();
            if (i != kNone && j != kNone)
                Note(lm[i], rm[j]);
            CompareMessage(a, b);
        }
        return std::move(out_);
    }

private:
    // Differing versions or structures are only noted and don't stop the comparison. Each side
    // goes on using its own version for names and its own delimiters for splitting.
    void Note(const TReferralMessage& a, const TReferralMessage& b) {
        const std::string which = numbered_ ? " in message " + std::to_string(message_ + 1) : "";
        const std::string_view va = a.context.version.Name(), vb = b.context.version.Name();
        if (va != vb)
            out_.notes.push_back("The versions differ" + which + ": " + std::string(va) + " " +
                                 options_.left + ", " + std::string(vb) + " " + options_.right +
                                 "; compared all the same.");
        const std::string_view sa = a.element ? Hl7LocalName(a.element->NodeName()) : "";
        const std::string_view sb = b.element ? Hl7LocalName(b.element->NodeName()) : "";
        if (sa != sb)
            out_.notes.push_back("The message structures differ" + which + ": " + std::string(sa) +
                                 " " + options_.left + ", " + std::string(sb) + " " +
                                 options_.right + "; compared all the same.");
    }

    // Pairs by name and occurrence; the right's unpaired segments come out
    // just before the first paired segment that follows them on the right.
    void CompareMessage(const Message& a, const Message& b) {
        std::vector<int> partnerOfRight(b.segments.size(), -1);
        std::unordered_map<std::string_view, std::vector<int>> byName;
        // The positions are collected in document order, so the segment with occurrence k of a
        // name is at index k - 1 of its list.
        for (std::size_t j = 0; j < b.segments.size(); ++j)
            byName[b.segments[j].name].push_back(static_cast<int>(j));
        std::vector<int> partner(a.segments.size(), -1);
        for (std::size_t i = 0; i < a.segments.size(); ++i) {
            const auto found = byName.find(a.segments[i].name);
            const std::size_t occ = static_cast<std::size_t>(a.segments[i].occurrence);
            // A left segment with no counterpart of the same occurrence keeps partner -1 and is
            // reported as removed.
            if (found != byName.end() && occ <= found->second.size()) {
                partner[i] = found->second[occ - 1];
                partnerOfRight[static_cast<std::size_t>(partner[i])] = static_cast<int>(i);
            }
        }
        // Must be set before the first segment is reported, as Place reads both through these
        // pointers.
        aCounts_ = &a.counts;
        bCounts_ = &b.counts;
        std::size_t j = 0;
        const auto rightOnlyUpTo = [&](std::size_t end) {
            // Since j only moves forward, each right segment is passed once. Paired ones are
            // skipped here because they are reported with their left partner.
            for (; j < end; ++j)
                if (partnerOfRight[j] < 0)
                    WholeSegment(nullptr, &b.segments[j]);
        };
        for (std::size_t i = 0; i < a.segments.size(); ++i) {
            if (partner[i] < 0) {
                WholeSegment(&a.segments[i], nullptr);
                continue;
            }
            const std::size_t p = static_cast<std::size_t>(partner[i]);
            // With PID, OBX on the left and PID, NTE, OBX on the right, the added NTE comes out
            // just before OBX is compared. When the order is crossed, j may already be past p;
            // then nothing is emitted here and j stays where it is.
            rightOnlyUpTo(p);
            if (j == p)
                ++j;
            CompareSegments(a.segments[i], b.segments[p]);
        }
        rightOnlyUpTo(b.segments.size());
    }

    std::string Place(std::string_view segment, int occurrence) const {
        std::string place = numbered_ ? std::to_string(message_ + 1) + ": " : "";
        place += segment;
        const auto repeated = [&](const std::unordered_map<std::string_view, int>* counts) {
            const auto found = counts->find(segment);
            return found != counts->end() && found->second > 1;
        };
        // The number is shown when either side repeats the segment, so that one OBX against two
        // reads "OBX(1)" and "OBX(2)". In the second of several messages, the place becomes "2:
        // OBX(1)".
        if (occurrence > 1 || repeated(aCounts_) || repeated(bCounts_)) {
            place += '(';
            place += std::to_string(occurrence);
            place += ')';
        }
        return place;
    }

    TReferralDifference Start(std::string_view segment, int occurrence) const {
        TReferralDifference d;
        d.message = message_;
        d.segment = std::string(segment);
        d.occurrence = occurrence;
        d.place = Place(segment, occurrence);
        return d;
    }

    // Exactly one of the two pointers is set, and it decides the side, the kind and which half of
    // the difference is filled. The segment is reported as one difference, not field by field.
    void WholeSegment(const Segment* a, const Segment* b) {
        const Segment& s = a ? *a : *b;
        TReferralDifference d = Start(s.name, s.occurrence);
        d.kind = a ? TReferralDifference::Kind::Removed : TReferralDifference::Kind::Added;
        Side& side = a ? left_ : right_;
        const auto definition = FindHl7Segment(side.context->version, s.name);
        (a ? d.leftName : d.rightName) = definition ? std::string(definition->description) : "";
        (a ? d.leftElement : d.rightElement) = s.element;
        Text text = SegmentText(s, side);
        (a ? d.leftRaw : d.rightRaw) = std::move(text.raw);
        (a ? d.leftShown : d.rightShown) = std::move(text.shown);
        out_.differences.push_back(std::move(d));
    }

    // The segment as a line, "NTE|1||Text": its fields by number, MSH's from
    // MSH-2 (MSH-1 is the separator after its name).
    Text SegmentText(const Segment& s, Side& side) {
        const THl7Delimiters& d = side.context->delimiters;
        Text text;
        text.raw = text.shown = std::string(s.name);
        const bool msh = s.name == "MSH";
        // The number of the last field whose separator has been written. For MSH it starts at 1,
        // which makes MSH-2 follow the name after a single separator and leaves out MSH-1, the
        // separator itself.
        int last = msh ? 1 : 0;
        for (const FieldRun& run : FieldsOf(side.reading, s)) {
            // Fields whose own segment name differs from that of the segment holding them are left
            // out of the line.
            if (run.key.segment != s.name || run.key.number <= last)
                continue;
            // Writes one separator per step in number, so fields not sent still leave their gap:
            // NTE-1 and NTE-3 give "NTE|1||Text".
            for (; last < run.key.number; ++last)
                text.Add(d.field);
            Text field;
            Rebuild(ReadValue(run, side), d, field);
            text.raw += field.raw;
            text.shown += field.shown;
        }
        return text;
    }

    Value ReadValue(const FieldRun& run, Side& side) {
        // MSH-1 and MSH-2 hold the delimiters themselves. Split like other fields, "^~\&" would
        // fall apart at its own "~". The flag is read by AppendText and MakeLeaf and is cleared
        // again before the next field.
        side.whole = run.key.segment == "MSH" && (run.key.number == 1 || run.key.number == 2);
        Value value;
        for (const TReferralField* f : run.elements)
            AppendField(*f->element, side, value);
        side.whole = false;
        Trim(value);
        return value;
    }

    void CompareSegments(const Segment& a, const Segment& b) {
        const std::vector<FieldRun> fa = FieldsOf(left_.reading, a);
        const std::vector<FieldRun> fb = FieldsOf(right_.reading, b);
        std::size_t i = 0, j = 0;
        // Merges two lists sorted by key. A key on one side only leaves the other pointer null;
        // equal keys advance both sides together.
        while (i < fa.size() || j < fb.size()) {
            const FieldRun* x = nullptr;
            const FieldRun* y = nullptr;
            // When the right list is used up, the loop's condition guarantees that the left one
            // still has a run, so reading fa[i] is within bounds.
            if (j == fb.size() || (i < fa.size() && fa[i].key < fb[j].key))
                x = &fa[i++];
            else if (i == fa.size() || fb[j].key < fa[i].key)
                y = &fb[j++];
            else {
                x = &fa[i++];
                y = &fb[j++];
            }
            CompareField(x ? x->key : y->key, a, x, y);
        }
    }

    // The names of a place in one side's version.
    struct Names {
        std::string field;
        std::optional<THl7Element> definition;
    };
    Names FieldNames(const Side& side, const FieldKey& key, const FieldRun* run) const {
        // The value type is taken from the field's first element. A side that didn't send the
        // field has none, and its definition is looked up with an empty type.
        const std::string valueType = run && !run->elements.empty()
                                          ? side.reading.ValueTypeOf(*run->elements[0]->element)
                                          : std::string();
        Names n;
        n.definition = Hl7FieldDefinition(side.context->version,
                                          {std::string(key.segment), key.number}, valueType);
        if (n.definition)
            n.field = std::string(n.definition->name);
        return n;
    }
    // By position where the data type does not name it, as the field's parts
    // are named elsewhere.
    static std::string PartName(const Side& side, std::string_view type, std::size_t number,
                                bool sub) {
        const auto part =
            type.empty() ? std::nullopt
                         : FindHl7Component(side.context->version, type, static_cast<int>(number));
        if (part && !part->name.empty())
            return std::string(part->name);
        // For example "Component 3" or "Subcomponent 2".
        return (sub ? "Subcomponent " : "Component ") + std::to_string(number);
    }
    // The data type of one component, which CompareComp needs to name its subcomponents. Empty
    // when the type or the component is unknown, and PartName then falls back on numbers.
    static std::string_view PartType(const Side& side, std::string_view type, std::size_t number) {
        if (type.empty())
            return {};
        const auto part = FindHl7Component(side.context->version, type, static_cast<int>(number));
        return part ? part->dataType : std::string_view();
    }

    // What the steps below CompareField share for one field. Each difference starts as a copy of
    // base, and any is set by Emit, so CompareField can tell afterwards whether the field was
    // equal.
    struct FieldState {
        TReferralDifference base;
        std::string fieldPlace;
        Names left, right;
        const THl7Delimiters* ld = nullptr;
        const THl7Delimiters* rd = nullptr;
        bool expected = false;
        bool showRep = false;
        bool any = false;
    };

    void CompareField(const FieldKey& key, const Segment& segment, const FieldRun* x,
                      const FieldRun* y) {
        const Value a = x ? ReadValue(*x, left_) : Value();
        const Value b = y ? ReadValue(*y, right_) : Value();
        FieldState st;
        st.base = Start(segment.name, segment.occurrence);
        if (key.segment != segment.name)
            st.base.segment = std::string(key.segment);
        st.base.field = key.number;
        // For a field named after another segment than the one holding it, both appear: a PV1.3
        // inside PID is placed at "PID:PV1-3".
        st.fieldPlace = st.base.place + (key.segment != segment.name ? ":" + st.base.segment : "") +
                        "-" + std::to_string(key.number);
        st.left = FieldNames(left_, key, x);
        st.right = FieldNames(right_, key, y);
        st.ld = &left_.context->delimiters;
        st.rd = &right_.context->delimiters;
        // MSH-7, the message's date and time, and MSH-10, its control ID, normally differ between
        // any two messages. They go to a separate list and so stay out of Count.
        st.expected = key.segment == "MSH" && (key.number == 7 || key.number == 10);
        st.showRep = a.size() > 1 || b.size() > 1;

        // A field present on one side only is reported once as a whole, not once per component.
        // Fields empty on both sides, such as one sent empty and one not sent, give nothing.
        if (a.empty() || b.empty()) {
            Text ta, tb;
            Rebuild(a, *st.ld, ta);
            Rebuild(b, *st.rd, tb);
            if (!a.empty() || !b.empty())
                Emit(st, st.fieldPlace, 0, 0, 0, st.left.field, st.right.field, ta, tb,
                     a.empty() ? nullptr : a[0].element, b.empty() ? nullptr : b[0].element);
        } else {
            // Repetitions are paired by position, not by content: "A~B" against "B" gives a change
            // from A to B in the first and a removed B in the second.
            for (std::size_t r = 0; r < std::max(a.size(), b.size()); ++r)
                CompareRep(st, r + 1, r < a.size() ? &a[r] : nullptr,
                           r < b.size() ? &b[r] : nullptr);
        }
        // Reached with any unset only when the field gave no difference, so the two texts may
        // still differ in raw form, for instance through other delimiters or escapes.
        if (!st.any && options_.withEqual && (!a.empty() || !b.empty())) {
            Text ta, tb;
            Rebuild(a, *st.ld, ta);
            Rebuild(b, *st.rd, tb);
            TReferralDifference d = st.base;
            d.kind = TReferralDifference::Kind::Equal;
            d.place = st.fieldPlace;
            d.leftName = st.left.field;
            d.rightName = st.right.field;
            d.leftRaw = std::move(ta.raw);
            d.leftShown = std::move(ta.shown);
            d.rightRaw = std::move(tb.raw);
            d.rightShown = std::move(tb.shown);
            d.leftElement = a.empty() ? nullptr : a[0].element;
            d.rightElement = b.empty() ? nullptr : b[0].element;
            (st.expected ? out_.expected : out_.differences).push_back(std::move(d));
        }
    }

    void CompareRep(FieldState& st, std::size_t r, const Rep* a, const Rep* b) {
        std::string place = st.fieldPlace;
        if (st.showRep) {
            place += '[';
            place += std::to_string(r);
            place += ']';
        }
        // Repetitions count from 1; 0 says that neither side repeats the field, and the place then
        // has no "[1]" either.
        const std::size_t rep = st.showRep ? r : 0;
        const bool ea = !a || a->comps.empty(), eb = !b || b->comps.empty();
        const IXMLNode* la = a ? a->element : nullptr;
        const IXMLNode* lb = b ? b->element : nullptr;
        // Covers both a repetition past the end of one side and an empty one between filled ones.
        // A repetition filled on one side only is reported whole.
        if (ea || eb) {
            if (ea && eb)
                return;
            Text ta, tb;
            if (!ea)
                Rebuild(*a, *st.ld, ta);
            if (!eb)
                Rebuild(*b, *st.rd, tb);
            Emit(st, place, rep, 0, 0, st.left.field, st.right.field, ta, tb, la, lb);
            return;
        }
        const std::string_view typeA = st.left.definition ? st.left.definition->dataType : "";
        const std::string_view typeB = st.right.definition ? st.right.definition->dataType : "";
        // With a single component on both sides the difference belongs to the field itself: the
        // place stays "PID-8", the component number is 0 and the field's name is used. Neither
        // list is empty here, so comps[0] exists.
        if (a->comps.size() <= 1 && b->comps.size() <= 1) {
            CompareComp(st, place, rep, 0, a->comps[0], b->comps[0], st.left.field, st.right.field,
                        PartType(left_, typeA, 1), PartType(right_, typeB, 1), la, lb);
            return;
        }
        for (std::size_t c = 1; c <= std::max(a->comps.size(), b->comps.size()); ++c) {
            // Stands for components past the end of the shorter side. Static, so the references
            // taken below stay valid.
            static const Comp none;
            const Comp& ca = c <= a->comps.size() ? a->comps[c - 1] : none;
            const Comp& cb = c <= b->comps.size() ? b->comps[c - 1] : none;
            CompareComp(st, place + "." + std::to_string(c), rep, c, ca, cb,
                        PartName(left_, typeA, c, false), PartName(right_, typeB, c, false),
                        PartType(left_, typeA, c), PartType(right_, typeB, c), la, lb);
        }
    }

    void CompareComp(FieldState& st, const std::string& place, std::size_t rep, std::size_t c,
                     const Comp& a, const Comp& b, const std::string& nameA,
                     const std::string& nameB, std::string_view typeA, std::string_view typeB,
                     const IXMLNode* la, const IXMLNode* lb) {
        // Compares as a whole unless both sides have content and at least one has several
        // subcomponents. So "A&B" against nothing is one removed component, while "A&B" against
        // "A" goes on to the loop below.
        if (a.empty() || b.empty() || (a.size() <= 1 && b.size() <= 1)) {
            if (a.empty() && b.empty())
                return;
            // The decoded texts are compared, not the raw ones: an escaped "&" on one side equals
            // a plain one on the other where "&" is no delimiter.
            if (!a.empty() && !b.empty() && a[0].shown == b[0].shown)
                return;
            Text ta, tb;
            Rebuild(a, *st.ld, ta);
            Rebuild(b, *st.rd, tb);
            Emit(st, place, rep, c, 0, nameA, nameB, ta, tb, la, lb);
            return;
        }
        // A field of one component cut into subcomponents reads as its first.
        const std::string at = c == 0 ? place + ".1" : place;
        if (c == 0)
            c = 1;
        // For "A&B" against "A" in a field of one component, the first subcomponent is equal and
        // skipped, and B is reported as removed at ".1.2".
        for (std::size_t s = 1; s <= std::max(a.size(), b.size()); ++s) {
            static const Leaf none;
            const Leaf& sa = s <= a.size() ? a[s - 1] : none;
            const Leaf& sb = s <= b.size() ? b[s - 1] : none;
            if (sa.shown == sb.shown)
                continue;
            Text ta, tb;
            ta.Add(sa);
            tb.Add(sb);
            Emit(st, at + "." + std::to_string(s), rep, c, s, PartName(left_, typeA, s, true),
                 PartName(right_, typeB, s, true), ta, tb, la, lb);
        }
    }

    // Records one difference. The texts are moved out of a and b, so callers must not use them
    // afterwards.
    void Emit(FieldState& st, const std::string& place, std::size_t rep, std::size_t c,
              std::size_t s, const std::string& nameA, const std::string& nameB, Text& a, Text& b,
              const IXMLNode* la, const IXMLNode* lb) {
        st.any = true;
        TReferralDifference d = st.base;
        d.place = place;
        d.repetition = rep;
        d.component = c;
        d.subcomponent = s;
        // Must be read before the texts are moved away below. The callers pass at least one side
        // with visible text, so an empty left side means that the value was added.
        const bool hasA = !a.shown.empty(), hasB = !b.shown.empty();
        d.kind = hasA && hasB ? TReferralDifference::Kind::Changed
                 : hasA       ? TReferralDifference::Kind::Removed
                              : TReferralDifference::Kind::Added;
        d.leftName = nameA;
        d.rightName = nameB;
        d.leftRaw = std::move(a.raw);
        d.leftShown = std::move(a.shown);
        d.rightRaw = std::move(b.raw);
        d.rightShown = std::move(b.shown);
        d.leftElement = la;
        d.rightElement = lb;
        (st.expected ? out_.expected : out_.differences).push_back(std::move(d));
    }

    Side left_, right_;
    TReferralCompareOptions options_;
    TReferralComparison out_;
    int message_ = 0;
    bool numbered_ = false;
    const std::unordered_map<std::string_view, int>* aCounts_ = nullptr;
    const std::unordered_map<std::string_view, int>* bCounts_ = nullptr;
};

} // namespace

// Equal entries are in the list only when the options ask for them, and they are not counted.
// Expected differences are kept in their own list and don't count either.
std::size_t TReferralComparison::Count() const {
    return static_cast<std::size_t>(
        std::count_if(differences.begin(), differences.end(), [](const TReferralDifference& d) {
            return d.kind != TReferralDifference::Kind::Equal;
        }));
}

// The result holds pointers to elements of both documents, so those must be kept for as long as
// the pointers are used.
TReferralComparison CompareReferrals(const TReferralReading& left, const TReferralReading& right,
                                     TReferralCompareOptions options) {
    return Comparer(left, right, options).Run();
}
