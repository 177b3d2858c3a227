// SPDX-License-Identifier: Apache-2.0
// The referral letter laid out: as a rich-text document for the Referral
// window, and as pages for the printer and the PDF, each page headed by the
// patient's name and birth date and the referral ID, and footed by "page N of
// M". Every value goes in through plain-text insertion, never as markup. Qt
// GUI only (no widgets), so that referral-tool writes the same PDF without a
// display.
#pragma once

#include <QByteArray>
#include <QFont>
#include <QString>
#include <vector>

#include "display/referral_letter.h"

class QPagedPaintDevice;
class QTextDocument;

// Fills `document` (cleared first) with the letters, in `font` and sizes
// made from it: titles larger and bold, rows as a label column and a value
// column, tables with a header row, the allergies framed in red.
void FillLetterDocument(QTextDocument& document, const std::vector<TReferralLetter>& letters,
                        const QFont& font);

// The text a letter is titled with in the PDF's metadata and the print job:
// every letter's ReferralLetterTitle, joined by "; ".
QString LetterTitle(const std::vector<TReferralLetter>& letters);

// Paints the letters onto `device` (a QPdfWriter or a QPrinter that is ready
// to paint), each letter from a new page; returns the number of pages, 0 when
// the device would not paint.
int PaintLetterPages(QPagedPaintDevice& device, const std::vector<TReferralLetter>& letters);

// The letters as a PDF file's bytes (A4), titled LetterTitle, its text
// searchable. Empty when nothing could be painted.
QByteArray LetterPdf(const std::vector<TReferralLetter>& letters);

// The name Ctrl+E suggests: "<MSH-10>_referral.pdf", made safe as a saved
// message's name is; "referral.pdf" without an MSH-10.
QString LetterPdfFileName(const std::vector<TReferralLetter>& letters);
