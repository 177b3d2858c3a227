// SPDX-License-Identifier: Apache-2.0
#include "tools/referral_tool/tool_check.h"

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
