// SPDX-License-Identifier: Apache-2.0
#include "display/grid_omissions.h"

#include <algorithm>
#include <cstddef>
#include <unordered_map>
#include <vector>

#include "display/hl7_field_parts.h"
#include "display/referral_letter.h"

namespace {

// Lists name at most this many items; the rest are counted.
constexpr std::size_t kMaxListed = 8;

// The last digit picks the suffix, except where the last two digits are 11 to 13: 22 gives "22nd",
// but 12 gives "12th" and 111 gives "111th".
std::string Ordinal(std::size_t n) {
    const std::size_t tens = n % 100, ones = n % 10;
    const char* suffix = "th";
    if (tens < 11 || tens > 13) {
        if (ones == 1)
            suffix = "st";
        else if (ones == 2)
            suffix = "nd";
        else if (ones == 3)
            suffix = "rd";
    }
    return std::to_string(n) + suffix;
}

// Items joined by `separator`, the first kMaxListed of them, then "and N more".
std::string Listed(const std::vector<std::string>& items, std::string_view separator) {
    // Ten items with ", " give the first eight and then ", and 2 more".
    std::string out;
    for (std::size_t i = 0; i < items.size() && i < kMaxListed; ++i) {
        if (i)
            out += separator;
        out += items[i];
    }
    if (items.size() > kMaxListed)
        out +=
            std::string(separator) + "and " + std::to_string(items.size() - kMaxListed) + " more";
    return out;
}

// One segment of the shown message. The element is borrowed from the document, and its address is
// what tells it apart from others of the same name.
struct TOccurrence {
    const IXMLNode* element = nullptr;
    std::size_t number = 0; // of its name in the message, from 1
    bool inGrid = false;
};

// All segments of one name in the shown message, both those with a grid row and those without, so
// that the omitted ones can be numbered among all of them.
struct TNamed {
    std::string name;
    std::vector<TOccurrence> occurrences;
    // The largest value means that none is omitted. Any real place is smaller, so std::min
    // replaces it and such names sort behind the others that are not AL1.
    std::size_t firstOmitted = std::size_t(-1); // the segment's place in the message
    std::size_t Omitted() const {
        return std::size_t(std::count_if(occurrences.begin(), occurrences.end(),
                                         [](const TOccurrence& o) { return !o.inGrid; }));
    }
    std::size_t Shown() const { return occurrences.size() - Omitted(); }
};

// The segment elements of a message in document order, its groups' included.
std::vector<const IXMLNode*> SegmentsOf(const IXMLNode& message) {
    std::vector<const IXMLNode*> out;
    // Each entry is a child list and the index of its next node. An explicit stack gives document
    // order without recursion, however deep the groups nest.
    std::vector<std::pair<const IXMLNodeList*, int>> stack{{&message.ChildNodes(), 0}};
    while (!stack.empty()) {
        auto& [list, at] = stack.back();
        if (at >= list->Count()) {
            stack.pop_back();
            continue;
        }
        // The index moves on before a group is pushed. `list` and `at` refer into the stack, and
        // push_back may move its entries, so neither may be used after it. `child` belongs to the
        // document and stays valid.
        const IXMLNode& child = list->Item(at++);
        if (child.NodeType() != TNodeType::Element)
            continue;
        const std::string_view name = Hl7LocalName(child.NodeName());
        if (Hl7IsSegmentName(name))
            out.push_back(&child);
        else if (Hl7IsGroupName(name))
            stack.push_back({&child.ChildNodes(), 0});
    }
    return out;
}

// "Penicillin, Severe" of an AL1: its allergen and severity in words.
std::string AllergySummary(const TReferralReading& reading, const TReferralField* allergen,
                           const TReferralField* severity) {
    std::vector<std::string> words;
    // Either field may be null or yield no words; it is then left out together with its comma.
    for (const TReferralField* f : {allergen, severity}) {
        if (!f)
            continue;
        const THl7MessageContext& context = reading.Messages()[std::size_t(f->message)].context;
        const std::string text = Hl7FieldText(*f->element, context.delimiters);
        THl7PartBounds bounds;
        // Limits how much of a long value is turned into words, as the result goes into a one-line
        // summary.
        bounds.maxShownBytes = 200;
        std::string w = Hl7CodedWords(Hl7FieldParts(f->Id(), text, context, {}, bounds), context);
        if (!w.empty())
            words.push_back(std::move(w));
    }
    std::string out;
    for (const std::string& w : words)
        out += (out.empty() ? "" : ", ") + w;
    return out;
}

// Takes the first element among the top nodes, passing over nodes of other types. Empty when there
// is no top list or no element in it.
std::string TopElementName(const TReferralReading& reading) {
    const IXMLNodeList* top = reading.Top();
    for (int i = 0; top && i < top->Count(); ++i) {
        if (top->Item(i).NodeType() == TNodeType::Element)
            return top->NameAt(i);
    }
    return {};
}

} // namespace

