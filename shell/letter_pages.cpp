// SPDX-License-Identifier: Apache-2.0
#include "shell/letter_pages.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <memory>

#include "display/message_file_name.h"

namespace {

// The length is passed along, so a NUL byte inside the text does not cut it short.
QString Q(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The font `factor` times as large, bold or not; pixel or point sized as `font` is.
QFont Sized(const QFont& font, double factor, bool bold) {
    // pixelSize() is -1 for a font sized in points, so the test picks the unit that the font
    // really uses. For a factor of 1.6, 13 pixels become 21 (20.8 rounded); for 1.25, 10 points
    // become 12.5. The lower bound of 1 is there because Qt refuses a pixel size of 0.
    QFont f = font;
    if (font.pixelSize() > 0)
        f.setPixelSize(qMax(1, qRound(font.pixelSize() * factor)));
    else
        f.setPointSizeF(font.pointSizeF() * factor);
    f.setBold(bold);
    return f;
}

QTextCharFormat Chars(const QFont& font, const QColor& colour = QColor()) {
    QTextCharFormat format;
    format.setFont(font);
    // Without a colour the foreground stays unset, and the text is drawn in the palette's text
    // colour; PaintLetterPages relies on this to get black.
    if (colour.isValid())
        format.setForeground(colour);
    return format;
}

const QColor kMarkColour(160, 0, 0);

// The width of the letter's tables and of the allergies' frame: a shade under
// the whole, since borders and padding add fractions of a pixel that would
// otherwise round past the edge and bring up a sideways scroll bar.
const QTextLength kFullWidth(QTextLength::PercentageLength, 99.5);

// Writes letters through one cursor that stays at the document's end. Whatever inserts a frame or
// a table must move the cursor out behind it before returning, or the text that follows would land
// inside.
class TLetterWriter {
public:
    TLetterWriter(QTextDocument& document, const QFont& font)
        : document_(document), cursor_(&document), plain_(Chars(font)),
          bold_(Chars(Sized(font, 1, true))), heading_(Chars(Sized(font, 1.6, true))),
          title_(Chars(Sized(font, 1.25, true))),
          marked_(Chars(Sized(font, 1.25, true), kMarkColour)),
          gap_(QFontMetricsF(font).height() * 0.8) {}

    // The page break matters when one document holds several letters. PaintLetterPages gives each
    // letter its own document, so there each is the first.
    void Letter(const TReferralLetter& letter, bool first) {
        QTextBlockFormat block;
        if (!first)
            block.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
        Block(block, ReferralLetterHeading(letter), heading_, first);
        const std::string header = ReferralLetterHeader(letter);
        if (!header.empty())
            Block({}, header, bold_);
        for (const TLetterSection& section : letter.sections)
            Section(section);
    }

    void Nothing() { Block({}, "This document holds no HL7 message.", plain_, true); }

private:
    // A paragraph of its own; the document's first one reuses the empty block
    // a document starts with.
    void Block(QTextBlockFormat format, const std::string& text, const QTextCharFormat& chars,
               bool first = false) {
        // Inserting a block here instead would leave an empty line above the heading.
        if (first && cursor_.block().text().isEmpty() && cursor_.block().blockNumber() == 0)
            cursor_.setBlockFormat(format);
        else
            cursor_.insertBlock(format, chars);
        cursor_.setBlockCharFormat(chars);
        cursor_.insertText(Q(text), chars);
    }

    void Section(const TLetterSection& section) {
        QTextBlockFormat spaced;
        spaced.setTopMargin(gap_);
        if (!section.marked) {
            Block(spaced, section.title, title_);
            for (const TLetterBlock& b : section.blocks)
                Content(b);
            return;
        }
        // The allergies framed in the mark's colour, so that they are seen.
        QTextFrameFormat frame;
        frame.setBorder(2);
        frame.setBorderBrush(kMarkColour);
        frame.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        frame.setPadding(6);
        frame.setTopMargin(gap_);
        frame.setBackground(QColor(255, 244, 240));
        frame.setWidth(kFullWidth);
        // insertFrame() leaves the cursor in the frame's first, empty block. The title goes
        // straight into that block, because Block() would start another and leave a blank line at
        // the top.
        QTextFrame* inserted = cursor_.insertFrame(frame);
        cursor_.setBlockCharFormat(marked_);
        cursor_.insertText(Q(section.title), marked_);
        for (const TLetterBlock& b : section.blocks)
            Content(b);
        // lastPosition() is still inside the frame; one further is the block that follows it,
        // where the next section starts.
        cursor_.setPosition(inserted->lastPosition() + 1);
    }

    // The space above shrinks with rank: with a gap_ of 15, a section title gets 15, a block's
    // heading 7.5 and a paragraph 5.
    void Content(const TLetterBlock& b) {
        if (!b.heading.empty()) {
            QTextBlockFormat spaced;
            spaced.setTopMargin(gap_ / 2);
            Block(spaced, b.heading, bold_);
        }
        switch (b.kind) {
        case TLetterBlock::Kind::Rows:
            Rows(b);
            break;
        case TLetterBlock::Kind::Table:
            Table(b);
            break;
        case TLetterBlock::Kind::Paragraph: {
            QTextBlockFormat spaced;
            spaced.setTopMargin(gap_ / 3);
            Block(spaced, b.text, plain_);
            break;
        }
        }
    }

    void Cell(QTextTable* table, int row, int col, const std::string& text,
              const QTextCharFormat& chars) {
        // A cursor of its own, so that filling cells does not move cursor_.
        QTextCursor cell = table->cellAt(row, col).firstCursorPosition();
        cell.setBlockCharFormat(chars);
        cell.insertText(Q(text), chars);
    }

    void Rows(const TLetterBlock& b) {
        // insertTable() gives back null for zero rows, and the lines below use the table
        // unchecked.
        if (b.rows.empty())
            return;
        QTextTableFormat format;
        format.setBorder(0);
        format.setCellPadding(2);
        format.setCellSpacing(0);
        format.setColumnWidthConstraints({QTextLength(QTextLength::PercentageLength, 26),
                                          QTextLength(QTextLength::PercentageLength, 74)});
        format.setWidth(kFullWidth);
        QTextTable* table = cursor_.insertTable(int(b.rows.size()), 2, format);
        for (std::size_t i = 0; i < b.rows.size(); ++i) {
            Cell(table, int(i), 0, b.rows[i].label, bold_);
            Cell(table, int(i), 1, b.rows[i].value, plain_);
        }
        cursor_.setPosition(table->lastPosition() + 1);
    }

    void Table(const TLetterBlock& b) {
        // The header sets the number of columns, and with none insertTable() would give back null.
        if (b.header.empty())
            return;
        QTextTableFormat format;
        format.setBorder(1);
        format.setBorderBrush(QColor(128, 128, 128));
        format.setBorderCollapse(true);
        format.setCellPadding(3);
        format.setCellSpacing(0);
        // Qt repeats the header row at the top of each page that the table runs on to.
        format.setHeaderRowCount(1);
        format.setWidth(kFullWidth);
        QTextTable* table =
            cursor_.insertTable(int(b.cells.size()) + 1, int(b.header.size()), format);
        for (std::size_t c = 0; c < b.header.size(); ++c)
            Cell(table, 0, int(c), b.header[c], bold_);
        for (std::size_t r = 0; r < b.cells.size(); ++r) {
            // A row shorter than the header leaves its last cells empty, and values past the last
            // heading are skipped: with 4 headings, a row of 6 values shows its first 4.
            for (std::size_t c = 0; c < b.cells[r].size() && c < b.header.size(); ++c)
                Cell(table, int(r) + 1, int(c), b.cells[r][c], plain_);
        }
        cursor_.setPosition(table->lastPosition() + 1);
    }

    QTextDocument& document_;
    QTextCursor cursor_;
    QTextCharFormat plain_, bold_, heading_, title_, marked_;
    qreal gap_;
};

} // namespace

void FillLetterDocument(QTextDocument& document, const std::vector<TReferralLetter>& letters,
                        const QFont& font) {
    document.clear();
    document.setDefaultFont(font);
    document.setUndoRedoEnabled(false);
    // One edit for the whole letter: a document with a layout (the window's,
    // the pages') lays a table out again after every edit inside it, which
    // made 500 observation rows take minutes.
    QTextCursor edit(&document);
    // The edit block belongs to the document, not to this cursor, so it also covers what the
    // writer inserts through its own.
    edit.beginEditBlock();
    TLetterWriter writer(document, font);
    if (letters.empty())
        writer.Nothing();
    for (std::size_t i = 0; i < letters.size(); ++i)
        writer.Letter(letters[i], i == 0);
    edit.endEditBlock();
}

QString LetterTitle(const std::vector<TReferralLetter>& letters) {
    QStringList titles;
    for (const TReferralLetter& letter : letters) {
        const QString title = Q(ReferralLetterTitle(letter));
        // A letter without a title is left out, so that no stray separator appears: "A", "" and
        // "B" give "A; B".
        if (!title.isEmpty())
            titles << title;
    }
    return titles.isEmpty() ? QStringLiteral("Referral") : titles.join(QStringLiteral("; "));
}

// Works in two passes: every letter is laid out first, to learn the total number of pages, and
// only then is anything drawn. The device's page size, margins and resolution must be set before
// the call, since all measures are taken from them.
int PaintLetterPages(QPagedPaintDevice& device, const std::vector<TReferralLetter>& letters) {
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPointSizeF(10);
    QFont small = font;
    small.setPointSizeF(8);
    QPainter painter;
    if (!painter.begin(&device))
        return 0;
    painter.setFont(small);
    // Measured for the device, not the screen: 8 points are about 33 pixels at 300 dpi but about
    // 11 at 96.
    const QFontMetricsF metrics(small, &device);
    const qreal width = device.width();
    const qreal headerHeight = metrics.height() * 2.2;
    const qreal footerHeight = metrics.height() * 2.2;
    const qreal bodyHeight = device.height() - headerHeight - footerHeight;
    if (width <= 0 || bodyHeight <= metrics.height() * 4)
        return 0;

    // Each letter from a page of its own, so that every page's header names
    // the patient of the letter on it.
    struct Part {
        std::string header;
        // Held by pointer because a QTextDocument can be neither copied nor moved, while the
        // vector moves its parts as it grows.
        std::unique_ptr<QTextDocument> document;
    };
    std::vector<Part> parts;
    auto add = [&](const std::vector<TReferralLetter>& one, std::string header) {
        auto document = std::make_unique<QTextDocument>();
        // Set before the text goes in, so that point sizes are turned into the device's pixels;
        // laid out for the screen, the text would come out far too small on a 300 dpi page.
        document->documentLayout()->setPaintDevice(&device);
        FillLetterDocument(*document, one, font);
        // The page height is the body's alone, so the layout breaks pages where the header and
        // footer bands leave off.
        document->setPageSize(QSizeF(width, bodyHeight));
        parts.push_back({std::move(header), std::move(document)});
    };
    // An empty list still gives one part, whose page says that there is no message.
    if (letters.empty())
        add({}, std::string());
    for (const TReferralLetter& letter : letters)
        add({letter}, ReferralLetterHeader(letter));
    int total = 0;
    for (const Part& part : parts)
        total += part.document->pageCount();

    int page = 0;
    for (const Part& part : parts) {
        for (int p = 0; p < part.document->pageCount(); ++p) {
            // begin() has already opened the first page. The test uses the running count, not p,
            // which starts again at 0 for each letter.
            if (page > 0)
                device.newPage();
            ++page;
            painter.setPen(Qt::black);
            painter.setFont(small);
            const QRectF head(0, 0, width, metrics.height());
            painter.drawText(head, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                             metrics.elidedText(Q(part.header), Qt::ElideRight, width));
            painter.drawLine(QPointF(0, metrics.height() * 1.4),
                             QPointF(width, metrics.height() * 1.4));
            // The shift and the clip below hold for the body only; the footer is placed in page
            // coordinates and would be clipped away without the restore().
            painter.save();
            painter.translate(0, headerHeight);
            painter.setClipRect(QRectF(0, 0, width, bodyHeight));
            // The document is one tall strip, of which each page shows a slice. With a bodyHeight
            // of 3000 and p = 2, the strip from 6000 to 9000 lands just under the header. The clip
            // was set before this shift, so it stays fixed on the page.
            painter.translate(0, -p * bodyHeight);
            QAbstractTextDocumentLayout::PaintContext context;
            // The same slice in the document's own coordinates, which lets the layout pass over
            // blocks outside it.
            context.clip = QRectF(0, p * bodyHeight, width, bodyHeight);
            // Keeps uncoloured text black on paper, even when the desktop's palette has light
            // text.
            context.palette.setColor(QPalette::Text, Qt::black);
            part.document->documentLayout()->draw(&painter, context);
            painter.restore();
            painter.setFont(small);
            const QRectF foot(0, device.height() - metrics.height(), width, metrics.height());
            painter.drawText(foot, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                             QStringLiteral("page %1 of %2").arg(page).arg(total));
        }
    }
    painter.end();
    return page;
}

QByteArray LetterPdf(const std::vector<TReferralLetter>& letters) {
    QByteArray bytes;
    {
        // The inner scope ends the writer and then the buffer before the bytes are returned.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(18, 15, 18, 15), QPageLayout::Millimeter);
        writer.setResolution(300);
        writer.setTitle(LetterTitle(letters));
        writer.setCreator(QStringLiteral("HL7 Referral Client"));
        if (PaintLetterPages(writer, letters) == 0)
            return {};
    }
    return bytes;
}

// Only the first letter's ID counts, also when there are several. An ID of which FileNamePart
// leaves nothing gets the plain name too.
QString LetterPdfFileName(const std::vector<TReferralLetter>& letters) {
    const std::string id =
        letters.empty() ? std::string() : FileNamePart(letters.front().messageId);
    return id.empty() ? QStringLiteral("referral.pdf") : Q(id + "_referral.pdf");
}
