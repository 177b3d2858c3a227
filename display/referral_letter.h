// SPDX-License-Identifier: Apache-2.0
// A referral read as a letter: who the patient is, who refers them to whom,
// why and how urgently, what is known (allergies first), the notes and the
// attachments, as sections of plain text chosen from the one reading of the
// document (referral_reading.h) and decoded by its field parts
// (hl7_field_parts.h). Only sections with content are made, in clinical
// order. Every value is text, never markup: a renderer must insert it as
// plain text. No Qt; the window, the print and the PDF lay it out.
//
// Bounded: a value is cut after TLetterBounds::maxValueChars characters and a
// section after maxRows rows, each with a line that says so and where to read
// the rest, so a 64 MiB line makes a letter of a few hundred KB.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "display/referral_check.h"
#include "display/referral_reading.h"

struct TLetterRow {
    std::string label; // "Priority"
    std::string value; // "ASAP"; may hold line breaks
};

struct TLetterBlock {
    enum class Kind : unsigned char {
        Rows,      // label/value rows
        Table,     // a header and rows of cells
        Paragraph, // a text, its line breaks kept
    };
    Kind kind = Kind::Rows;
    std::string heading; // a sub-heading above the block ("Referring Provider"); may be empty
    std::vector<TLetterRow> rows;
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> cells;
    std::string text;
};

struct TLetterSection {
    std::string title;
    // Shown so that it is seen (the allergies).
    bool marked = false;
    std::vector<TLetterBlock> blocks;
};

// An encapsulated value of an OBX (ED), or a reference to one (RP).
struct TLetterAttachment {
    std::string name;       // OBX-3's text, else "Attachment N"
    std::string type;       // "application/PDF", "PDF document" when the bytes say so
    bool reference = false; // RP: a pointer to data held elsewhere
    std::string pointer;    // RP's pointer
    std::size_t bytes = 0;  // decoded size
    bool broken = false;    // the data does not decode
    std::string problem;    // why, in words
    std::string encoding;   // "Base64", "Hex", "A"
    // The data as written (Base64, Hex or text); it points into `own` or into
    // the document, which the reading keeps alive.
    std::string_view data;
    std::shared_ptr<const std::string> own;
    // The suggested file name extension ("pdf"), empty when not known.
    std::string extension;
};

// The data of an attachment decoded; nothing when it is broken or a reference.
std::optional<std::string> DecodeLetterAttachment(const TLetterAttachment& attachment);

struct TReferralLetter {
    int message = 0;  // its place among the letters: the reading's Messages() index as made
    int messages = 1; // how many letters there are (the document's messages as made)
    // For every page's header and the PDF's title; empty when not known.
    std::string patientName; // "Ilse Marta Quellmann"
    std::string birthDate;   // "1971-03-08"
    std::string referralId;  // RF1-6, else MSH-10
    std::string messageId;   // MSH-10, as written (for the file name)
    std::vector<TLetterSection> sections;
    std::vector<TLetterAttachment> attachments;
};

struct TLetterBounds {
    std::size_t maxValueChars = 4000;
    std::size_t maxRows = 500; // rows (or segments) of one section
};

// A field element's value as the server's text: its text, or the standard
// encoding's component elements (PID.5 > XPN.1 > FN.1) joined with the
// message's delimiters, delimiter characters in them escaped.
std::string Hl7FieldText(const IXMLNode& field, const THl7Delimiters& delimiters);

// A coded value in words: component 2 (its text), else component 1's meaning
// in its table ("SV": "Severe"), else component 1 as written; decoded.
std::string Hl7CodedWords(const THl7FieldParts& parts, const THl7MessageContext& context);

// One letter per message of the document, in document order; none without
// messages. The check's problems, once shown, are its last section.
std::vector<TReferralLetter> ReferralLetters(const TReferralReading& reading,
                                             TLetterBounds bounds = {});

// The check's errors and warnings (notes stay out) as each letter's last
// section, "HL7 check": "This referral does not meet HL7 2.5 in 2 places."
// and a row per problem. `check` is of the document `letters` were made from,
// before any renumbering of the letters.
void AddLetterProblems(std::vector<TReferralLetter>& letters, const TReferralReading& reading,
                       const TReferralCheck& check, TLetterBounds bounds = {});

// The letters as plain text: titles underlined, rows "Label: value", table
// rows with cells apart by " | ", paragraphs as they are. For copying and
// scripts.
std::string ReferralLetterText(const std::vector<TReferralLetter>& letters);

// The letter's heading: "Referral letter", "Referral letter 2 of 3" in a
// document of several messages.
std::string ReferralLetterHeading(const TReferralLetter& letter);

// The line every page of a letter carries: "Ilse Marta Quellmann, born
// 1971-03-08 - Referral RFC20261221-0042" (parts left out where not known).
std::string ReferralLetterHeader(const TReferralLetter& letter);
// The PDF's title: "Ilse Marta Quellmann - Referral RFC20261221-0042".
std::string ReferralLetterTitle(const TReferralLetter& letter);
