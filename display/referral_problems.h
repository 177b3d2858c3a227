// SPDX-License-Identifier: Apache-2.0
// The check of the shown document, kept with it and found by element: what
// the Message window lists, what find looks in, and what a grid cell's
// tooltip and accessible description say of its field. Made once per load
// (the client's window owns one beside its reading); every view asks this
// one, never the check again. No Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "display/referral_check.h"
#include "display/referral_reading.h"

class TReferralProblems {
public:
    // Forgets the problems.
    void Clear();
    // Checks the document `reading` holds now. The problems' nodes stay valid
    // while the reading keeps that document.
    void Check(const TReferralReading& reading, const TReferralCheckOptions& options = {});

    const TReferralCheck& Result() const { return check_; }
    const std::vector<TReferralProblem>& All() const { return check_.problems; }

    // The problems (indexes into All(), in its order) of `element` and of what
    // lies in it: for a message, segment or field element every problem in
    // it; for any other element its own. Empty for null.
    std::span<const std::uint32_t> Within(const IXMLNode* element) const;

    // What a grid cell says of the problems of the field element the walk
    // wrote to it: its errors and warnings, those of its components among
    // them (notes, and a segment's or the message's structure, stay in the
    // Message window's list). One line each, "Error: PID-8 Administrative
    // Sex: <text>", at most `maxLines` of them, the last then saying how many
    // more there are. None for null.
    std::vector<std::string> FieldLines(const IXMLNode* field, std::size_t maxLines = 5) const;

private:
    TReferralCheck check_;
    std::unordered_map<const IXMLNode*, std::vector<std::uint32_t>> within_;
};

// "Error: PID-8 Administrative Sex: text", "Warning: ...", "Note: ...".
std::string ProblemLine(const TReferralProblem& problem);
