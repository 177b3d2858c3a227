// SPDX-License-Identifier: Apache-2.0
// The tooltip that shows a cell's whole value when the cell cuts it: plain text
// (the bytes come from a server and are never read as markup), wrapped, and cut
// after a bound with a mark saying so.
#pragma once

#include <QString>
#include <string_view>

class QFont;

// At most this many characters of a value are shown, on at most this many
// lines: enough for an observation text, small enough to fit a 768-pixel-high
// screen. The whole value stays available through copy and screen readers.
inline constexpr int kToolTipMaxChars = 3000;
inline constexpr int kToolTipMaxLines = 40;
// The widest its lines grow: about a hundred characters.
inline constexpr int kToolTipMaxWidth = 600;

// The value's lines as shown, each at most `width` pixels wide in `font`: the
// value's own line breaks kept, long lines wrapped at spaces (a word longer
// than a line anywhere), tabs shown as spaces. A value past the bounds ends
// with a line "… (N of M characters shown; Ctrl+C copies the whole value)".
// `value` is UTF-8; invalid bytes show as replacement characters.
QString CellToolTipText(std::string_view value, const QFont& font, int width);

// The same text as markup for QToolTip, which would otherwise take a value
// that looks like markup as markup. Lines break only where the text breaks.
QString CellToolTipMarkup(const QString& text);
