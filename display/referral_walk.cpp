// SPDX-License-Identifier: Apache-2.0
#include "display/referral_walk.h"

#include <array>
#include <string_view>
#include <utility>

namespace {

constexpr std::string_view kRootName = "HL7XML";
constexpr std::string_view kMessageName = "REF_I12";
constexpr std::array<std::string_view, 4> kSegmentPrefixes = {"MSH", "PID", "OBX", "AL1"};

// Compared character by character, inlined: it runs for every child of every
// segment.
[[gnu::always_inline]] inline bool Passes(const std::string& name) {
    if (name.size() < 3)
        return false;
    for (std::string_view prefix : kSegmentPrefixes) {
        if (name[0] == prefix[0] && name[1] == prefix[1] && name[2] == prefix[2])
            return true;
    }
    return false;
}

// A node reference as the walk assigns it. Only the grid writer can see the
// references while the walk runs, and only when a cell is written; so the node
// is kept as its list and position and handed out when it can be seen: before
// the next cell write, and when the walk ends or fails. A referral with many
// segments past the grid's edge hands out no node for them.
class Reference {
public:
    explicit Reference(IXMLNodePtr& ref) : ref_(ref) {}

    void Assign(const IXMLNodeList& list, int pos) {
        list_ = &list;
        pos_ = pos;
    }
    void Settle() {
        if (!list_)
            return;
        ref_ = list_->Get(pos_);
        list_ = nullptr;
    }

private:
    IXMLNodePtr& ref_;
    const IXMLNodeList* list_ = nullptr;
    int pos_ = 0;
};

class Walk {
public:
    Walk(ReferralNodes nodes, ICellWriter& grid)
        : hl7_(nodes.HL7Node), message_(nodes.MessageNode), segment_(nodes.SegmentNode),
          field_(nodes.FieldNode), grid_(grid) {}

    void Document(const IXMLNodeList& top) {
        for (int docPos = 0; top.Count() > docPos; ++docPos) {
            if (top.NameAt(docPos) != kRootName)
                continue;
            hl7_.Assign(top, docPos);
            Messages(top.Item(docPos).ChildNodes());
        }
    }

    void Settle() {
        hl7_.Settle();
        message_.Settle();
        segment_.Settle();
        field_.Settle();
    }

private:
    // Names are tested and values read through the lists: a child is never
    // handed out for that. A cell copies a short value and shares a long one
    // with the document.
    void Messages(const IXMLNodeList& messages) {
        for (int messagePos = 0; messages.Count() > messagePos; ++messagePos) {
            const std::string& name = messages.NameAt(messagePos);
            if (name != kMessageName)
                continue;
            WriteCell(0, 0, name, messages, messagePos);
            message_.Assign(messages, messagePos);
            Segments(messages.Item(messagePos).ChildNodes());
        }
    }

    void Segments(const IXMLNodeList& segments) {
        // The names are read a run at a time: a batch holds many segments.
        TChildGlance run[kRun];
        for (int first = 0, got; (got = segments.Glance(first, run, kRun)) > 0; first += got) {
            for (int k = 0; k < got; ++k) {
                const std::string& name = *run[k].name;
                if (!Passes(name))
                    continue;
                const int segmentPos = first + k;
                WriteCell(0, segmentPos + 1, name, segments, segmentPos);
                segment_.Assign(segments, segmentPos);
                Fields(segments.ChildNodesAt(segmentPos), segmentPos);
            }
        }
    }

    void Fields(const IXMLNodeList& fields, int segmentPos) {
        // Each position counts every child.
        TChildGlance run[kRun];
        for (int first = 0, got; (got = fields.Glance(first, run, kRun)) > 0; first += got) {
            for (int k = 0; k < got; ++k) {
                if (!Passes(*run[k].name))
                    continue;
                const int fieldPos = first + k;
                // Assigned before the value is read, so after a failing read it
                // names the field that failed.
                field_.Assign(fields, fieldPos);
                const int col = fieldPos + 1, row = segmentPos + 1;
                // The grid does not grow, so a write past its edge would never be seen.
                if (!InGrid(col, row)) {
                    // Never seen, but its value is still read: a field that has none
                    // stops the walk wherever it lies, with the error reading it raises.
                    if (run[k].value != TValueKind::Text)
                        VarToView(fields.ValueAt(fieldPos));
                    continue;
                }
                Settle();
                grid_.SetCell(col, row, fields.KeptTextAt(fieldPos));
                grid_.SetCellNode(col, row, fields.Item(fieldPos));
            }
        }
    }

    void WriteCell(int col, int row, std::string_view text, const IXMLNodeList& list, int pos) {
        if (!InGrid(col, row))
            return;
        Settle();
        grid_.SetCell(col, row, TextValue(text));
        grid_.SetCellNode(col, row, list.Item(pos));
    }

    static constexpr int kRun = 64;

    Reference hl7_, message_, segment_, field_;
    ICellWriter& grid_;
};

} // namespace

bool PassesSegmentTest(const std::string& name) {
    return Passes(name);
}

void WalkReferral(const TXMLDocument& doc, ReferralNodes nodes, ICellWriter& grid) {
    Walk walk(nodes, grid);
    try {
        walk.Document(doc.ChildNodes());
    } catch (...) {
        walk.Settle();
        throw;
    }
    walk.Settle();
}
