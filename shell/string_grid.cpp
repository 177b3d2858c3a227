// SPDX-License-Identifier: Apache-2.0
#include "shell/string_grid.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "link/utf8.h"
#include "shell/cell_tooltip.h"
#include "shell/guarded.h"
#include "shell/window_actions.h"

namespace {

const QColor kGridLineColour(192, 192, 192);
constexpr int kTextInset = 2;
constexpr int kBorderWidth = 2;
// Qt reports wheel angle in eighths of a degree and a usual wheel step is 15 degrees, so one step
// is 15 * 8 = 120. Finer devices send smaller amounts, which wheelEvent adds up.
constexpr int kWheelNotch = 120;
// A cell shows a few dozen characters at most; laying out a whole 50 MB value
// would take gigabytes, so only this much of its start is painted.
constexpr std::size_t kPaintedPrefix = 4096;

// The start of a cell's value, cut on a UTF-8 character boundary.
std::string_view PaintedPart(std::string_view value) {
    // TextFits measures and paintEvent draws this same prefix, so the two must keep sharing this
    // function.
    return Utf8Prefix(value, kPaintedPrefix);
}

// One cell of a copied range, quoted where its own text would break the rows
// or cells apart.
void AppendField(std::string& out, std::string_view value) {
    // Text without a tab, line break or quote goes out as it is. Otherwise it is wrapped in quotes
    // and each inner quote doubled: a"b becomes "a""b".
    if (value.find_first_of("\t\n\r\"") == std::string_view::npos) {
        out += value;
        return;
    }
    out += '"';
    for (char c : value) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

// Runs before the setters change anything, so a rejected list leaves the old layout in place. Zero
// is accepted: such a column or row paints no cell but still takes its one-pixel line.
void CheckSizes(const std::vector<int>& sizes, const char* what) {
    if (sizes.empty())
        throw std::invalid_argument(std::string("TStringGrid: no ") + what);
    if (std::any_of(sizes.begin(), sizes.end(), [](int s) { return s < 0; }))
        throw std::invalid_argument(std::string("TStringGrid: negative ") + what);
}

} // namespace

TStringGrid::TStringGrid(QWidget* parent) : QFrame(parent) {
    // The Windows client edge: two pixels, sunken.
    setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    setLineWidth(kBorderWidth);
    setFocusPolicy(Qt::ClickFocus);
    setAccessibleName(QStringLiteral("StringGrid1"));
    // Every pixel of the cell area is painted here.
    setAttribute(Qt::WA_OpaquePaintEvent);
    copy_ = AddControlAction(*this, TCommand::CopyCells, [this] { CopySelection(); });
    copyToolTip_ = AddControlAction(*this, TCommand::CopyCellDescription,
                                    [this] { CopyCurrentToolTipText(); });
    showToolTip_ = AddControlAction(*this, TCommand::ShowCellToolTip, [this] {
        ShowCurrentToolTip();
        keyToolTip_ = QToolTip::isVisible();
    });
}

TStringGrid::~TStringGrid() = default;

int TStringGrid::ColCount() const {
    // The size lists are the only record of the grid's dimensions. They and cells_ must change
    // together.
    return static_cast<int>(colWidths_.size());
}
int TStringGrid::RowCount() const {
    return static_cast<int>(rowHeights_.size());
}

void TStringGrid::SetColWidths(const std::vector<int>& widths) {
    CheckSizes(widths, "column widths");
    const int oldCols = ColCount();
    const int newCols = static_cast<int>(widths.size());
    // Cells are stored row by row, so a new column count moves nearly every index. With two
    // columns, column 1 of row 2 belongs at 2 * 2 + 1 = 5. The texts are moved while colWidths_
    // still describes the old layout; columns beyond the new count lose theirs, and added ones
    // start out empty.
    if (newCols != oldCols) {
        std::vector<TextValue> cells(static_cast<std::size_t>(newCols) * RowCount());
        for (int r = 0; r < RowCount(); ++r)
            for (int c = 0; c < std::min(oldCols, newCols); ++c)
                cells[static_cast<std::size_t>(r) * newCols + c] =
                    std::move(cells_[CellIndex(c, r)]);
        cells_ = std::move(cells);
    }
    colWidths_ = widths;
    ClampSelection();
    update();
}

void TStringGrid::SetRowHeights(const std::vector<int>& heights) {
    CheckSizes(heights, "row heights");
    rowHeights_ = heights;
    // Rows lie one after another, so a change in their number only adds or drops cells at the end
    // and the remaining ones keep their index.
    cells_.resize(static_cast<std::size_t>(ColCount()) * RowCount());
    ClampSelection();
    update();
}

int TStringGrid::ColWidth(int col) const {
    // -1 means there is no such column, which keeps it apart from a column of width 0.
    return col >= 0 && col < ColCount() ? colWidths_[col] : -1;
}

int TStringGrid::RowHeight(int row) const {
    return row >= 0 && row < RowCount() ? rowHeights_[row] : -1;
}

bool TStringGrid::Contains(int col, int row) const {
    return col >= 0 && col < ColCount() && row >= 0 && row < RowCount();
}

void TStringGrid::SetCell(int col, int row, std::string text) {
    SetCell(col, row, TextValue(std::move(text)));
}

void TStringGrid::SetCell(int col, int row, TextValue text) {
    if (!Contains(col, row))
        return;
    TextValue& cell = cells_[CellIndex(col, row)];
    // Setting the text a cell already has causes neither a repaint nor a CellTextChanged signal,
    // so a listener that writes the same value back does not loop.
    if (cell.View() == text.View())
        return;
    cell = std::move(text);
    update(CellRect(col, row));
    emit CellTextChanged(col, row);
}

std::string TStringGrid::Cell(int col, int row) const {
    return std::string(CellView(col, row));
}

std::string_view TStringGrid::CellView(int col, int row) const {
    // This is a view, not a copy: use it before the cell is set again or the layout changes.
    // Outside the grid it is empty, just like the view of an empty cell.
    return Contains(col, row) ? cells_[CellIndex(col, row)].View() : std::string_view();
}

int TStringGrid::Col() const {
    return col_;
}
int TStringGrid::Row() const {
    return row_;
}
int TStringGrid::AnchorCol() const {
    return anchorCol_;
}
int TStringGrid::AnchorRow() const {
    return anchorRow_;
}

bool TStringGrid::IsSelected(int col, int row) const {
    // The selection is the rectangle between the anchor and the current cell, whichever comes
    // first. Anchor (3, 1) and current cell (1, 2) select columns 1 to 3 of rows 1 and 2.
    return Contains(col, row) && col >= std::min(col_, anchorCol_) &&
           col <= std::max(col_, anchorCol_) && row >= std::min(row_, anchorRow_) &&
           row <= std::max(row_, anchorRow_);
}

// Each column takes its width plus one pixel for the line after it. Widths 50 and 30 give
// ColLeft(1) = 51 and ColLeft(2) = 82. `col` may equal ColCount(), which yields the full width
// that paintEvent uses, but must not exceed it.
int TStringGrid::ColLeft(int col) const {
    int x = 0;
    for (int c = 0; c < col; ++c)
        x += colWidths_[c] + 1;
    return x;
}

int TStringGrid::RowTop(int row) const {
    int y = 0;
    for (int r = 0; r < row; ++r)
        y += rowHeights_[r] + 1;
    return y;
}

QRect TStringGrid::CellRect(int col, int row) const {
    if (!Contains(col, row))
        return {};
    const QPoint origin = contentsRect().topLeft();
    // The rectangle leaves out the grid lines to the right and below, so filling it does not paint
    // over them.
    return QRect(origin.x() + ColLeft(col), origin.y() + RowTop(row), colWidths_[col],
                 rowHeights_[row]);
}

bool TStringGrid::CellAt(const QPoint& pos, int& col, int& row) const {
    const QRect area = contentsRect();
    if (!area.contains(pos))
        return false;
    const int x = pos.x() - area.left();
    const int y = pos.y() - area.top();
    int c = 0;
    // The line after a column counts as part of that column: with a first width of 50, x = 50
    // still hits column 0 and x = 51 hits column 1. Rows work the same way.
    for (int left = 0; c < ColCount(); ++c) {
        left += colWidths_[c] + 1;
        if (x < left)
            break;
    }
    int r = 0;
    for (int top = 0; r < RowCount(); ++r) {
        top += rowHeights_[r] + 1;
        if (y < top)
            break;
    }
    // A point past the last column or row is no cell, and `col` and `row` are then left as the
    // caller set them.
    if (c >= ColCount() || r >= RowCount())
        return false;
    col = c;
    row = r;
    return true;
}

bool TStringGrid::TextFits(int col, int row) const {
    if (!Contains(col, row))
        return true;
    const std::string_view value = cells_[CellIndex(col, row)].View();
    // The area the text is painted in: from the inset to the cell's edges.
    return CellTextFits(value, PaintedPart(value), fontMetrics(),
                        CellRect(col, row).adjusted(kTextInset, kTextInset, 0, 0).size());
}

std::string TStringGrid::SelectionText() const {
    if (!Contains(col_, row_))
        return {};
    const int left = std::min(col_, anchorCol_);
    const int right = std::max(col_, anchorCol_);
    const int top = std::min(row_, anchorRow_);
    const int bottom = std::max(row_, anchorRow_);
    // A single cell is copied raw, without the quoting that AppendField adds in a range, so
    // pasting it gives exactly its text.
    if (left == right && top == bottom)
        return std::string(cells_[CellIndex(left, top)].View());
    // Adds up the texts plus one separator each to avoid repeated reallocation with large values.
    // Quoting can make the result longer; the string then grows by itself.
    std::size_t size = 0;
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c)
            size += cells_[CellIndex(c, r)].size() + 1;
    std::string text;
    text.reserve(size);
    for (int r = top; r <= bottom; ++r) {
        if (r > top)
            text += '\n';
        for (int c = left; c <= right; ++c) {
            if (c > left)
                text += '\t';
            AppendField(text, cells_[CellIndex(c, r)].View());
        }
    }
    return text;
}

