// Grid of text cells with its own current cell and anchor, raising the
// select-cell notification on exactly the user's selecting actions.
#pragma once

#include <QFrame>
#include <functional>
#include <string>
#include <vector>

class QObject;

// Sender, ACol, ARow, CanSelect (true on entry; the cell becomes current only if
// it stays true).
using TSelectCellEvent = std::function<void(QObject* Sender, int ACol, int ARow, bool& CanSelect)>;

class TStringGrid : public QFrame {
    Q_OBJECT
public:
    explicit TStringGrid(QWidget* parent = nullptr);

    int ColCount() const;
    int RowCount() const;
    void SetColWidths(const std::vector<int>& widths);
    void SetRowHeights(const std::vector<int>& heights);
    int ColWidth(int col) const;
    int RowHeight(int row) const;

    // Cell text (UTF-8). Writes outside the grid are dropped; writing never
    // raises OnSelectCell and never moves the selection.
    void SetCell(int col, int row, const std::string& text);
    std::string Cell(int col, int row) const;

    int Col() const; // current cell
    int Row() const;
    int AnchorCol() const;
    int AnchorRow() const;

    TSelectCellEvent OnSelectCell;

    // Cell rectangle in widget coordinates (inside the frame).
    QRect CellRect(int col, int row) const;
};
