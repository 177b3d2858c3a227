// SPDX-License-Identifier: Apache-2.0
// The name a saved message is offered under: its control ID (MSH-10) and its
// date (MSH-7), made safe for a file name, with ".xml".
#pragma once

#include <string>
#include <string_view>

#include "link/xml_document.h"

// The name offered when the message names neither part (or none is loaded).
inline constexpr std::string_view kFallbackMessageFileName = "referral.xml";

// One part of a file name from a field's text: ASCII letters, digits and
// "-", "_", ".", "+" are kept; each run of any other bytes (a slash, a space, a
// control character, a byte of a non-ASCII character) becomes one "_". Leading
// ".", "-" and "_" go (no hidden file, nothing that reads as an option), and so do
// trailing "." and "_"; at most 64 bytes are kept.
std::string FileNamePart(std::string_view text);

// "<MSH-10>_<MSH-7>.xml" from the parts above; with one part missing or empty
// after cleaning, that part alone; with both, kFallbackMessageFileName. A field
// with components (<MSH.7><TS.1>...</TS.1></MSH.7>) gives its first text.
std::string SuggestedMessageFileName(std::string_view controlId, std::string_view dateTime);

// The same, with MSH-10 (its escapes decoded) and MSH-7 from the MSH of the
// document's first message, whatever its structure (REF_I12, ADT_A01, ...) and
// XML encoding; the fallback when no document is active.
std::string SuggestedMessageFileName(const TXMLDocument& doc);
