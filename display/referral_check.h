// SPDX-License-Identifier: Apache-2.0
// The check of a loaded referral against its HL7 version: each message's
// structure (segments and groups in order, with their counts), each field's
// and component's optionality, repetitions, length, table codes and the form
// of dates, times and numbers. Read from the one reading of the document
// (referral_reading.h), in either XML encoding. No Qt.
//
// It never throws and never guesses: what the definitions do not say is not
// checked (conditional fields and components among them), and what they do
// not know is a note. Linear in the document's size, with no recursion on the
// document's depth.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "display/hl7_definitions.h"
#include "display/referral_reading.h"

enum class TProblemSeverity : unsigned char { Error, Warning, Note };

// "error", "warning", "note"
std::string_view ProblemSeverityName(TProblemSeverity severity);

struct TReferralProblem {
    TProblemSeverity severity = TProblemSeverity::Error;
    // "PID-8", "PID-5.1", "XPN-5.1.2" style places: "SEG-N", "SEG-N.C" or
    // "SEG-N.C.S", the segment as "OBX[2]" when its message holds more than
    // one; a segment or group alone for a structure problem ("PRD",
    // "PROVIDER_CONTACT"); the message's name where nothing is nearer.
    std::string place;
    std::string name; // the HL7 name: "Administrative Sex"; may be empty
    // Plain English, quoting the value: "\"X\" is not a code of table 0001
    // (Administrative Sex)".
    std::string text;
    // The element the problem is about: a component, field, segment or
    // message element; null for a document without any message. Valid while
    // the reading's document is kept.
    const IXMLNode* node = nullptr;
    // The field element (a repetition's, in the standard encoding) and the
    // segment element the problem lies in; null where it lies in none (a
    // segment's or the message's structure, a required field not sent: its
    // segment only).
    const IXMLNode* field = nullptr;
    const IXMLNode* segment = nullptr;
    // Where that element's start tag begins in the document ({0, 0} without
    // one).
    TSourcePosition position;
    int message = -1; // index into the reading's Messages(); -1: none
};

// Problems listed at most; the counts go on past it.
inline constexpr std::size_t kMaxReferralProblems = 10000;

struct TReferralCheck {
    // In document order, message by message; at most the options' bound.
    std::vector<TReferralProblem> problems;
    // Every problem found, also those past the bound.
    std::size_t errors = 0, warnings = 0, notes = 0;
    bool more = false; // problems were found past the bound
    // "2 errors, 1 warning, 3 notes"; "no problems" when there are none.
    std::string Summary() const;
};

struct TReferralCheckOptions {
    // Checks every message against this version instead of its MSH-12's.
    std::optional<THl7Version> version;
    std::size_t maxProblems = kMaxReferralProblems;
};

TReferralCheck CheckReferral(const TReferralReading& reading,
                             const TReferralCheckOptions& options = {});
