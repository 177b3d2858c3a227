// SPDX-License-Identifier: Apache-2.0
// The de-identified copy of a referral document: its bytes with the rule of
// patient_identifiers.h applied as referral_hide.h masks a value, and every
// other byte as it was. A masked character is written as the mask character
// whatever form it had (plain, &amp;, &#xE9;, inside CDATA); a separator,
// a kept address part and a date's year stay as written, so the copy loads,
// walks and checks like the original, with the same elements in the same
// places. Comments, processing instructions, attribute values (namespace
// declarations aside) and declared entities inside an identifying field are
// masked too, and so is the declaration of an entity such a field names. Nothing after the first
// NUL is kept (it never reaches the parser). No Qt.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "link/exception.h"

class TCancelSignal;
class TXMLDocument;
class TReferralReading;

// Why no copy could be made: the message says what and that nothing was written.
class EDeidentifyError : public Exception {
public:
    using Exception::Exception;
};

// Whether a document decoded from `encoding` can be rewritten byte for byte:
// one whose markup and delimiters are ASCII bytes that never stand inside a
// character (UTF-8, US-ASCII, ISO-8859-n, windows-125n).
bool Hl7CopyableEncoding(std::string_view encoding);

// The copy of `bytes`, which `original` (a reading of the document loaded from
// exactly these bytes) reads. Throws EDeidentifyError for an encoding the copy
// cannot be made in, or bytes that do not match the reading.
std::string Hl7DeidentifiedBytes(std::string_view bytes, const TReferralReading& original);

// What is wrong with `copy` as the de-identified copy of `original`: a field
// missing or added, or an identifying value that is not what the rule shows;
// nothing when it is right.
std::optional<std::string> Hl7DeidentifiedProblem(const TReferralReading& original,
                                                  const TReferralReading& copy);

// Both: the copy of `bytes` (loaded as `document`), loaded again and checked;
// the loaded copy is left in `loaded` when given. Throws EDeidentifyError;
// once `cancel` is raised, the load of the copy ends with EIdCancelled.
std::string Hl7DeidentifiedCopy(std::string_view bytes, const TXMLDocument& document,
                                TXMLDocument* loaded = nullptr,
                                const TCancelSignal* cancel = nullptr);