void TStringGrid::CopySelection() const {
    const std::string text = SelectionText();
    QGuiApplication::clipboard()->setText(
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

std::string TStringGrid::Description(int col, int row, bool cut) const {
    if (!OnCellDescription || !Contains(col, row))
        return {};
    // Screen readers ask from inside Qt, where nothing may be thrown: a cell
    // whose description cannot be made has none.
    try {
        return OnCellDescription(col, row, CellDescriptionBounds(cut));
    } catch (...) {
        return {};
    }
}

void TStringGrid::ShowToolTip(const QPoint& pos, const QPoint& globalPos) {
    int col = 0;
    int row = 0;
    if (!CellAt(pos, col, row)) {
        QToolTip::hideText();
        return;
    }
    const bool cut = !TextFits(col, row);
    ShowCellToolTip(this, CellRect(col, row), Description(col, row, cut),
                    cells_[CellIndex(col, row)].View(), cut, globalPos);
}

QString TStringGrid::ToolTipText(int col, int row) const {
    if (!Contains(col, row))
        return {};
    const bool cut = !TextFits(col, row);
    return CellToolTipText(Description(col, row, cut), cells_[CellIndex(col, row)].View(), cut,
                           font(), 0);
}

void TStringGrid::ShowCurrentToolTip() {
    if (!Contains(col_, row_))
        return;
    const bool cut = !TextFits(col_, row_);
    ShowCellToolTipAtCell(this, CellRect(col_, row_), Description(col_, row_, cut),
                          cells_[CellIndex(col_, row_)].View(), cut);
}

void TStringGrid::CopyCurrentToolTipText() const {
    const QString text = ToolTipText(col_, row_);
    // With nothing to say, the clipboard keeps its content, unlike CopySelection, which also
    // copies an empty cell.
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

bool TStringGrid::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::ToolTip: {
        const auto* help = static_cast<QHelpEvent*>(event);
        // A tooltip from hovering replaces the one shown by key, so the next move of the current
        // cell must not hide it.
        keyToolTip_ = false;
        Guarded([&] { ShowToolTip(help->pos(), help->globalPos()); });
        return true;
    }
    case QEvent::ShortcutOverride:
        // Copy and the tooltip key belong to the grid while it has the focus,
        // whatever the window binds to the same keys.
        if (IsCopyKey(static_cast<QKeyEvent*>(event)) ||
            IsCopyDescriptionKey(static_cast<QKeyEvent*>(event)) ||
            IsShowToolTipKey(static_cast<QKeyEvent*>(event))) {
            // Accepting the override makes Qt deliver the key as an ordinary press to
            // keyPressEvent instead of firing a shortcut of the window.
            event->accept();
            return true;
        }
        break;
    default:
        break;
    }
    return QFrame::event(event);
}

// The path by which a plain click, the keys and the wheel change the current cell. It asks
// OnSelectCell first and changes nothing if refused. With `moveAnchor` the selection collapses to
// the new cell; without it the range stretches from the old anchor. Both the handler and the
// signal's listeners may delete the grid, so callers must check before touching members
// afterwards.
bool TStringGrid::MoveCurrent(int col, int row, bool moveAnchor) {
    bool canSelect = true;
    if (OnSelectCell) {
        // The handler may replace itself or delete the window: call a copy and
        // look at the grid afterwards only if it still exists.
        const TSelectCellEvent handler = OnSelectCell;
        const QPointer<TStringGrid> self(this);
        handler(this, col, row, canSelect);
        if (!self)
            return false;
    }
    // The range is checked after the handler has run, since the handler may have changed the
    // number of columns or rows.
    if (!canSelect || !Contains(col, row))
        return false;
    col_ = col;
    row_ = row;
    if (moveAnchor) {
        anchorCol_ = col;
        anchorRow_ = row;
    }
    update();
    emit CurrentCellChanged();
    return true;
}

// Stretches the range from its other end: the current cell stays put, so OnSelectCell is not asked
// and CurrentCellChanged is not sent. The mouse extends a range this way, while Shift with the
// arrow keys moves the current cell and leaves the anchor.
void TStringGrid::MoveAnchor(int col, int row) {
    if (col == anchorCol_ && row == anchorRow_)
        return;
    anchorCol_ = col;
    anchorRow_ = row;
    update();
    emit SelectionChanged();
}

void TStringGrid::ClampSelection() {
    // Row and column 0 stay current while the grid has none yet.
    col_ = std::clamp(col_, 0, std::max(ColCount() - 1, 0));
    // The inner max keeps the upper bound at 0 for an empty grid; std::clamp is undefined when the
    // upper bound is below the lower one. With three rows left, a current row of 6 becomes 2. No
    // handler is asked and no signal sent.
    row_ = std::clamp(row_, 0, std::max(RowCount() - 1, 0));
    anchorCol_ = std::clamp(anchorCol_, 0, std::max(ColCount() - 1, 0));
    anchorRow_ = std::clamp(anchorRow_, 0, std::max(RowCount() - 1, 0));
}

void TStringGrid::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event); // the sunken border

    const QRect area = contentsRect();
    QPainter painter(this);
    painter.setClipRect(area & event->rect());

    const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    const QColor base = palette().color(group, QPalette::Base);
    const QColor text = palette().color(group, QPalette::Text);
    const QColor highlight = palette().color(group, QPalette::Highlight);
    const QColor highlightText = palette().color(group, QPalette::HighlightedText);

    // The widget is marked as painting opaquely, so Qt does not clear the background; without this
    // fill old pixels would remain beside the cells.
    painter.fillRect(area, base);

    // One line after every column and every row, across the grid's extent.
    const int gridWidth = ColLeft(ColCount());
    const int gridHeight = RowTop(RowCount());
    for (int c = 0; c < ColCount(); ++c)
        painter.fillRect(area.left() + ColLeft(c) + colWidths_[c], area.top(), 1, gridHeight,
                         kGridLineColour);
    for (int r = 0; r < RowCount(); ++r)
        painter.fillRect(area.left(), area.top() + RowTop(r) + rowHeights_[r], gridWidth, 1,
                         kGridLineColour);

    painter.setFont(font());
    const bool focused = hasFocus();
    for (int r = 0; r < RowCount(); ++r) {
        for (int c = 0; c < ColCount(); ++c) {
            const QRect cell = CellRect(c, r);
            if (cell.isEmpty() || !cell.intersects(event->rect()))
                continue;
            const bool current = c == col_ && r == row_;
            // With the focus, the current cell keeps the normal colours and gets the dotted frame
            // below; without it, the cell is highlighted like the rest of the range.
            const bool highlighted = IsSelected(c, r) && !(current && focused);
            if (highlighted)
                painter.fillRect(cell, highlight);

            const std::string_view value = cells_[CellIndex(c, r)].View();
            if (!value.empty()) {
                // The clip to this cell must be undone before the next one, or the intersections
                // would soon leave nothing to paint.
                painter.save();
                painter.setClipRect(cell, Qt::IntersectClip);
                painter.setPen(highlighted ? highlightText : text);
                painter.drawText(cell.adjusted(kTextInset, kTextInset, 0, 0),
                                 Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                                 QString::fromUtf8(PaintedPart(value)));
                painter.restore();
            }

            if (current && focused) {
                // A dotted rectangle on the cell's outermost pixels, every other
                // pixel set.
                painter.setPen(text);
                for (int x = cell.left(); x <= cell.right(); x += 2) {
                    painter.drawPoint(x, cell.top());
                    painter.drawPoint(x, cell.bottom());
                }
                for (int y = cell.top(); y <= cell.bottom(); y += 2) {
                    painter.drawPoint(cell.left(), y);
                    painter.drawPoint(cell.right(), y);
                }
            }
        }
    }
}

