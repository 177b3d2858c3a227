#include "display/referral_walk.h"

#include <array>
#include <string_view>
#include <utility>

namespace {

constexpr std::string_view kRootName = "HL7XML";
constexpr std::string_view kMessageName = "REF_I12";
constexpr std::array<std::string_view, 4> kSegmentPrefixes = {"MSH", "PID", "OBX", "AL1"};

// The grid does not grow, so a write past its edge would never be seen. The cell
// gets the one copy of the text; the walk itself reads names and values in place.
void WriteCell(ICellWriter& grid, int col, int row, std::string_view text) {
    if (col >= 0 && col < kGridColumns && row >= 0 && row < kGridRows)
        grid.SetCell(col, row, std::string(text));
}

// Names are tested through the list, so a child that does not pass is never
// handed out; only the nodes the references take are. A field is borrowed from
// its segment and shares the segment's hold on the document: a borrowed node
// lives as long as the node whose list it came from.
void WalkFields(const IXMLNodeList& fields, int segmentPos, ReferralNodes nodes,
                ICellWriter& grid) {
    // Count read before every pass: each position counts every child.
    for (int fieldPos = 0; fields.Count() > fieldPos; ++fieldPos) {
        if (!PassesSegmentTest(fields.NameAt(fieldPos)))
            continue;
        // Assigned before the value is read, so after a failing read it names
        // the field that failed.
        nodes.FieldNode = IXMLNodePtr(nodes.SegmentNode, &fields.Item(fieldPos));
        WriteCell(grid, fieldPos + 1, segmentPos + 1, VarToView(fields.ValueAt(fieldPos)));
    }
}

void WalkSegments(const IXMLNodeList& segments, ReferralNodes nodes, ICellWriter& grid) {
    for (int segmentPos = 0; segments.Count() > segmentPos; ++segmentPos) {
        const std::string& name = segments.NameAt(segmentPos);
        if (!PassesSegmentTest(name))
            continue;
        WriteCell(grid, 0, segmentPos + 1, name);
        nodes.SegmentNode = segments.Get(segmentPos);
        WalkFields(nodes.SegmentNode->ChildNodes(), segmentPos, nodes, grid);
    }
}

void WalkMessages(const IXMLNodeList& messages, ReferralNodes nodes, ICellWriter& grid) {
    for (int messagePos = 0; messages.Count() > messagePos; ++messagePos) {
        const std::string& name = messages.NameAt(messagePos);
        if (name != kMessageName)
            continue;
        WriteCell(grid, 0, 0, name);
        nodes.MessageNode = messages.Get(messagePos);
        WalkSegments(nodes.MessageNode->ChildNodes(), nodes, grid);
    }
}

} // namespace

bool PassesSegmentTest(const std::string& name) {
    if (name.size() < 3)
        return false;
    // Compared character by character: it runs for every child of every segment.
    for (std::string_view prefix : kSegmentPrefixes) {
        if (name[0] == prefix[0] && name[1] == prefix[1] && name[2] == prefix[2])
            return true;
    }
    return false;
}

void WalkReferral(const TXMLDocument& doc, ReferralNodes nodes, ICellWriter& grid) {
    const IXMLNodeList& top = doc.ChildNodes();
    for (int docPos = 0; top.Count() > docPos; ++docPos) {
        if (top.NameAt(docPos) != kRootName)
            continue;
        nodes.HL7Node = top.Get(docPos);
        WalkMessages(nodes.HL7Node->ChildNodes(), nodes, grid);
    }
}
