// SPDX-License-Identifier: Apache-2.0
#include "display/message_summary.h"

#include "display/er7_writer.h"
#include "display/hl7_value.h"
#include "display/referral_reading.h"

namespace {

// Takes the first subcomponent of components 1 to 3 in the first repetition, so a second name sent
// after a repetition delimiter is left out. "Quellmann^Ilse^Marta" becomes "Quellmann, Ilse
// Marta"; with no family name the comma goes too, and with no parts at all the result is empty.
std::string PatientName(std::string_view value, const THl7Delimiters& delimiters,
                        const TTextEncoding* encoding) {
    std::string family, given, middle;
    for (const THl7Piece& piece : DecodeHl7Pieces(value, delimiters, encoding)) {
        if (piece.repetition != 1 || piece.subcomponent != 1)
            continue;
        if (piece.component == 1)
            family = piece.text;
        else if (piece.component == 2)
            given = piece.text;
        else if (piece.component == 3)
            middle = piece.text;
    }
    std::string first = given;
    if (!middle.empty())
        first += (first.empty() ? "" : " ") + middle;
    if (family.empty())
        return first;
    return first.empty() ? family : family + ", " + first;
}

} // namespace

std::vector<TMessageSummary> SummarizeMessages(const TXMLDocument& document) {
    std::vector<TMessageSummary> summaries;
    if (!document.Active())
        return summaries;
    TReferralReading reading;
    reading.SetDocument(document);
    const std::vector<TReferralMessage>& messages = reading.Messages();
    // Sized before the fields are read so that summary i belongs to message i; a message that
    // lacks these fields keeps its empty strings and its place in the list.
    summaries.resize(messages.size());
    std::vector<bool> named(messages.size(), false);
    for (const TReferralField& field : reading.Fields()) {
        if (field.message < 0 || std::size_t(field.message) >= messages.size())
            continue;
        const THl7MessageContext& context = messages[std::size_t(field.message)].context;
        TMessageSummary& summary = summaries[std::size_t(field.message)];
        const std::string_view segment = field.segmentName;
        if (segment == "MSH" && field.occurrence == 1) {
            if (field.number == 9 && summary.type.empty())
                summary.type = Er7FieldValue(*field.element, context.delimiters);
            else if (field.number == 7 && summary.sent.empty()) {
                const std::string raw = Er7FieldValue(*field.element, context.delimiters);
                // Without a component delimiter find gives npos and substr keeps the whole value.
                // "20261221093015^S" is cut to "20261221093015" before it is formatted.
                const std::string time = raw.substr(0, raw.find(context.delimiters.component));
                summary.sent = FormatHl7DateTime(time).value_or(time);
            } else if (field.number == 10 && summary.controlId.empty())
                summary.controlId = Hl7Unescape(Er7FieldValue(*field.element, context.delimiters),
                                                context.delimiters, context.encoding.get());
        } else if (segment == "PID" && field.number == 5 && !named[std::size_t(field.message)]) {
            // A flag rather than a test for an empty name: the first PID-5 decides even when it
            // gives no name, so a later PID-5 element cannot put another name in its place.
            named[std::size_t(field.message)] = true;
            summary.patient = PatientName(Er7FieldValue(*field.element, context.delimiters),
                                          context.delimiters, context.encoding.get());
        }
    }
    return summaries;
}