bool TStringGrid::PressedCell(QMouseEvent* event, int& col, int& row) {
    // Focus first: the select-cell handler runs with the grid focused.
    if (!hasFocus())
        setFocus(Qt::MouseFocusReason);
    // Any button takes the focus and is accepted, even beside the cells; only a left press on a
    // cell returns true and fills in `col` and `row`.
    event->accept();
    return event->button() == Qt::LeftButton && CellAt(event->position().toPoint(), col, row);
}

void TStringGrid::mousePressEvent(QMouseEvent* event) {
    int col = 0;
    int row = 0;
    if (!PressedCell(event, col, row))
        return;
    if (event->modifiers() & Qt::ShiftModifier) {
        MoveAnchor(col, row);
        selecting_ = true;
    } else {
        // The handler called inside MoveCurrent may delete the grid, so selecting_ is written only
        // if it still exists. A refused move starts no drag.
        const QPointer<TStringGrid> self(this);
        const bool moved = MoveCurrent(col, row, true);
        if (self)
            selecting_ = moved;
    }
}

void TStringGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double click selects nothing; it may start a drag
    // that extends the range from the current cell.
    int col = 0;
    int row = 0;
    if (!PressedCell(event, col, row))
        return;
    MoveAnchor(col, row);
    selecting_ = true;
}

