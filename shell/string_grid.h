// SPDX-License-Identifier: Apache-2.0
// Grid of text cells with its own current cell and anchor, raising the
// select-cell notification on exactly the user's selecting actions. It signals
// every change of a cell's text and of the selection, which is all that
// shell/grid_accessibility.h needs to show it to assistive technology.
#pragma once

#include <QFrame>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "display/hl7_cell_text.h"
#include "link/text_value.h"

class QAction;
class QObject;

// Sender, ACol, ARow, CanSelect (true on entry; the cell becomes current only if
// it stays true). The grid calls it from its event handlers: whoever sets it
// keeps exceptions from leaving it.
using TSelectCellEvent = std::function<void(QObject* Sender, int ACol, int ARow, bool& CanSelect)>;

// What a cell holds, in words and within `bounds`: lines separated by line
// feeds, "" for a cell with nothing to say (the window describes its cells in
// HL7 terms). Called whenever the text is needed; it must not throw.
using TCellDescriber = std::function<std::string(int col, int row, THl7TextBounds bounds)>;

// The grid paints its own cells inside a 2-pixel sunken border. Each column
// takes its width plus the 1-pixel line after it, each row likewise. There are
// no scroll bars and no editing; it takes the focus only when clicked. It starts
// with no columns and no rows: its owner gives it its layout.
class TStringGrid : public QFrame {
    Q_OBJECT
public:
    explicit TStringGrid(QWidget* parent = nullptr);
    ~TStringGrid() override;

    int ColCount() const;
    int RowCount() const;
    // The number of widths (heights) becomes the number of columns (rows); cells
    // that still exist keep their text, the current cell and the anchor are kept
    // inside the grid. Throws std::invalid_argument for an empty list or a
    // negative size.
    void SetColWidths(const std::vector<int>& widths);
    void SetRowHeights(const std::vector<int>& heights);
    int ColWidth(int col) const; // -1 outside the grid
    int RowHeight(int row) const;

    // Cell text (UTF-8). Writes outside the grid are dropped; writing never
    // raises OnSelectCell and never moves the selection. A shared value is kept
    // as it comes, without a copy.
    void SetCell(int col, int row, std::string text);
    void SetCell(int col, int row, TextValue text);
    std::string Cell(int col, int row) const;
    // The same without a copy; valid until the cell is written or the grid goes.
    std::string_view CellView(int col, int row) const;

    int Col() const; // current cell
    int Row() const;
    int AnchorCol() const;
    int AnchorRow() const;
    // Whether the cell lies in the rectangle spanned by the current cell and the
    // anchor.
    bool IsSelected(int col, int row) const;

    TSelectCellEvent OnSelectCell;

    // Cell rectangle in widget coordinates (inside the frame), without its grid
    // lines; empty outside the grid.
    QRect CellRect(int col, int row) const;
    // The cell under a point in widget coordinates, a cell's grid lines counting
    // as part of it; false in the border or beyond the last line.
    bool CellAt(const QPoint& pos, int& col, int& row) const;

    // Whether the cell shows its whole text; a cell that cuts it shows it in its
    // tooltip too.
    bool TextFits(int col, int row) const;
    // What copying puts on the clipboard: the whole value of a single selected
    // cell; for a range, its rows joined by line feeds and the cells of a row
    // by tabs, a value holding a tab, a line break or a quote in quotes (its
    // quotes doubled), so that a spreadsheet pastes the same rectangle.
    std::string SelectionText() const;
    // Puts SelectionText() on the clipboard; the selection stays as it is.
    void CopySelection() const;

    TCellDescriber OnCellDescription;
    // A cell's tooltip text without its wrapping: its description, and its whole
    // value within the tooltip's bounds when the cell cuts it. It is the cell's
    // accessible description and what Ctrl+Shift+C copies; empty when the cell
    // has no tooltip.
    QString ToolTipText(int col, int row) const;
    // Puts the current cell's ToolTipText() on the clipboard (leaves the
    // clipboard alone when it is empty); nothing else changes.
    void CopyCurrentToolTipText() const;
    // Shows the current cell's tooltip at the cell, as resting the pointer on
    // it would (Ctrl+F1; it hides again when a key moves the current cell).
    void ShowCurrentToolTip();

signals:
    // The text of a cell changed (a write of the same text changes nothing).
    void CellTextChanged(int col, int row);
    // The anchor moved: the selected range changed, the current cell did not.
    void SelectionChanged();
    // The current cell moved, and with it the selection.
    void CurrentCellChanged();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    int CellIndex(int col, int row) const { return row * ColCount() + col; }
    bool Contains(int col, int row) const;
    int ColLeft(int col) const; // in contents coordinates
    int RowTop(int row) const;
    // Asks OnSelectCell, then makes the cell current (and the anchor too when
    // moveAnchor). Returns whether it became current.
    bool MoveCurrent(int col, int row, bool moveAnchor);
    void MoveAnchor(int col, int row);
    // Focuses the grid for a press; true with the cell when it is a left press
    // on one.
    bool PressedCell(QMouseEvent* event, int& col, int& row);
    // Keeps the current cell and the anchor inside the grid after a resize.
    void ClampSelection();
    void ShowToolTip(const QPoint& pos, const QPoint& globalPos);
    std::string Description(int col, int row, bool cut) const;

    std::vector<int> colWidths_;
    std::vector<int> rowHeights_;
    std::vector<TextValue> cells_;
    int col_ = 0;
    int row_ = 0;
    int anchorCol_ = 0;
    int anchorRow_ = 0;
    bool selecting_ = false;  // left button held after a press on a cell
    int wheelDelta_ = 0;      // wheel movement not yet used up in whole notches
    bool keyToolTip_ = false; // the tooltip on screen is the one Ctrl+F1 showed
    // The grid's own commands, which its keys trigger.
    QAction* copy_ = nullptr;
    QAction* copyToolTip_ = nullptr;
    QAction* showToolTip_ = nullptr;
};
