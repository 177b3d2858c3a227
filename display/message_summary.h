// SPDX-License-Identifier: Apache-2.0
// What tells one message of a file from another, as a chooser lists it: its
// type (MSH-9), when it was sent (MSH-7, readable), its control ID (MSH-10)
// and the patient's name (PID-5).
#pragma once

#include <string>
#include <vector>

#include "link/xml_document.h"

struct TMessageSummary {
    std::string type;      // "REF^I12"
    std::string sent;      // "2026-12-21 09:30:15"; as written when it is no date
    std::string controlId; // "RFC20261221-0042"
    std::string patient;   // "Quellmann, Ilse Marta"
    friend bool operator==(const TMessageSummary&, const TMessageSummary&) = default;
};

// One summary per message element of the document, in document order.
std::vector<TMessageSummary> SummarizeMessages(const TXMLDocument& document);