void TStringGrid::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (!selecting_ || !(event->buttons() & Qt::LeftButton))
        return;
    int col = 0;
    int row = 0;
    // While the pointer is outside the cells, the range stays at the last cell it reached.
    if (CellAt(event->position().toPoint(), col, row))
        MoveAnchor(col, row);
}

void TStringGrid::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::LeftButton)
        selecting_ = false;
}

void TStringGrid::keyPressEvent(QKeyEvent* event) {
    // Keys on the number pad carry an extra modifier; dropping it makes them act like the main
    // ones.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (mods & (Qt::AltModifier | Qt::MetaModifier)) {
        QFrame::keyPressEvent(event);
        return;
    }
    if (IsCopyDescriptionKey(event)) {
        event->accept();
        // Going through the action gives the key and the action one shared behaviour, including
        // doing nothing while the action is disabled.
        copyToolTip_->trigger();
        return;
    }
    if (IsShowToolTipKey(event)) {
        event->accept();
        showToolTip_->trigger();
        return;
    }
    if (IsCopyKey(event)) {
        event->accept();
        copy_->trigger();
        return;
    }
    const bool ctrl = mods & Qt::ControlModifier;
    const int lastCol = ColCount() - 1;
    const int lastRow = RowCount() - 1;

    // A page is the number of rows that show in full; there is no scrolling, so
    // the top row is always row 0.
    int page = 0;
    // Rows 20 high in a 100-pixel area end at 20, 41, 62, 83 and 104, so four fit and a page is 4.
    // The minimum of 1 below keeps the page keys moving when not even the first row fits.
    while (page < RowCount() && RowTop(page) + rowHeights_[page] <= contentsRect().height())
        ++page;
    page = std::max(page, 1);

    int col = col_;
    int row = row_;
    switch (event->key()) {
    case Qt::Key_Up:
        row = ctrl ? 0 : row - 1;
        break;
    case Qt::Key_Down:
        row = ctrl ? lastRow : row + 1;
        break;
    case Qt::Key_Left:
        col = ctrl ? 0 : col - 1;
        break;
    case Qt::Key_Right:
        col = ctrl ? lastCol : col + 1;
        break;
    case Qt::Key_Home:
        col = 0;
        if (ctrl)
            row = 0;
        break;
    case Qt::Key_End:
        col = lastCol;
        if (ctrl)
            row = lastRow;
        break;
    case Qt::Key_PageUp:
        if (ctrl)
            col = 0;
        else
            row -= page;
        break;
    case Qt::Key_PageDown:
        if (ctrl)
            col = lastCol;
        else
            row += page;
        break;
    default:
        QFrame::keyPressEvent(event);
        return;
    }
    event->accept();
    // Without cells, lastCol or lastRow is -1 and the clamps below would have no valid range. The
    // key still counts as handled.
    if (!Contains(0, 0))
        return; // no layout yet: nowhere to move
    col = std::clamp(col, 0, lastCol);
    row = std::clamp(row, 0, lastRow);
    // At an edge the clamp brings the target back to the current cell; stopping here spares the
    // handler a question about a move that is none.
    if (col == col_ && row == row_)
        return;
    // The tooltip Ctrl+F1 showed belongs to the cell the focus leaves.
    if (keyToolTip_) {
        keyToolTip_ = false;
        QToolTip::hideText();
    }
    MoveCurrent(col, row, !(mods & Qt::ShiftModifier));
}

