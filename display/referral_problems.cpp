// SPDX-License-Identifier: Apache-2.0
#include "display/referral_problems.h"

#include <iterator>

// Indexes the problems of one referral check by the elements they concern, so a view can look up
// an element without searching the whole list. Check fills the index, Within reads it, and
// FieldLines filters that answer for one field and words it through ProblemLine. The index holds
// positions in the check's problem list, so the two are cleared and filled together.
void TReferralProblems::Clear() {
    check_ = {};
    within_.clear();
}

void TReferralProblems::Check(const TReferralReading& reading,
                              const TReferralCheckOptions& options) {
    Clear();
    check_ = CheckReferral(reading, options);
    const std::vector<TReferralMessage>& messages = reading.Messages();
    for (std::size_t i = 0; i < check_.problems.size(); ++i) {
        const TReferralProblem& p = check_.problems[i];
        // A message number that is negative or past the last message gives no holder here; the
        // problem is then indexed under its other elements.
        const IXMLNode* message = p.message >= 0 && std::size_t(p.message) < messages.size()
                                      ? messages[std::size_t(p.message)].element
                                      : nullptr;
        const IXMLNode* holders[] = {p.node, p.field, p.segment, message};
        for (std::size_t h = 0; h < std::size(holders); ++h) {
            const IXMLNode* holder = holders[h];
            bool seen = !holder;
            // One element can fill two slots and must list the problem once: with node equal to
            // field, h = 1 meets its match at k = 0 and adds nothing.
            for (std::size_t k = 0; k < h && !seen; ++k)
                seen = holders[k] == holder;
            if (!seen)
                within_[holder].push_back(std::uint32_t(i));
        }
    }
}

std::span<const std::uint32_t> TReferralProblems::Within(const IXMLNode* element) const {
    if (!element)
        return {};
    const auto it = within_.find(element);
    if (it == within_.end())
        return {};
    return it->second;
}

std::vector<std::string> TReferralProblems::FieldLines(const IXMLNode* field,
                                                       std::size_t maxLines) const {
    std::vector<std::string> lines;
    std::size_t shown = 0, more = 0;
    for (const std::uint32_t i : Within(field)) {
        const TReferralProblem& p = check_.problems[i];
        if (p.severity == TProblemSeverity::Note || p.field != field)
            continue;
        if (shown < maxLines) {
            lines.push_back(ProblemLine(p));
            ++shown;
        } else {
            ++more;
        }
    }
    // With 8 matching problems and maxLines 5, 5 lines are made and more is 3; the fifth line is
    // replaced by "… and 4 more", since its own problem is no longer shown.
    if (more > 0 && maxLines > 0) {
        // The last line says how many more there are instead.
        lines.back() =
            "… and " + std::to_string(more + 1) + " more problems, listed in the Message window";
    }
    return lines;
}

std::string ProblemLine(const TReferralProblem& p) {
    std::string line;
    switch (p.severity) {
    case TProblemSeverity::Error:
        line = "Error: ";
        break;
    case TProblemSeverity::Warning:
        line = "Warning: ";
        break;
    case TProblemSeverity::Note:
        line = "Note: ";
        break;
    }
    line += p.place;
    if (!p.name.empty())
        line += " " + p.name;
    return line + ": " + p.text;
}
