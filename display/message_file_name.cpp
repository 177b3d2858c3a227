// SPDX-License-Identifier: Apache-2.0
#include "display/message_file_name.h"

#include <optional>

#include "display/er7_writer.h"
#include "display/referral_reading.h"

namespace {

// Builds the file name offered for a message. The document overload takes MSH-10 and MSH-7 from
// the first message, cuts each to its first component and hands both to the text overload, which
// cleans them with FileNamePart and joins what is left. The control ID is unescaped only after the
// cut, so an escaped delimiter does not shorten it, and cleaning comes last because decoding can
// bring in characters that FileNamePart replaces.
const std::size_t kMaxPart = 64;

bool Kept(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '+';
}

// A namespace prefix is dropped first, so "x:MSH" matches too.
bool InMsh(std::string_view segment) {
    const std::size_t colon = segment.find(':');
    return (colon == std::string_view::npos ? segment : segment.substr(colon + 1)) == "MSH";
}

// The field's first component as written (its first repetition's).
std::string FirstComponent(const IXMLNode& field, const THl7Delimiters& delimiters) {
    std::string value = Er7FieldValue(field, delimiters);
    // The repetition character also ends the text, so later repetitions are left out.
    const std::size_t end = value.find_first_of(
        std::string{delimiters.component, delimiters.repetition, delimiters.subcomponent});
    if (end != std::string::npos)
        value.resize(end);
    return value;
}

} // namespace

std::string FileNamePart(std::string_view text) {
    std::string part;
    bool replaced = false; // the last byte taken became "_"
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (Kept(c)) {
            // Nothing is written until a letter, digit or "+" comes: "./A/ /B" gives "A_B".
            if (part.empty() && (c == '.' || c == '-' || c == '_')) {
                continue;
            }
            part += ch;
            replaced = false;
        } else if (!part.empty() && !replaced) {
            part += '_';
            replaced = true;
        }
        // Each step adds at most one byte, so the part stops at exactly 64; the trim below can
        // only shorten it.
        if (part.size() >= kMaxPart) {
            break;
        }
    }
    while (!part.empty() && (part.back() == '.' || part.back() == '_')) {
        part.pop_back();
    }
    return part;
}

std::string SuggestedMessageFileName(std::string_view controlId, std::string_view dateTime) {
    const std::string id = FileNamePart(controlId);
    const std::string date = FileNamePart(dateTime);
    if (id.empty() && date.empty()) {
        return std::string(kFallbackMessageFileName);
    }
    if (id.empty() || date.empty()) {
        return (id.empty() ? date : id) + ".xml";
    }
    return id + "_" + date + ".xml";
}

std::string SuggestedMessageFileName(const TXMLDocument& doc) {
    std::string controlId;
    std::string dateTime;
    // Without an active document both texts stay empty, which leads to the fallback name.
    if (doc.Active()) {
        // Whatever the message's structure and encoding: the first message's own MSH.
        TReferralReading reading;
        reading.SetDocument(doc);
        bool haveId = false, haveDate = false;
        for (const TReferralField& field : reading.Fields()) {
            if (field.message != 0)
                break;
            // An MSH.10 misplaced in another segment names nothing.
            if (field.segmentName != "MSH" || field.occurrence != 1 ||
                !InMsh(field.segment->NodeName()))
                continue;
            const THl7MessageContext& context = reading.Messages()[0].context;
            const THl7Delimiters& delimiters = context.delimiters;
            if (field.number == 10 && !haveId) {
                // Decoded, as the chooser and Ctrl+Shift+E's name read it.
                controlId = Hl7Unescape(FirstComponent(*field.element, delimiters), delimiters,
                                        context.encoding.get());
                // Set even when the value is empty, so a later MSH.10 does not replace the first.
                haveId = true;
            } else if (field.number == 7 && !haveDate) {
                dateTime = FirstComponent(*field.element, delimiters);
                haveDate = true;
            }
        }
    }
    return SuggestedMessageFileName(controlId, dateTime);
}
