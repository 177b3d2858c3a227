// SPDX-License-Identifier: Apache-2.0
#include "shell/cell_tooltip.h"

#include <QCursor>
#include <QFont>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QRect>
#include <QScreen>
#include <QStringList>
#include <QStyle>
#include <QTextLayout>
#include <QTextOption>
#include <QToolTip>
#include <QWidget>
#include <algorithm>
#include <cstddef>

#include "link/line_breaks.h"
#include "link/utf8.h"

namespace {

// What the cut mark tells the user to press; IsCopyKey takes it.
constexpr char16_t kCopyHint[] = u"Ctrl+C copies the whole value";

// A value's text as the tooltip lays it out: tabs as spaces, and the Unicode
// line and paragraph separators as the line breaks they are, so that each
// counts against the tooltip's lines (rich text would break there unseen by
// the count, and a value of them could grow the tooltip past the screen).
QString ShownText(QString text) {
    text.replace(u'\t', u' ');
    text.replace(QChar::LineSeparator, u'\n');
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

// Wraps one line of the value into lines of at most `width` pixels and appends
// them, up to `maxLines` in all. Returns how many characters of `line` made it.
qsizetype WrapInto(const QString& line, const QFont& font, int width, QStringList& lines,
                   int maxLines) {
    if (line.isEmpty()) {
        lines << QString();
        return 0;
    }
    QTextLayout layout(line, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qsizetype shown = 0;
    while (lines.size() < maxLines) {
        QTextLine row = layout.createLine();
        if (!row.isValid())
            break;
        row.setLineWidth(width);
        QString text = line.mid(row.textStart(), row.textLength());
        shown = row.textStart() + row.textLength();
        while (!text.isEmpty() && text.back() == u' ')
            text.chop(1);
        lines << text;
    }
    layout.endLayout();
    return shown;
}

} // namespace

bool IsCopyKey(const QKeyEvent* event) {
    return event->matches(QKeySequence::Copy) || IsCommandKey(TCommand::CopyCells, event);
}

bool CellTextFits(std::string_view value, std::string_view painted, const QFontMetrics& metrics,
                  const QSize& room) {
    if (painted.size() < value.size())
        return false;
    // Measured as it is painted: one line.
    const QSize needed = metrics.size(Qt::TextSingleLine,
                                      QString::fromUtf8(painted.data(), qsizetype(painted.size())));
    return needed.width() <= room.width() && needed.height() <= room.height();
}

int CellToolTipWidth(int screenWidth) {
    return std::clamp(screenWidth - 2 * kToolTipScreenMargin, kToolTipMinWidth, kToolTipMaxWidth);
}

namespace {

// Appends the lines of `value` as shown, up to `maxChars` of its characters and
// until `lines` holds `maxLines`; a value cut short ends with the cut mark,
// which may be the line past `maxLines`. Wrapped at `width` pixels in `font`;
// not wrapped when `width` is 0 or less.
void AppendValueLines(QStringList& lines, std::string_view value, const QFont& font, int width,
                      int maxChars, int maxLines) {
    const std::size_t total = Utf8CharacterCount(value);
    const std::string_view head =
        Utf8FirstCharacters(value, static_cast<std::size_t>(std::max(maxChars, 0)));
    const QString text =
        ShownText(QString::fromUtf8(head.data(), static_cast<qsizetype>(head.size())));

    // Line by line: LF, CR LF and a lone CR each end one.
    bool cut = Utf8CharacterCount(head) < total;
    qsizetype consumed = 0;
    for (qsizetype pos = 0;;) {
        if (lines.size() >= maxLines) {
            cut = true;
            break;
        }
        qsizetype end = pos;
        while (end < text.size() && !LineBreakAt(text, std::size_t(end)))
            ++end;
        const QString line = text.mid(pos, end - pos);
        qsizetype shown = line.size();
        if (width > 0)
            shown = WrapInto(line, font, width, lines, maxLines);
        else
            lines << line;
        if (shown < line.size()) {
            consumed = pos + shown;
            cut = true;
            break;
        }
        consumed = end;
        if (end == text.size())
            break;
        pos = end + qsizetype(LineBreakAt(text, std::size_t(end)));
        consumed = pos;
    }
    if (cut) {
        // Characters as the value counts them: a surrogate pair is one.
        const qsizetype shownChars = text.left(consumed).toUcs4().size();
        lines << QStringLiteral("\u2026 (%1 of %2 characters shown; %3)")
                     .arg(shownChars)
                     .arg(total)
                     .arg(QStringView(kCopyHint));
    }
}

} // namespace

QString CellToolTipText(std::string_view value, const QFont& font, int width) {
    QStringList lines;
    AppendValueLines(lines, value, font, width, kToolTipMaxChars, kToolTipMaxLines);
    return lines.join(u'\n');
}

THl7TextBounds CellDescriptionBounds(bool valueFollows) {
    // A cut value shown below takes the other half.
    return valueFollows ? THl7TextBounds{kToolTipMaxLines / 2, kToolTipMaxChars / 2, true}
                        : THl7TextBounds{kToolTipMaxLines, kToolTipMaxChars, false};
}

QString CellToolTipText(std::string_view description, std::string_view value, bool cut,
                        const QFont& font, int width) {
    if (description.empty())
        return cut ? CellToolTipText(value, font, width) : QString();
    const THl7TextBounds bounds = CellDescriptionBounds(cut);
    const int maxLines = static_cast<int>(bounds.maxLines);
    QStringList lines;
    int chars = 0;
    // The description's own lines, wrapped like the value's; one that does not
    // fit is marked where it stops.
    const QString all = ShownText(
        QString::fromUtf8(description.data(), static_cast<qsizetype>(description.size())));
    qsizetype pos = 0;
    while (pos <= all.size()) {
        if (lines.size() >= maxLines) {
            lines.back() += u'\u2026';
            break;
        }
        qsizetype end = all.indexOf(u'\n', pos);
        if (end < 0)
            end = all.size();
        const QString text = all.mid(pos, end - pos);
        chars += static_cast<int>(text.size());
        if (width > 0) {
            if (WrapInto(text, font, width, lines, maxLines) < text.size()) {
                lines.back() += u'\u2026';
                break;
            }
        } else {
            lines << text;
        }
        pos = end + 1;
    }
    if (cut)
        AppendValueLines(lines, value, font, width,
                         kToolTipMaxChars - std::min(chars, kToolTipMaxChars), kToolTipMaxLines);
    return lines.join(u'\n');
}

QString CellToolTipMarkup(const QString& text) {
    // A paragraph of its own for each line, left to right: a direction
    // override or embedding in a value (U+202E, ...) ends with its paragraph,
    // so it can turn no other line around, neither another field's nor the
    // keys line.
    QString markup;
    for (const QString& line : text.split(u'\n')) {
        markup += QStringLiteral(
                      "<p dir=\"ltr\" style=\"white-space:pre; margin-top:0; margin-bottom:0\">") +
                  line.toHtmlEscaped() + QStringLiteral("</p>");
    }
    return markup;
}

bool IsCopyDescriptionKey(const QKeyEvent* event) {
    return IsCommandKey(TCommand::CopyCellDescription, event);
}

bool IsShowToolTipKey(const QKeyEvent* event) {
    return IsCommandKey(TCommand::ShowCellToolTip, event);
}

namespace {

// The tooltip's markup for a cell, keys line included; empty when there is
// nothing to show.
QString CellToolTipMarkupFor(const QWidget* owner, std::string_view description,
                             std::string_view value, bool cut) {
    const QScreen* screen = owner->screen();
    const int width = screen != nullptr ? CellToolTipWidth(screen->availableGeometry().width())
                                        : kToolTipMaxWidth;
    QString text = CellToolTipText(description, value, cut, QToolTip::font(), width);
    if (text.isEmpty())
        return {};
    text += u'\n' + ToolTipKeysLine();
    return CellToolTipMarkup(text);
}

// The size QToolTip gives a label of `markup`: its font, its margin, no wrap.
QSize ToolTipSize(const QString& markup) {
    QLabel probe;
    probe.setFont(QToolTip::font());
    probe.ensurePolished();
    probe.setMargin(1 +
                    probe.style()->pixelMetric(QStyle::PM_ToolTipLabelFrameWidth, nullptr, &probe));
    probe.setIndent(1);
    probe.setWordWrap(true);
    probe.setText(markup);
    return probe.sizeHint() + QSize(1, 1);
}

// QToolTip puts a tooltip below and right of the point it is given, by the
// height of the pointer: at most this much.
constexpr int kPointerOffset = 32;

} // namespace

void ShowCellToolTip(QWidget* owner, const QRect& cell, std::string_view description,
                     std::string_view value, bool cut, const QPoint& globalPos) {
    const QString markup = CellToolTipMarkupFor(owner, description, value, cut);
    if (markup.isEmpty()) {
        QToolTip::hideText();
        return;
    }
    QToolTip::showText(globalPos, markup, owner, cell);
}

void ShowCellToolTipAtCell(QWidget* owner, const QRect& cell, std::string_view description,
                           std::string_view value, bool cut) {
    const QString markup = CellToolTipMarkupFor(owner, description, value, cut);
    if (markup.isEmpty()) {
        QToolTip::hideText();
        return;
    }
    // A tooltip hides as soon as the pointer leaves a widget, as it does when
    // the tooltip comes up under it: where the pointer is in its way below the
    // cell's top, it goes above the cell instead.
    const QRect onScreen(owner->mapToGlobal(cell.topLeft()), cell.size());
    const QSize size = ToolTipSize(markup);
    QPoint anchor = onScreen.topLeft();
    const QRect below(anchor, size + QSize(kPointerOffset, kPointerOffset));
    if (below.contains(QCursor::pos()))
        anchor.ry() -= size.height() + kPointerOffset;
    QToolTip::showText(anchor, markup, owner, cell);
}
