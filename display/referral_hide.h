// SPDX-License-Identifier: Apache-2.0
// What an identifying value shows while the patient is hidden, by the one
// rule of patient_identifiers.h: each character as "*" (Hl7MaskCharacter) with the repetition,
// component and subcomponent separators kept, so the value keeps its shape
// and a message made of masked values stays a message of the same shape; of
// an address the state or province and the country as written; of a date its
// year alone (a TS of year precision is still a TS; a date with nothing before
// its first separator, "^D", shows one mask character, never nothing). An escape sequence is one
// character, as is a UTF-8 sequence, so nothing of the value is left, escaped
// or not. Masked texts hold only "*", digits of a year, separators and the
// kept address parts: they read the same escaped and decoded. No Qt.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "display/hl7_value.h"
#include "display/patient_identifiers.h"

// `raw`, a value of kind `kind` as written (escapes and separators of
// `delimiters`), masked.
std::string Hl7HiddenValue(THl7IdentifierKind kind, std::string_view raw,
                           const THl7Delimiters& delimiters);

// The field's value as hidden; nothing when the field `id` identifies no one
// (it shows as written). `valueType` as for Hl7IdentifierOf.
std::optional<std::string> Hl7HiddenFieldValue(const THl7FieldId& id, std::string_view raw,
                                               const THl7Delimiters& delimiters,
                                               std::string_view valueType = {});

// The character that stands for each hidden character: "*", or "X" in a
// message that uses "*" as a delimiter (a "*" there would add separators and
// change the value's shape; a letter is never a delimiter).
char Hl7MaskCharacter(const THl7Delimiters& delimiters);

// One piece of a value without separators, at component `component` (from 1)
// and subcomponent `subcomponent` (from 1) of its repetition: for a value the
// standard XML encoding splits into component elements (PID.11 > XAD.4).
// A date's year is in its first piece; its other pieces are empty.
std::string Hl7HiddenPiece(THl7IdentifierKind kind, std::size_t component, std::size_t subcomponent,
                           std::string_view piece, const THl7Delimiters& delimiters = {});
