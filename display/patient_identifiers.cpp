// SPDX-License-Identifier: Apache-2.0
#include "display/patient_identifiers.h"

#include <array>

namespace {

using K = THl7IdentifierKind;

constexpr std::array<std::string_view, 3> kTextTypes{"TX", "FT", "ST"};

// The identifiers of the HIPAA Safe Harbor method (45 CFR 164.514(b)(2)) as
// they sit in v2 fields.
const THl7IdentifyingField kFields[] = {
    {"DG1", 5, K::Date, {}},             // diagnosis date/time
    {"GT1", 3, K::Name, {}},             // guarantor name
    {"GT1", 5, K::Address, {}},          // guarantor address
    {"GT1", 12, K::Number, {}},          // guarantor SSN
    {"IN1", 16, K::Name, {}},            // name of insured
    {"IN1", 18, K::Date, {}},            // insured's date of birth
    {"IN1", 19, K::Address, {}},         // insured's address
    {"IN1", 36, K::Number, {}},          // policy number
    {"IN1", 49, K::Number, {}},          // insured's ID number
    {"MRG", 1, K::Number, {}},           // prior patient identifier list
    {"NK1", 2, K::Name, {}},             // next of kin name
    {"NK1", 4, K::Address, {}},          // address
    {"NK1", 5, K::Contact, {}},          // phone number
    {"NK1", 6, K::Contact, {}},          // business phone number
    {"NK1", 16, K::Date, {}},            // date of birth
    {"NK1", 30, K::Name, {}},            // contact person's name
    {"NK1", 31, K::Contact, {}},         // contact person's telephone number
    {"NK1", 32, K::Address, {}},         // contact person's address
    {"NK1", 37, K::Number, {}},          // contact person social security number
    {"NTE", 3, K::FreeText, {}},         // comment
    {"OBR", 7, K::Date, {}},             // observation date/time
    {"OBX", 5, K::FreeText, kTextTypes}, // observation value, when text
    {"OBX", 14, K::Date, {}},            // date/time of the observation
    {"PID", 2, K::Number, {}},           // patient ID
    {"PID", 3, K::Number, {}},           // patient identifier list
    {"PID", 4, K::Number, {}},           // alternate patient ID
    {"PID", 5, K::Name, {}},             // patient name
    {"PID", 6, K::Name, {}},             // mother's maiden name
    {"PID", 7, K::Date, {}},             // date/time of birth
    {"PID", 9, K::Name, {}},             // patient alias
    {"PID", 11, K::Address, {}},         // patient address
    {"PID", 12, K::Address, {}},         // county code
    {"PID", 13, K::Contact, {}},         // phone number - home
    {"PID", 14, K::Contact, {}},         // phone number - business
    {"PID", 18, K::Number, {}},          // patient account number
    {"PID", 19, K::Number, {}},          // SSN number - patient
    {"PID", 20, K::Number, {}},          // driver's license number
    {"PID", 21, K::Number, {}},          // mother's identifier
    {"PID", 23, K::Address, {}},         // birth place
    {"PID", 29, K::Date, {}},            // patient death date and time
    {"PR1", 5, K::Date, {}},             // procedure date/time
    {"PV1", 19, K::Number, {}},          // visit number
    {"PV1", 44, K::Date, {}},            // admit date/time
    {"PV1", 45, K::Date, {}},            // discharge date/time
    {"RF1", 6, K::Number, {}},           // originating referral identifier
    {"RF1", 7, K::Date, {}},             // effective date
    {"RF1", 8, K::Date, {}},             // expiration date
    {"RF1", 9, K::Date, {}},             // process date
    {"RF1", 11, K::Number, {}},          // external referral identifier
};

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

bool SameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto up = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
        if (up(a[i]) != up(b[i]))
            return false;
    }
    return true;
}

} // namespace

std::span<const THl7IdentifyingField> Hl7IdentifyingFields() {
    return kFields;
}

std::optional<THl7IdentifierKind> Hl7IdentifierOf(const THl7FieldId& id,
                                                  std::string_view valueType) {
    for (const THl7IdentifyingField& f : kFields) {
        if (f.number != id.number || f.segment != id.segment)
            continue;
        if (f.whenValueType.empty())
            return f.kind;
        const std::string_view type = Trimmed(valueType);
        for (std::string_view t : f.whenValueType)
            if (SameLetters(t, type))
                return f.kind;
        return std::nullopt;
    }
    return std::nullopt;
}

bool Hl7AddressComponentStays(std::size_t component) {
    return component == 4 || component == 6;
}
