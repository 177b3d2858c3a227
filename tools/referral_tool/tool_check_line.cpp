// SPDX-License-Identifier: Apache-2.0
#include "tools/referral_tool/tool_check.h"

#include <cstdlib>
#include <map>

#include "display/referral_letter.h"
#include "link/utf8.h"

// Formats a problem as one output line, and works out where in pipe-delimited text a problem's
// node would stand. ToolProblemLine puts line and column before the severity, and leaves out the
// column when the line is unknown. Er7ProblemPosition climbs from the node to its segment and adds
// up the lengths of the fields before it.
std::string ToolProblemLine(const TToolDocument& document, const TReferralProblem& p) {
    std::string line = ToolDocumentName(document) + ":";
    if (p.position.line > 0) {
        line += std::to_string(document.firstLine - 1 + std::size_t(p.position.line)) + ":";
        if (p.position.column > 0)
            line += std::to_string(p.position.column) + ":";
    }
    line += " " + std::string(ProblemSeverityName(p.severity)) + ": " + p.place;
    if (!p.name.empty())
        line += " " + p.name;
    return line + ": " + p.text;
}

TSourcePosition Er7ProblemPosition(const TReferralProblem& p, const TReferralReading& reading) {
    if (!p.node || p.message < 0 || std::size_t(p.message) >= reading.Messages().size())
        return {};
    const auto& message = reading.Messages()[std::size_t(p.message)];
    if (p.node == message.element)
        return {1, 1};
    // The segment and field the element lies in: the message's child and its child.
    const IXMLNode* segment = p.node;
    const IXMLNode* field = nullptr;
    // `field` trails one step behind, so it stays null when the node is the segment itself. A node
    // outside this message runs out of parents and gets no position.
    while (segment && segment->ParentNode() != message.element) {
        field = segment;
        segment = segment->ParentNode();
    }
    if (!segment)
        return {};
    const TSourcePosition line{segment->IndexInParent() + 1, 1};
    if (!field)
        return line;
    // Each field's length in characters, by number; fields not sent are empty.
    const auto numberOf = [](const std::string& name) {
        // "PID.5" gives 5; a name without a dot, or without digits after it, gives 0, which counts
        // as no field.
        const std::size_t dot = name.rfind('.');
        return dot == std::string::npos ? 0L : std::strtol(name.c_str() + dot + 1, nullptr, 10);
    };
    const long number = numberOf(field->NodeName());
    if (number < 1)
        return line;
    std::map<long, std::size_t> lengths;
    const IXMLNodeList& fields = segment->ChildNodes();
    for (int i = 0; i < fields.Count(); ++i) {
        const IXMLNode& each = fields.Item(i);
        const long n = each.NodeType() == TNodeType::Element ? numberOf(each.NodeName()) : 0;
        if (n >= 1 && n < number)
            lengths[n] = Utf8CharacterCount(Hl7FieldText(each, message.context.delimiters));
    }
    const bool header = segment->NodeName() == "MSH";
    // "SEG|" and field 1 after it; MSH-1 is the separator itself, MSH-2 follows it.
    int column = int(segment->NodeName().size()) + (header ? 1 : 2);
    // For PID-3 after a one-character PID-1 and no PID-2: 3 + 2 = 5, then 5 + 2 = 7, then 7 + 1 =
    // 8, the X in "PID|1||X". A missing number reads as length 0 from the map but still costs its
    // separator.
    for (long n = 1; n < number; ++n)
        column += header && n == 1 ? 1 : int(lengths[n]) + 1;
    return {line.line, column};
}
