// SPDX-License-Identifier: Apache-2.0
// The referral letter's content: small referrals, each with the letter's text.
#include <gtest/gtest.h>

#include <string>

#include "display/referral_letter.h"
#include "display/referral_reading.h"
#include "link/er7.h"
#include "link/xml_document.h"

namespace {

// Turns small referrals into letters and compares their text or structure with literals. A
// referral given as delimited text goes through ReadEr7 to become XML, one given as XML is loaded
// as it stands, and both end in a TReferralReading. From that reading ReferralLetters builds
// sections and attachments, which ReferralLetterText prints and DecodeLetterAttachment decodes.
// Findings of CheckReferral are added by AddLetterProblems to letters that already exist, so the
// letters are made first. In Doc, xml is declared before reading, so it is built first and
// destroyed last.
struct Doc {
    TXMLDocument xml;
    TReferralReading reading;
    explicit Doc(std::string_view text) {
        // The first character chooses the reader: "<" means XML, and everything else, an empty
        // text included, is read as delimited text. The test for empty comes first so that text[0]
        // is not read from an empty view.
        if (!text.empty() && text[0] == '<') {
            xml.LoadFromXML(text);
        } else {
            const Er7Reading er7 = ReadEr7(text);
            EXPECT_EQ(er7.error, "");
            // An EXPECT does not stop the constructor, so the at(0) below still runs when no
            // message was read; it then throws, which fails the test, where an unchecked index
            // would read out of range. A text with several messages loads just its first.
            EXPECT_EQ(er7.messages.size(), 1u);
            xml.LoadFromXML(er7.messages.at(0).xml);
        }
        reading.SetDocument(xml);
    }
};

// The document lives in a local until the text is finished, and the result is a string of its own,
// so callers hold nothing that depends on doc.
std::string LetterText(std::string_view text, TLetterBounds bounds = {}) {
    const Doc doc(text);
    return ReferralLetterText(ReferralLetters(doc.reading, bounds));
}

// A referral with every section. The PDF is "%PDF-1.4\n%%EOF\n".
const char* const kFull =
    "MSH|^~\\&|GPAPP|NORTHVALE GP PRACTICE|CARDIO|ST MARY CARDIOLOGY|20261221093015||REF^I12|"
    "RFC20261221-0042|P|2.5\r"
    "RF1|P^Pending|A|Med|||REF-7781^NORTHVALE|20261221|||O\r"
    "PRD|RP|Hartwig^Lena^^^Dr|12 Mill Road^^Northvale^^NV1 2AB||^WPN^PH^^^555^5550100\r"
    "PRD|RT|Okafor^Chidi^^^Dr|St Mary Hospital^Cardiology^Southport\r"
    "PID|||NV-0048213^^^NORTHVALE^MR~1234567890^^^NHS^NH||Quellmann^Ilse^Marta||19710308|F|||"
    "Birkenweg 4^^Northvale^^NV3 9QT||(555)555-0147\r"
    "PV1||O|CARD^12^1\r"
    "IN1|1|GOLD^Gold plan||Northvale Health Insurance\r"
    "AL1|1|DA|PCN^Penicillin|SV|Hives\r"
    "AL1|2|DA|ASA^Aspirin|MO\r"
    "DG1|1||I20.9^Angina pectoris, unspecified^I10|||W\r"
    "OBX|1|NM|8867-4^Heart rate^LN||92|/min^per minute|60-100|H|||F|||20261220\r"
    "OBX|2|ED|REFLTR^Referral letter||^AP^PDF^Base64^JVBERi0xLjQKJSVFT0YK\r"
    "NTE|||Exertional chest pain for 3 weeks.\\.br\\ECG normal at rest.\r";

// The letter's order is its own, not the message's: PV1 and IN1 stand before AL1 in kFull, yet
// Visit and Insurance print after Observations. OBX 2, of type ED, becomes an attachment and not
// an observation row. Coded values print their text, so "/min^per minute" gives "92 per minute".
// The attachment's 20 Base64 characters are five groups of four, each giving three bytes, hence 15
// bytes.
TEST(ReferralLetter, AReferralWithEverySectionReadsInClinicalOrder) {
    EXPECT_EQ(LetterText(kFull),
              "Referral letter\n"
              "===============\n"
              "Ilse Marta Quellmann, born 1971-03-08 - Referral REF-7781\n"
              "\n"
              "Referral\n"
              "--------\n"
              "Priority: ASAP\n"
              "Status: Pending\n"
              "Type: Medical\n"
              "Reason: Provider Ordered\n"
              "Referral ID: REF-7781\n"
              "Effective: 2026-12-21\n"
              "Message date: 2026-12-21 09:30:15\n"
              "Sending facility: NORTHVALE GP PRACTICE\n"
              "Message ID: RFC20261221-0042\n"
              "\n"
              "From and to\n"
              "-----------\n"
              "Referring Provider\n"
              "Name: Dr Lena Hartwig\n"
              "Address: 12 Mill Road, NV1 2AB Northvale\n"
              "Phone: (555) 5550100 (Work Number)\n"
              "\n"
              "Referred to Provider\n"
              "Name: Dr Chidi Okafor\n"
              "Address: St Mary Hospital, Cardiology, Southport\n"
              "\n"
              "Patient\n"
              "-------\n"
              "Name: Ilse Marta Quellmann\n"
              "Born: 1971-03-08 (55 years old at the message's date)\n"
              "Sex: Female\n"
              "Identifier: NV-0048213 (Medical record number, NORTHVALE)\n"
              "Identifier: 1234567890 (National Health Plan Identifier, NHS)\n"
              "Address: Birkenweg 4, NV3 9QT Northvale\n"
              "Phone: (555)555-0147\n"
              "\n"
              "!! Allergies !!\n"
              "---------------\n"
              "Allergen | Type | Severity | Reaction\n"
              "Penicillin | Drug allergy | Severe | Hives\n"
              "Aspirin | Drug allergy | Moderate | \n"
              "\n"
              "Diagnoses\n"
              "---------\n"
              "Code | Diagnosis | Coding system | Type\n"
              "I20.9 | Angina pectoris, unspecified | I10 | Working\n"
              "\n"
              "Observations\n"
              "------------\n"
              "Observation | Value | Reference range | Flag | Status | Time\n"
              "Heart rate | 92 per minute | 60-100 | Above high normal | Final results | "
              "2026-12-20\n"
              "\n"
              "Visit\n"
              "-----\n"
              "Patient class: Outpatient\n"
              "Location: CARD, 12, 1\n"
              "\n"
              "Insurance\n"
              "---------\n"
              "Plan: Gold plan\n"
              "Company: Northvale Health Insurance\n"
              "\n"
              "Notes\n"
              "-----\n"
              "Exertional chest pain for 3 weeks.\n"
              "ECG normal at rest.\n"
              "\n"
              "Attachments\n"
              "-----------\n"
              "Name | Type | Size | State\n"
              "Referral letter | AP/PDF (PDF document) | 15 bytes | Complete\n");
}

TEST(ReferralLetter, TheAttachmentDecodesToItsBytes) {
    const Doc doc(kFull);
    const auto letters = ReferralLetters(doc.reading);
    // Both size checks are ASSERTs because the lines after them index the first element; going on
    // with an empty vector would be undefined behaviour.
    ASSERT_EQ(letters.size(), 1u);
    ASSERT_EQ(letters[0].attachments.size(), 1u);
    const TLetterAttachment& a = letters[0].attachments[0];
    EXPECT_EQ(a.extension, "pdf");
    // The optional is compared as a whole with the expected string, so a failed decode shows up as
    // a mismatch and is never dereferenced.
    EXPECT_EQ(DecodeLetterAttachment(a), std::string("%PDF-1.4\n%%EOF\n"));
    // The title names the referral by the number in RF1-6, REF-7781, while messageId keeps MSH-10.
    // Without an RF1 the title takes the message ID instead, as the next test shows.
    EXPECT_EQ(ReferralLetterTitle(letters[0]), "Ilse Marta Quellmann - Referral REF-7781");
    EXPECT_EQ(letters[0].messageId, "RFC20261221-0042");
}

// Only sections with content: the sample has no RF1, PRD, DG1, PV1, IN1 or
// NTE; the facilities stand in for the providers.
TEST(ReferralLetter, SectionsWithoutContentAreLeftOut) {
    // Single rows go missing too: an empty PID-7 gives no "Born" line and no birth date in the
    // heading. A table row keeps its empty cells, so the OBX with just a value still prints five
    // separators for its six columns, and the columns stay aligned.
    EXPECT_EQ(
        LetterText("MSH|^~\\&||NORTHVALE GP PRACTICE||CARDIO|20261221093015||REF^I12|"
                   "RFC20261221-0042|P|2.5\r"
                   "PID|||NV-0048213^^^NORTHVALE^MR||Quellmann^Ilse^Marta||||||||(555)555-0147\r"
                   "AL1|1|DA|PCN^Penicillin|SV\r"
                   "OBX|1||||Referred to cardiology\r"),
        "Referral letter\n"
        "===============\n"
        "Ilse Marta Quellmann - Referral RFC20261221-0042\n"
        "\n"
        "Referral\n"
        "--------\n"
        "Message date: 2026-12-21 09:30:15\n"
        "Sending facility: NORTHVALE GP PRACTICE\n"
        "Message ID: RFC20261221-0042\n"
        "\n"
        "From and to\n"
        "-----------\n"
        "From: NORTHVALE GP PRACTICE\n"
        "To: CARDIO\n"
        "\n"
        "Patient\n"
        "-------\n"
        "Name: Ilse Marta Quellmann\n"
        "Identifier: NV-0048213 (Medical record number, NORTHVALE)\n"
        "Phone: (555)555-0147\n"
        "\n"
        "!! Allergies !!\n"
        "---------------\n"
        "Allergen | Type | Severity | Reaction\n"
        "Penicillin | Drug allergy | Severe | \n"
        "\n"
        "Observations\n"
        "------------\n"
        "Observation | Value | Reference range | Flag | Status | Time\n"
        " | Referred to cardiology |  |  |  | \n");
}

// A facility that stands in for a missing provider is headed apart from the
// providers above it, not read as one of their rows.
TEST(ReferralLetter, AFacilityUnderAProviderHasItsOwnHeading) {
    // There is a PRD for the referring side (RP) but none for the receiving side, so just "To:"
    // falls back on the facility in MSH-6. With no PRD at all, as in the test above, "From:" and
    // "To:" stand directly under the section title without the "Facilities" heading.
    const std::string text =
        LetterText("MSH|^~\\&||NORTHVALE GP PRACTICE||ST MARY CARDIOLOGY|20261221093015||REF^I12|"
                   "RFC-1|P|2.5\r"
                   "PRD|RP|Hartwig^Lena^^^Dr\r"
                   "PID|||NV-1||Quellmann^Ilse\r");
    // The expected piece runs unbroken from the section title to the facility row, so a "From:"
    // row or another line slipped in between would fail it.
    EXPECT_NE(text.find("From and to\n"
                        "-----------\n"
                        "Referring Provider\n"
                        "Name: Dr Lena Hartwig\n"
                        "\n"
                        "Facilities\n"
                        "To: ST MARY CARDIOLOGY\n"),
              std::string::npos)
        << text;
}

// Markup stays text; escapes decode; the standard encoding's component
// elements read as the server's text does.
TEST(ReferralLetter, ValuesAreDecodedTextNeverMarkup) {
    struct Case {
        const char* document;
        const char* line;
    };
    const Case cases[] = {
        {"<HL7XML><REF_I12><MSH><MSH.1>|</MSH.1><MSH.2>^~\\&amp;</MSH.2></MSH><PID>"
         "<PID.5>&lt;b&gt;x&lt;/b&gt;^Ilse</PID.5></PID></REF_I12></HL7XML>",
         "Name: Ilse <b>x</b>\n"},
        {"<HL7XML><REF_I12><MSH><MSH.1>|</MSH.1><MSH.2>^~\\&amp;</MSH.2></MSH><NTE>"
         "<NTE.3>a \\T\\ b \\S\\ c \\E\\</NTE.3></NTE></REF_I12></HL7XML>",
         "a & b ^ c \\\n"},
        {"<REF_I12 xmlns=\"urn:hl7-org:v2xml\"><MSH><MSH.1>|</MSH.1><MSH.2>^~\\&amp;</MSH.2>"
         "<MSH.7><TS.1>20261221</TS.1></MSH.7></MSH><PID><PID.5><XPN.1><FN.1>Quellmann</FN.1>"
         "</XPN.1><XPN.2>Ilse</XPN.2><XPN.3>M^x</XPN.3></PID.5><PID.7><TS.1>19710308</TS.1>"
         "</PID.7></PID></REF_I12>",
         "Name: Ilse M^x Quellmann\n"
         "Born: 1971-03-08 (55 years old at the message's date)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        EXPECT_NE(LetterText(c.document).find(c.line), std::string::npos) << LetterText(c.document);
    }
}

TEST(ReferralLetter, ABrokenAttachmentSaysWhy) {
    struct Case {
        const char* data;
        const char* state;
    };
    // Positions count from 1 within the data: in the first case three groups of four come before
    // the "*", so it is character 13. The second has 19 characters, three past a full group.
    // "JVBERg==" is two groups, six bytes less two for the padding, so 4 bytes; eight Hex digits
    // also make 4. An escape sequence inside Base64 is reported, not skipped.
    const Case cases[] = {
        {"^AP^PDF^Base64^JVBERi0xLjQK*SVFT0YK",
         "Broken: its Base64 holds a character that is not Base64 at character 13"},
        {"^AP^PDF^Base64^JVBERi0xLjQKJSVFT0Y",
         "Broken: its Base64 ends in the middle of a group of four characters"},
        {"^AP^PDF^Base64^JVBE=i0x", "Broken: its Base64 has padding out of place at character 5"},
        {"^AP^PDF^Base64^JVBERg==JVBE",
         "Broken: its Base64 goes on after the padding at character 9"},
        {"^AP^PDF^Base64", "Broken: it holds no data"},
        {"^AP^PDF^Hex^2550444", "Broken: its Hex has an odd number of digits"},
        {"^AP^PDF^Hex^25504446", "4 bytes | Complete"},
        {"^AP^PDF^Base64^JVBERg==", "AP/PDF | 4 bytes | Complete"},
        {"^AP^PDF^Base64^JVBER\\.br\\g", "Broken: its Base64 holds a character"},
        {"^AP^PDF^uuencode^abc", "Broken: its encoding \"uuencode\" is not known"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        const std::string text =
            LetterText(std::string("MSH|^~\\&|||||||REF^I12|1|P|2.5\rOBX|1|ED|X^Scan||") + c.data);
        EXPECT_NE(text.find(c.state), std::string::npos) << text;
        const Doc doc(std::string("MSH|^~\\&|||||||REF^I12|1|P|2.5\rOBX|1|ED|X^Scan||") + c.data);
        const auto letters = ReferralLetters(doc.reading);
        ASSERT_EQ(letters.at(0).attachments.size(), 1u);
        // Ties the two results together: an attachment decodes exactly when its state in the
        // letter does not say "Broken". A change to the checks behind one of them has to keep the
        // other in step.
        EXPECT_EQ(DecodeLetterAttachment(letters[0].attachments[0]).has_value(),
                  std::string(c.state).find("Broken") == std::string::npos);
    }
}

// The bound counts the value's own characters; the ellipsis and the line about the cut come on top
// of it.
TEST(ReferralLetter, ALongValueIsCutWithALineSayingWhereToReadItWhole) {
    const std::string note(5000, 'n');
    TLetterBounds bounds;
    bounds.maxValueChars = 100;
    const std::string text = LetterText("MSH|^~\\&|||||||REF^I12|1|P|2.5\rNTE|||" + note, bounds);
    EXPECT_NE(text.find(std::string(100, 'n') + "…\n[Cut after 100 characters: the Message "
                                                "window (Ctrl+U) shows the whole value.]\n"),
              std::string::npos)
        << text;
    // The search above would also match the last 100 letters of a longer run before the ellipsis.
    // Finding no run of 101 proves that the cut is at the bound.
    EXPECT_EQ(text.find(std::string(101, 'n')), std::string::npos);
}

// Repetitions joined into one row or cell are kept to the bound as a whole.
TEST(ReferralLetter, JoinedRepetitionsAreCutToo) {
    // Each repetition is 5 characters, well under the bound of 20, so a bound applied to each
    // repetition alone would cut nothing. Joined with ", " they reach it at "Hives, Hives,
    // Hives,": three times 5, two separators of 2 and a final comma make 20.
    std::string reactions;
    for (int i = 0; i < 30; ++i)
        reactions += (i ? "~" : "") + std::string("Hives");
    TLetterBounds bounds;
    bounds.maxValueChars = 20;
    const std::string text = LetterText(
        "MSH|^~\\&|||||||REF^I12|1|P|2.5\rAL1|1|DA|PCN^Penicillin|SV|" + reactions, bounds);
    EXPECT_NE(text.find("| Hives, Hives, Hives,…\n[Cut after 20 characters: the Message "
                        "window (Ctrl+U) shows the whole value.]\n"),
              std::string::npos)
        << text;
}

// Five allergies, X0 to X4, against a bound of three rows: X0, X1 and X2 print, and the line below
// the table counts the other two. The codes have no text component, so the code itself is shown as
// the allergen.
TEST(ReferralLetter, ASectionPastItsRowsSaysHowManyMore) {
    std::string er7 = "MSH|^~\\&|||||||REF^I12|1|P|2.5\r";
    for (int i = 0; i < 5; ++i)
        er7 += "AL1|" + std::to_string(i + 1) + "|DA|X" + std::to_string(i) + "\r";
    TLetterBounds bounds;
    bounds.maxRows = 3;
    const std::string text = LetterText(er7, bounds);
    EXPECT_NE(
        text.find(
            "X2 | Drug allergy |  | \n\n2 more allergies are not shown here: the Message window "
            "(Ctrl+U) shows them.\n"),
        std::string::npos)
        << text;
    // X3 is the first row past the bound, so finding it would mean one row too many.
    EXPECT_EQ(text.find("X3"), std::string::npos);
}

// The age at the message's date, on the day and across a month's end.
TEST(ReferralLetter, TheAgeIsCountedAtTheMessagesDate) {
    // The age is reckoned from MSH-7 and not from the clock, so the expected lines hold on
    // whatever day the test runs.
    struct Case {
        const char* born;
        const char* sent;
        const char* line;
    };
    // A year counts from the birthday itself: 54 on 7 March 2026, 55 on 8 March. Under a year the
    // age is in full months, so 1 January to 15 March is 2 months; under a month it is in days, so
    // 28 January to 3 February is 3 days to the month's end plus 3, which is 6. A birth after the
    // message, or a birth year alone, gives no age.
    const Case cases[] = {
        {"19710308", "20261221", "Born: 1971-03-08 (55 years old at the message's date)\n"},
        {"19710308", "20260307", "Born: 1971-03-08 (54 years old at the message's date)\n"},
        {"19710308", "20260308", "Born: 1971-03-08 (55 years old at the message's date)\n"},
        {"20260101", "20260315", "Born: 2026-01-01 (2 months old at the message's date)\n"},
        {"20260128", "20260203", "Born: 2026-01-28 (6 days old at the message's date)\n"},
        {"20270101", "20261221", "Born: 2027-01-01\n"},
        {"1971", "20261221", "Born: 1971\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.born);
        const std::string text = LetterText(std::string("MSH|^~\\&|||||") + c.sent +
                                            "||REF^I12|1|P|2.5\rPID|||||X^Y||" + c.born);
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
    }
}

// Written as XML because Doc loads just the first message of a delimited text. With no RF1 in
// either message, the titles use each one's MSH-10. The heading is numbered "2 of 2" here, where a
// single letter is headed "Referral letter" alone.
TEST(ReferralLetter, EachMessageHasItsLetter) {
    const Doc doc("<HL7XML><REF_I12><MSH><MSH.10>A</MSH.10></MSH><PID><PID.5>One</PID.5></PID>"
                  "</REF_I12><REF_I12><MSH><MSH.10>B</MSH.10></MSH><PID><PID.5>Two</PID.5></PID>"
                  "</REF_I12></HL7XML>");
    const auto letters = ReferralLetters(doc.reading);
    ASSERT_EQ(letters.size(), 2u);
    EXPECT_EQ(ReferralLetterTitle(letters[0]), "One - Referral A");
    EXPECT_EQ(ReferralLetterTitle(letters[1]), "Two - Referral B");
    EXPECT_NE(ReferralLetterText(letters).find("Referral letter 2 of 2\n"), std::string::npos);
}

} // namespace

namespace {

// PID-8 holds "X", the value the test below looks for among the findings, and the OBX has neither
// a value type nor an identifier.
const char* const kFlawed = "MSH|^~\\&||NORTHVALE GP PRACTICE||CARDIO|20261221093015||REF^I12|"
                            "RFC20261221-0042|P|2.5\r"
                            "PID|||NV-0048213^^^NORTHVALE^MR||Quellmann^Ilse^Marta|||X\r"
                            "OBX|1||||Referred to cardiology\r";

} // namespace

// The check's errors and warnings close the letter; its notes stay out.
TEST(ReferralLetter, TheChecksErrorsAndWarningsComeLast) {
    const Doc doc(kFlawed);
    const TReferralCheck check = CheckReferral(doc.reading);
    std::vector<TReferralLetter> letters = ReferralLetters(doc.reading);
    // The letters, the check and this call all use the same reading, and the section is appended
    // to letters already made, which is why it is looked for at the back.
    AddLetterProblems(letters, doc.reading, check);
    ASSERT_EQ(letters.size(), 1u);
    const TLetterSection& last = letters[0].sections.back();
    ASSERT_EQ(last.title, "HL7 check");
    ASSERT_EQ(last.blocks.size(), 2u);
    // Errors and warnings are counted together, and that sum must match both the sentence in the
    // first block and the number of rows in the second; notes are in neither.
    const std::size_t places = check.errors + check.warnings;
    // The sentence expected below is in the plural, so the sample must have at least two findings.
    ASSERT_GT(places, 1u);
    EXPECT_EQ(last.blocks[0].text,
              "This referral does not meet HL7 2.5 in " + std::to_string(places) + " places.");
    EXPECT_EQ(last.blocks[1].cells.size(), places);
    // The checks on the PID-8 row run only if that row exists; without this flag the loop would
    // pass silently when the finding is missing.
    bool sex = false;
    for (const auto& row : last.blocks[1].cells) {
        EXPECT_NE(row[0], "Note");
        if (row[1] == "PID-8") {
            sex = true;
            EXPECT_EQ(row[0], "Warning"); // table 0001 is user-defined (IS) in 2.5
            EXPECT_NE(row[3].find("\"X\""), std::string::npos) << row[3];
        }
    }
    EXPECT_TRUE(sex);
    // The same letter made again with only notes found has no such section.
    TReferralCheck notes;
    notes.problems.push_back(
        {TProblemSeverity::Note, "ZZZ", "", "not known", nullptr, nullptr, nullptr, {}, 0});
    // The count is a member apart from the list, so a check filled by hand has to set it as well
    // for the two to agree.
    notes.notes = 1;
    std::vector<TReferralLetter> again = ReferralLetters(doc.reading);
    // Taken before the call, so the comparison shows that nothing was added, whatever number of
    // sections the letter has.
    const std::size_t sections = again[0].sections.size();
    AddLetterProblems(again, doc.reading, notes);
    EXPECT_EQ(again[0].sections.size(), sections);
}