// Runs in three stages: a document that filled no cell gets a message about its form; otherwise
// the shown message's segments and fields are sorted into shown and omitted; then the message line
// and the row lines are both built from that one tally.
TGridOmissions GridOmissions(const TReferralReading& reading) {
    TGridOmissions out;
    if (!reading.Top())
        return out;
    // One noted cell anywhere is enough to treat the document as read by the walk; the loops stop
    // at the first.
    bool anyCell = false;
    for (int row = 0; row < kGridRows && !anyCell; ++row) {
        for (int col = 0; col < kGridColumns && !anyCell; ++col)
            anyCell = reading.CellNode(col, row) != nullptr;
    }
    if (!anyCell) {
        const std::string top = TopElementName(reading);
        if (top.empty())
            return out;
        if (top == "HL7XML" && !reading.Messages().empty()) {
            // The right form, another message: the grid's walk takes REF_I12 only.
            out.messageLine = "The grid shows only REF_I12 messages; this document's message is " +
                              reading.Messages().front().element->NodeName() +
                              ". Ctrl+R shows it as a referral letter, Ctrl+U as a tree of its "
                              "segments and fields.";
            return out;
        }
        out.messageLine = "The grid reads only the HL7XML form, a top element HL7XML holding "
                          "REF_I12 messages; this document's top element is " +
                          top +
                          ". Ctrl+R shows it as a referral letter, Ctrl+U as a tree of its "
                          "segments and fields.";
        return out;
    }

    // The message the grid shows: the one in its message cell.
    const IXMLNode* shown = reading.CellNode(0, 0);
    // Stays -1 when cell (0, 0) holds none of the reading's messages. No segments or fields are
    // then tallied, and every message counts as one more below.
    int shownIndex = -1;
    for (std::size_t m = 0; m < reading.Messages().size(); ++m) {
        if (reading.Messages()[m].element == shown)
            shownIndex = int(m);
    }
    std::vector<std::string> items;
    std::array<const IXMLNode*, kGridRows> rowSegment{};
    // Row 0 is the message's row, so its entry stays null and the searches below start at row 1. A
    // row the walk left unfilled is null as well.
    for (int row = 1; row < kGridRows; ++row)
        rowSegment[std::size_t(row)] = reading.CellNode(0, row);

    std::vector<TNamed> named;
    std::unordered_map<const IXMLNode*, std::pair<const TReferralField*, const TReferralField*>>
        allergies;
    std::vector<std::vector<std::string>> rowFields(kGridRows);
    std::vector<std::string> pastColumns;
    if (shownIndex >= 0) {
        // Counts every segment of the message, shown or not, so that firstOmitted values of
        // different names can be compared when sorting.
        std::size_t place = 0;
        for (const IXMLNode* segment : SegmentsOf(*shown)) {
            const std::string name(Hl7LocalName(segment->NodeName()));
            auto it = std::find_if(named.begin(), named.end(),
                                   [&](const TNamed& n) { return n.name == name; });
            if (it == named.end()) {
                named.push_back({name, {}});
                // push_back may have moved the vector's storage, so the iterator is set again to
                // the new last entry.
                it = named.end() - 1;
            }
            // Compared by address, not by name: a second AL1 must not pass for the one that has a
            // row.
            const bool inGrid =
                std::find(rowSegment.begin() + 1, rowSegment.end(), segment) != rowSegment.end();
            // Numbered from 1 within its name, shown ones included: with the first AL1 in the
            // grid, the next is number 2 and is listed as "2nd".
            it->occurrences.push_back({segment, it->occurrences.size() + 1, inGrid});
            if (!inGrid)
                it->firstOmitted = std::min(it->firstOmitted, place);
            ++place;
        }
        for (const TReferralField& f : reading.Fields()) {
            if (f.message != shownIndex)
                continue;
            // Done before the column test below, because an AL1's allergen and severity are needed
            // for its summary wherever the field stands.
            if (f.segmentName == "AL1" && (f.number == 3 || f.number == 4)) {
                auto& pair = allergies[f.segment];
                const TReferralField*& slot = f.number == 3 ? pair.first : pair.second;
                // Only the first field element of each number is kept; a later repetition does not
                // replace it.
                if (!slot)
                    slot = &f;
            }
            // A field with a column has its own cell, so it is not missing.
            if (f.col >= 0)
                continue;
            for (int row = 1; row < kGridRows; ++row) {
                // A field whose segment has no row matches nothing here; it is covered by the
                // entry for its segment.
                if (rowSegment[std::size_t(row)] == f.segment) {
                    const std::string id = f.Id().Text();
                    auto& list = rowFields[std::size_t(row)];
                    // A repeating field has one entry per repetition but is named once in its row.
                    if (std::find(list.begin(), list.end(), id) == list.end()) {
                        list.push_back(id);
                        pastColumns.push_back(id);
                    }
                }
            }
        }
    }
    // Gives empty text for a segment that has neither of the two AL1 fields, so callers must allow
    // for that.
    auto summary = [&](const IXMLNode* segment) {
        const auto it = allergies.find(segment);
        return it == allergies.end() ? std::string()
                                     : AllergySummary(reading, it->second.first, it->second.second);
    };
    // Allergies first (missing one is the costly mistake), then in the order
    // the document holds what is missing.
    std::stable_sort(named.begin(), named.end(), [](const TNamed& a, const TNamed& b) {
        // Decides only when exactly one of the two is AL1. Otherwise the earliest omitted place
        // does, so RF1 missing at place 1 comes before NTE missing at place 6.
        if ((a.name == "AL1") != (b.name == "AL1"))
            return a.name == "AL1";
        return a.firstOmitted < b.firstOmitted;
    });
    for (const TNamed& n : named) {
        const std::size_t omitted = n.Omitted();
        if (omitted == 0)
            continue;
        const bool allergy = n.name == "AL1";
        std::vector<std::string> which;
        for (const TOccurrence& o : n.occurrences) {
            if (o.inGrid)
                continue;
            // An ordinal helps only when others of the name are in the grid. When none is, the
            // count or the bare name already says it all.
            std::string what = n.Shown() > 0 ? Ordinal(o.number) : std::string();
            if (allergy) {
                const std::string s = summary(o.element);
                if (!s.empty())
                    what += what.empty() ? s : ": " + s;
            }
            if (!what.empty())
                which.push_back(std::move(what));
        }
        // Two PRD with none shown give "2 PRD", a single RF1 gives "RF1", and a fifth OBX beside
        // four shown ones gives "OBX (5th)".
        std::string item =
            omitted > 1 && n.Shown() == 0 ? std::to_string(omitted) + " " + n.name : n.name;
        // Allergy summaries contain commas themselves ("Aspirin, Severe"), so they are parted by
        // semicolons.
        if (!which.empty())
            item += " (" + Listed(which, allergy ? "; " : ", ") + ")";
        items.push_back(std::move(item));
    }
    if (!pastColumns.empty())
        items.push_back("fields past the last column (" + Listed(pastColumns, ", ") + ")");
    // The shown message is taken off only if it was found among the messages, which also keeps the
    // unsigned subtraction from going below zero.
    const std::size_t otherMessages =
        reading.Messages().size() - (shownIndex >= 0 ? std::size_t(1) : std::size_t(0));
    if (otherMessages > 0)
        items.push_back(otherMessages == 1 ? "1 more message"
                                           : std::to_string(otherMessages) + " more messages");
    // With no items the line stays empty, which tells the window that nothing is missing.
    if (!items.empty())
        out.messageLine =
            "Not in the grid: " + Listed(items, ", ") + "; Ctrl+R shows the whole referral";

    for (int row = 1; row < kGridRows; ++row) {
        // A row without a segment keeps its empty line.
        const IXMLNode* segment = rowSegment[std::size_t(row)];
        if (!segment)
            continue;
        const std::string name(Hl7LocalName(segment->NodeName()));
        std::vector<std::string> lines;
        // Looked up by name because the sort has reordered the entries. Rows with segments of the
        // same name therefore get the same count of omitted ones.
        const auto it = std::find_if(named.begin(), named.end(),
                                     [&](const TNamed& n) { return n.name == name; });
        if (it != named.end() && it->Omitted() > 0) {
            const std::size_t omitted = it->Omitted();
            std::string line = std::to_string(omitted) + " more " + name +
                               (omitted == 1 ? " is" : " are") + " not in the grid";
            if (name == "AL1") {
                std::vector<std::string> summaries;
                // Omitted allergies are spelled out here without ordinals, unlike in the message
                // line, since the row already names the segment.
                for (const TOccurrence& o : it->occurrences) {
                    if (!o.inGrid)
                        summaries.push_back(summary(o.element));
                }
                const std::string listed = Listed(summaries, "; ");
                if (!listed.empty())
                    line += ": " + listed;
            }
            lines.push_back(std::move(line));
        }
        if (!rowFields[std::size_t(row)].empty())
            lines.push_back("Past the last column: " + Listed(rowFields[std::size_t(row)], ", "));
        std::string text;
        // The line feed goes between lines only, so a row with a single line has none.
        for (const std::string& l : lines)
            text += (text.empty() ? "" : "\n") + l;
        out.rowLines[std::size_t(row)] = std::move(text);
    }
    return out;
}