void TStringGrid::wheelEvent(QWheelEvent* event) {
    // Accepted even without the focus, so that the wheel does not go on to scroll a parent.
    event->accept();
    if (!hasFocus()) {
        wheelDelta_ = 0;
        return;
    }
    wheelDelta_ += event->angleDelta().y();
    const QPointer<TStringGrid> self(this);
    // Each full notch moves one row and the rest is kept: a sum of -300 moves two rows down and
    // leaves -60 for the next event. Notches past the first or last row, or refused by the
    // handler, are used up too. The grid is checked on every round because a move may delete it.
    while (self && std::abs(wheelDelta_) >= kWheelNotch) {
        const bool down = wheelDelta_ < 0;
        wheelDelta_ += down ? kWheelNotch : -kWheelNotch;
        const int target = row_ + (down ? 1 : -1);
        if (target >= 0 && target < RowCount())
            MoveCurrent(col_, target, true);
    }
}

void TStringGrid::focusInEvent(QFocusEvent* event) {
    QFrame::focusInEvent(event);
    // The current cell looks different with and without the focus, so gaining or losing it needs a
    // repaint.
    update();
}

void TStringGrid::focusOutEvent(QFocusEvent* event) {
    QFrame::focusOutEvent(event);
    // A drag, a tooltip shown by key and a partly turned wheel notch all end with the focus, so
    // none of them carries over when it returns.
    selecting_ = false;
    keyToolTip_ = false;
    wheelDelta_ = 0;
    update();
}
