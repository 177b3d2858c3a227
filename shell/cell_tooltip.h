// SPDX-License-Identifier: Apache-2.0
// The tooltip of a cell: what it holds in HL7 terms, and its whole value when
// the cell cuts it. Plain text (the bytes come from a server and are never read
// as markup), wrapped, and cut after a bound with a mark saying so. All its rules live here: when a
// cell needs it, how wide it grows on a screen, what it shows, and the copy keys its cut mark
// names.
#pragma once

#include <QByteArray>
#include <QString>
#include <string_view>

#include "display/hl7_cell_text.h"
#include "shell/window_actions.h"

class QFont;
class QFontMetrics;
class QKeyEvent;
class QPoint;
class QRect;
class QSize;
class QWidget;

// At most this many characters of a value are shown, on at most this many
// lines: enough for an observation text, small enough to fit a 768-pixel-high
// screen. The whole value stays available through copy and screen readers.
inline constexpr int kToolTipMaxChars = 3000;
inline constexpr int kToolTipMaxLines = 40;
// The widest its lines grow: about a hundred characters.
inline constexpr int kToolTipMaxWidth = 600;
// Its distance from the screen's left and right edges, and the narrowest its
// lines get on a small screen.
inline constexpr int kToolTipScreenMargin = 40;
inline constexpr int kToolTipMinWidth = 100;

// Whether a cell shows its whole value, so that it needs no tooltip: the cell
// paints all of `value` (`painted` is the part it paints), and that part, on
// one line in `metrics`, fits `room`, the cell's area for text.
bool CellTextFits(std::string_view value, std::string_view painted, const QFontMetrics& metrics,
                  const QSize& room);

// The width its lines wrap at on a screen whose available area is
// `screenWidth` pixels wide: kToolTipMaxWidth, narrowed to keep
// kToolTipScreenMargin on each side, never below kToolTipMinWidth.
int CellToolTipWidth(int screenWidth);

// The keys that copy the selected cells' whole values: Ctrl+C, Ctrl+Insert, and
// whatever else the platform calls copy. The cut mark names the first.
bool IsCopyKey(const QKeyEvent* event);

// The last line of every cell's tooltip: the keys that show more than a cell,
// from the client's list of commands (UTF-8).
inline const QByteArray kCellToolTipKeys = ToolTipKeysLine().toUtf8();

// The value's lines as shown, each at most `width` pixels wide in `font`: the
// value's own line breaks kept (CR, LF, and U+2028 and U+2029, which
// rich text would break at too), long lines wrapped at spaces (a word longer
// than a line anywhere), tabs shown as spaces. A value past the bounds ends
// with a line "… (N of M characters shown; Ctrl+C copies the whole value)".
// `value` is UTF-8; invalid bytes show as replacement characters.
QString CellToolTipText(std::string_view value, const QFont& font, int width);

// How long a cell's description (display/hl7_cell_text.h) may be in its
// tooltip: the tooltip's bounds, or half of them when the cut value follows.
THl7TextBounds CellDescriptionBounds(bool valueFollows);

// A cell's whole tooltip: its description (lines separated by line feeds; may
// be empty), then, when the cell cuts its value (`cut`), the value as above;
// together within kToolTipMaxLines (the cut mark aside) and kToolTipMaxChars.
// Wrapped at `width` pixels in `font`, or not at all when `width` is 0 or less
// (the text a screen reader gets and Ctrl+Shift+C copies). Empty when there is
// neither a description nor a cut value.
QString CellToolTipText(std::string_view description, std::string_view value, bool cut,
                        const QFont& font, int width);

// The same text as markup for QToolTip, which would otherwise take a value
// that looks like markup as markup. Lines break only where the text breaks;
// each is a left-to-right paragraph of its own, so that direction controls in
// one line (a value's U+202E) reach no other.
QString CellToolTipMarkup(const QString& text);

// Ctrl+Shift+C: copies the current cell's tooltip text.
bool IsCopyDescriptionKey(const QKeyEvent* event);

// Ctrl+F1, the desktop's key for a focused control's tooltip: shows the current
// cell's tooltip at the cell.
bool IsShowToolTipKey(const QKeyEvent* event);

// Shows the cell's tooltip (CellToolTipText) at `globalPos` for the cell `cell`
// of `owner` (in its coordinates), in the tooltip's font and at the width for
// the owner's screen (kToolTipMaxWidth while it has none); it hides again as
// soon as the pointer leaves the cell. Hides any tooltip when there is nothing
// to show.
void ShowCellToolTip(QWidget* owner, const QRect& cell, std::string_view description,
                     std::string_view value, bool cut, const QPoint& globalPos);

// The same for the keyboard (Ctrl+F1): the tooltip at the cell, unless the
// pointer rests where it would come up, which would hide it at once; then
// just above the cell.
void ShowCellToolTipAtCell(QWidget* owner, const QRect& cell, std::string_view description,
                           std::string_view value, bool cut);
