#include "display/referral_walk.h"

#include <array>
#include <string_view>
#include <utility>

namespace {

constexpr std::string_view kRootName = "HL7XML";
constexpr std::string_view kMessageName = "REF_I12";
constexpr std::array<std::string_view, 4> kSegmentPrefixes = {"MSH", "PID", "OBX", "AL1"};

// The grid does not grow, so a write past its edge would never be seen.
void WriteCell(ICellWriter& grid, int col, int row, std::string text) {
    if (col >= 0 && col < kGridColumns && row >= 0 && row < kGridRows)
        grid.SetCell(col, row, std::move(text));
}

void WalkFields(const IXMLNode& segment, int segmentPos, ReferralNodes nodes, ICellWriter& grid) {
    const IXMLNodeList& fields = segment.ChildNodes();
    // Count read before every pass: each position counts every child.
    for (int fieldPos = 0; fields.Count() > fieldPos; ++fieldPos) {
        IXMLNodePtr field = fields.Get(fieldPos);
        if (!PassesSegmentTest(field->NodeName()))
            continue;
        // Assigned before the value is read, so after a failing read it names
        // the field that failed.
        nodes.FieldNode = field;
        WriteCell(grid, fieldPos + 1, segmentPos + 1, VarToStr(field->NodeValue()));
    }
}

void WalkSegments(const IXMLNode& message, ReferralNodes nodes, ICellWriter& grid) {
    const IXMLNodeList& segments = message.ChildNodes();
    for (int segmentPos = 0; segments.Count() > segmentPos; ++segmentPos) {
        IXMLNodePtr segment = segments.Get(segmentPos);
        if (!PassesSegmentTest(segment->NodeName()))
            continue;
        WriteCell(grid, 0, segmentPos + 1, segment->NodeName());
        nodes.SegmentNode = segment;
        WalkFields(*segment, segmentPos, nodes, grid);
    }
}

void WalkMessages(const IXMLNode& root, ReferralNodes nodes, ICellWriter& grid) {
    const IXMLNodeList& messages = root.ChildNodes();
    for (int messagePos = 0; messages.Count() > messagePos; ++messagePos) {
        IXMLNodePtr message = messages.Get(messagePos);
        if (message->NodeName() != kMessageName)
            continue;
        WriteCell(grid, 0, 0, message->NodeName());
        nodes.MessageNode = message;
        WalkSegments(*message, nodes, grid);
    }
}

} // namespace

bool PassesSegmentTest(const std::string& name) {
    if (name.size() < 3)
        return false;
    const std::string_view head(name.data(), 3);
    for (std::string_view prefix : kSegmentPrefixes) {
        if (head == prefix)
            return true;
    }
    return false;
}

void WalkReferral(const TXMLDocument& doc, ReferralNodes nodes, ICellWriter& grid) {
    const IXMLNodeList& top = doc.ChildNodes();
    for (int docPos = 0; top.Count() > docPos; ++docPos) {
        IXMLNodePtr node = top.Get(docPos);
        if (node->NodeName() != kRootName)
            continue;
        nodes.HL7Node = node;
        WalkMessages(*node, nodes, grid);
    }
}
