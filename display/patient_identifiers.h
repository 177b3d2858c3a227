// SPDX-License-Identifier: Apache-2.0
// The one rule of which HL7 v2 fields identify a person: the patient and the
// relatives, guarantors and insured persons a referral names. The view that
// hides the patient and the de-identified copy both ask here (through
// referral_hide.h), so they never disagree. Providers, facilities, codes and
// results are not identifiers and stay. No Qt.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "display/hl7_field_parts.h"

enum class THl7IdentifierKind : unsigned char {
    Name,     // masked whole
    Address,  // the state or province and the country stay, the rest is masked
    Date,     // the year stays
    Contact,  // phone, fax, e-mail: masked whole
    Number,   // record, account, beneficiary, licence numbers: masked whole
    FreeText, // text that may name anyone: masked whole
};

struct THl7IdentifyingField {
    std::string_view segment; // "PID"
    int number = 0;           // 5
    THl7IdentifierKind kind = THl7IdentifierKind::Name;
    // For OBX-5: only when OBX-2 is one of these types; empty: always.
    std::span<const std::string_view> whenValueType;
};

// The rule as a table, in segment order.
std::span<const THl7IdentifyingField> Hl7IdentifyingFields();

// What kind of identifier the field `id` holds; nothing when it holds none.
// `valueType` is the type of a varying value (OBX-5: its OBX-2), compared
// without regard to case and surrounding spaces.
std::optional<THl7IdentifierKind> Hl7IdentifierOf(const THl7FieldId& id,
                                                  std::string_view valueType = {});

// Whether component `component` (from 1) of an address keeps its text: the
// state or province (XAD-4) and the country (XAD-6).
bool Hl7AddressComponentStays(std::size_t component);
