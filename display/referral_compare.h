// SPDX-License-Identifier: Apache-2.0
// Two referrals compared field by field, on the one reading of each. Messages
// pair by their order in the documents; within a message, segments pair by
// name and occurrence (the second NTE with the second NTE), so a segment on one
// side only is added or removed without shifting the pairs after it. Paired
// segments compare their fields by number, then repetitions, components and
// subcomponents by number. Trailing empty parts count as equal ("PID|||x|||"
// equals "PID|||x"), values compare decoded (escapes read with each side's own
// delimiters), and each side's raw text is kept for display. Either XML
// encoding on either side. No Qt.
//
// A segment without fields (<NTE/>) is a segment all the same: it counts among
// its name's occurrences and is listed when on one side only. In the standard
// encoding a part element numbered
// more than 1,000 past its siblings' count (XPN.5000 alone) is not read: the
// parts are kept by number, so such a name would cost memory without bound.
//
// Linear in the two documents' sizes: the segment pairing looks names up in a
// hash table; fields in a segment are sorted only when not already in order.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "display/referral_reading.h"

struct TReferralDifference {
    enum class Kind : unsigned char {
        Equal,   // only with TReferralCompareOptions::withEqual
        Changed, // on both sides, different
        Added,   // on the right only
        Removed, // on the left only
    };
    Kind kind = Kind::Changed;
    // "PID-5.2", "OBX(2)-5", "PID-3[2]", "NTE(2)" (a whole segment), with
    // "2: " in front for the second message of documents that hold more than
    // one. The occurrence shows where the segment's name is repeated in either
    // message, the repetition where either field repeats, a component or
    // subcomponent where either side's value has more than one.
    std::string place;
    int message = 0;              // the pair of messages, from 0
    std::string segment;          // "PID"
    int occurrence = 1;           // of the segment's name in its message, from 1
    int field = 0;                // 0: the whole segment
    std::size_t repetition = 0;   // 0: the whole field
    std::size_t component = 0;    // 0: the whole repetition
    std::size_t subcomponent = 0; // 0: the whole component
    // The HL7 name of the place in each side's version ("Given Name"; the
    // segment's description for a whole segment); empty where not known.
    std::string leftName, rightName;
    // As written, rebuilt with that side's delimiters where the place spans
    // parts (a whole field, repetition or segment); empty on the side that has
    // nothing there.
    std::string leftRaw, rightRaw;
    // Escapes decoded.
    std::string leftShown, rightShown;
    // The field (or, for a whole segment, the segment) element on each side;
    // null on the side that has nothing there.
    const IXMLNode* leftElement = nullptr;
    const IXMLNode* rightElement = nullptr;
};

struct TReferralCompareOptions {
    // Also list each field that is equal on both sides, as one Equal entry.
    bool withEqual = false;
    // How the notes name each side ("2.5 on the left, 2.3 on the right").
    std::string left = "on the left";
    std::string right = "on the right";
    // Both set: only these two messages (indexes into each reading's
    // Messages()) are compared, with each other; nothing when either is not
    // there.
    std::optional<std::size_t> leftMessage = std::nullopt;
    std::optional<std::size_t> rightMessage = std::nullopt;
};

struct TReferralComparison {
    // Lines that belong before the differences: the documents' versions,
    // message structures or number of messages differ (they are compared all
    // the same).
    std::vector<std::string> notes;
    // In document order: the left's, with the right's own segments where the
    // right has them.
    std::vector<TReferralDifference> differences;
    // MSH-7 (date/time of message) and MSH-10 (message control ID) differ on
    // every sending: compared, but listed here instead.
    std::vector<TReferralDifference> expected;
    // The entries of `differences` that are not Equal.
    std::size_t Count() const;
};

TReferralComparison CompareReferrals(const TReferralReading& left, const TReferralReading& right,
                                     TReferralCompareOptions options = {});
