// SPDX-License-Identifier: Apache-2.0
#include "shell/grid_accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QObject>
#include <array>
#include <map>
#include <utility>

#include "shell/string_grid.h"

namespace {

// Presents a TStringGrid to Qt's accessibility layer as a table object and one small object per
// cell. Qt reaches the table through the factory set up by Install(); the table builds cell
// objects on demand in cellAt(), registers them with Qt and keeps their ids until it is destroyed.
// Cells hold only a position and a pointer back to the table, so text, geometry and selection are
// read from the grid at the time of each query. In the other direction, the grid's signals reach
// the table, which turns them into accessibility events. The grid's methods and signals take
// column before row, while the accessibility calls take row before column.
class GridAccessible;

class GridCellAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    GridCellAccessible(GridAccessible* table, int row, int col)
        : table_(table), row_(row), col_(col) {}

    // False once the grid has shrunk past this position or the widget is gone; the cell object
    // itself lives on in the table's map and becomes valid again if the grid grows back.
    bool isValid() const override;
    // A cell has no QObject of its own, so Qt cannot tie its lifetime to one; the table deletes it
    // instead.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {} // cells are read-only
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::Cell; }
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableCellInterface)
            return static_cast<QAccessibleTableCellInterface*>(this);
        return nullptr;
    }

    bool isSelected() const override;
    QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return col_; }
    int rowIndex() const override { return row_; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override;

private:
    TStringGrid* grid() const;

    // Not owned. The table deletes its cells in its own destructor, so the pointer holds for as
    // long as the cell exists.
    GridAccessible* table_;
    int row_;
    int col_;
};

class GridAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    // Qt keeps the interface until the grid is destroyed; the connections go
    // with whichever of the two ends first.
    explicit GridAccessible(TStringGrid* grid)
        : QAccessibleWidget(grid, QAccessible::Table),
          connections_{
              QObject::connect(grid, &TStringGrid::CellTextChanged, grid,
                               [this](int col, int row) { CellTextChanged(col, row); }),
              QObject::connect(grid, &TStringGrid::SelectionChanged, grid,
                               [this] { SelectionChanged(); }),
              QObject::connect(grid, &TStringGrid::CurrentCellChanged, grid,
                               [this] { CurrentCellChanged(); }),
          } {}
    // The lambdas capture this but are bound to the grid, which may outlive the table, so they are
    // disconnected before anything else goes. Deleting by id then removes each cell from Qt's
    // registry as well as from memory.
    ~GridAccessible() override {
        for (const QMetaObject::Connection& connection : connections_)
            QObject::disconnect(connection);
        for (const auto& entry : cells_)
            QAccessible::deleteAccessibleInterface(entry.second);
    }

    TStringGrid* grid() const { return static_cast<TStringGrid*>(widget()); }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface*>(this);
        // The base class still answers for the other interfaces a widget offers.
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.extSelectable = true;
        return s;
    }

    int childCount() const override { return rowCount() * columnCount(); }
    // Children are numbered row by row: with 9 columns, index 13 is row 13 / 9 = 1, column 13 % 9
    // = 4. A grid without columns has a child count of 0, so the range test returns before the
    // division by zero.
    QAccessibleInterface* child(int index) const override {
        const int cols = columnCount();
        if (index < 0 || index >= childCount())
            return nullptr;
        return cellAt(index / cols, index % cols);
    }
    // Inverse of child(): row 1, column 4 of 9 columns gives 1 * 9 + 4 = 13. The role and table
    // tests turn away objects that are not cells of this very table. The const_cast is there
    // because tableCellInterface() is not a const method.
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == nullptr || child->role() != QAccessible::Cell)
            return -1;
        auto* cell = const_cast<QAccessibleInterface*>(child)->tableCellInterface();
        if (cell == nullptr || cell->table() != this)
            return -1;
        return cell->rowIndex() * columnCount() + cell->columnIndex();
    }
    // The point comes in screen coordinates and is mapped into the grid's own before the lookup;
    // GridCellAccessible::rect() maps the other way.
    QAccessibleInterface* childAt(int x, int y) const override {
        int col = 0;
        int row = 0;
        if (!grid()->CellAt(grid()->mapFromGlobal(QPoint(x, y)), col, row))
            return nullptr;
        return cellAt(row, col);
    }
    QAccessibleInterface* focusChild() const override {
        if (!grid()->hasFocus())
            return nullptr;
        return cellAt(grid()->Row(), grid()->Col());
    }

    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    // Returns the same object for the same position on every call, creating it on first use. The
    // range test comes first, so no cell is ever made with a negative position and a stale entry
    // left by a larger grid is not handed out.
    QAccessibleInterface* cellAt(int row, int column) const override {
        if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
            return nullptr;
        const auto key = std::make_pair(row, column);
        auto found = cells_.find(key);
        if (found == cells_.end()) {
            auto* cell = new GridCellAccessible(const_cast<GridAccessible*>(this), row, column);
            // Registering hands the object to Qt and yields the id, which is what the map stores;
            // the pointer is looked up from it below.
            found = cells_.emplace(key, QAccessible::registerAccessibleInterface(cell)).first;
        }
        return QAccessible::accessibleInterface(found->second);
    }
    int selectedCellCount() const override { return selectedCellList().size(); }
    QList<QAccessibleInterface*> selectedCells() const override { return selectedCellList(); }
    QString columnDescription(int) const override { return {}; }
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return selectedColumns().size(); }
    int selectedRowCount() const override { return selectedRows().size(); }
    int columnCount() const override { return grid()->ColCount(); }
    int rowCount() const override { return grid()->RowCount(); }
    QList<int> selectedColumns() const override {
        QList<int> columns;
        for (int c = 0; c < columnCount(); ++c)
            if (isColumnSelected(c))
                columns.append(c);
        return columns;
    }
    QList<int> selectedRows() const override {
        QList<int> rows;
        for (int r = 0; r < rowCount(); ++r)
            if (isRowSelected(r))
                rows.append(r);
        return rows;
    }
    // A column counts as selected only if every one of its rows is. The range test at the end is
    // still needed when there are no rows, since the loop then rejects nothing.
    bool isColumnSelected(int column) const override {
        for (int r = 0; r < rowCount(); ++r)
            if (!grid()->IsSelected(column, r))
                return false;
        return column >= 0 && column < columnCount();
    }
    bool isRowSelected(int row) const override {
        for (int c = 0; c < columnCount(); ++c)
            if (!grid()->IsSelected(c, row))
                return false;
        return row >= 0 && row < rowCount();
    }
    // The selection changes only through the user's own actions on the grid.
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent*) override {}

private:
    void CellTextChanged(int col, int row) {
        if (!QAccessible::isActive())
            return;
        // The check above keeps cell objects from being created while nobody listens. Name and
        // description are announced separately because text() answers them from different grid
        // calls, and a client may have read either.
        if (QAccessibleInterface* cell = cellAt(row, col)) {
            QAccessibleEvent name(cell, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&name);
            QAccessibleEvent description(cell, QAccessible::DescriptionChanged);
            QAccessible::updateAccessibility(&description);
        }
    }

    void SelectionChanged() {
        if (!QAccessible::isActive())
            return;
        // Sent once for the whole grid rather than per cell; a client then asks for the selected
        // cells itself.
        QAccessibleEvent event(grid(), QAccessible::SelectionWithin);
        QAccessible::updateAccessibility(&event);
    }

    // The selection moved with the current cell; a focused grid also reports
    // its new focused cell.
    void CurrentCellChanged() {
        if (!QAccessible::isActive())
            return;
        QAccessibleEvent selection(grid(), QAccessible::SelectionWithin);
        QAccessible::updateAccessibility(&selection);
        if (grid()->hasFocus())
            if (QAccessibleInterface* cell = cellAt(grid()->Row(), grid()->Col())) {
                QAccessibleEvent focus(cell, QAccessible::Focus);
                QAccessible::updateAccessibility(&focus);
            }
    }

    // Goes row by row and, through cellAt(), creates the object of any selected cell not asked for
    // before, even when only the count is wanted.
    QList<QAccessibleInterface*> selectedCellList() const {
        QList<QAccessibleInterface*> list;
        for (int r = 0; r < rowCount(); ++r)
            for (int c = 0; c < columnCount(); ++c)
                if (grid()->IsSelected(c, r))
                    list.append(cellAt(r, c));
        return list;
    }

    std::array<QMetaObject::Connection, 3> connections_;
    // Keyed by (row, column). Mutable because the const query methods fill it through cellAt().
    mutable std::map<std::pair<int, int>, QAccessible::Id> cells_;
};

TStringGrid* GridCellAccessible::grid() const {
    return table_->grid();
}

bool GridCellAccessible::isValid() const {
    // The table is tested first, since grid() has no widget to give once it is gone. Lower bounds
    // need no test: cellAt() creates no cell below 0.
    return table_->isValid() && row_ < grid()->RowCount() && col_ < grid()->ColCount();
}

QWindow* GridCellAccessible::window() const {
    return table_->window();
}

QAccessibleInterface* GridCellAccessible::parent() const {
    return table_;
}

QAccessibleInterface* GridCellAccessible::table() const {
    return table_;
}

QString GridCellAccessible::text(QAccessible::Text t) const {
    if (!isValid())
        return {};
    // The name is the whole value; the description what the tooltip says.
    if (t == QAccessible::Description)
        return grid()->ToolTipText(col_, row_);
    if (t != QAccessible::Name)
        return {};
    const std::string_view value = grid()->CellView(col_, row_);
    // The view is decoded as UTF-8 with its explicit length, as a string_view need not end in a
    // null byte.
    return QString::fromUtf8(value.data(), qsizetype(value.size()));
}

QRect GridCellAccessible::rect() const {
    if (!isValid())
        return {};
    const QRect local = grid()->CellRect(col_, row_);
    return QRect(grid()->mapToGlobal(local.topLeft()), local.size());
}

QAccessible::State GridCellAccessible::state() const {
    QAccessible::State s;
    if (!isValid()) {
        s.invalid = true;
        return s;
    }
    s.readOnly = true;
    s.selectable = true;
    s.focusable = true;
    s.selected = isSelected();
    // Focused only while the grid has keyboard focus and this is its current cell, which matches
    // what focusChild() returns.
    s.focused = grid()->hasFocus() && grid()->Col() == col_ && grid()->Row() == row_;
    return s;
}

bool GridCellAccessible::isSelected() const {
    return isValid() && grid()->IsSelected(col_, row_);
}

// Qt calls this for objects of other classes too; the null result lets it go on to its other
// factories.
QAccessibleInterface* GridAccessibleFactory(const QString&, QObject* object) {
    if (auto* grid = qobject_cast<TStringGrid*>(object))
        return new GridAccessible(grid);
    return nullptr;
}

} // namespace

namespace GridAccessibility {

void Install() {
    // A function-local static is initialised once, so repeated calls register the factory a single
    // time.
    static const bool installed = [] {
        QAccessible::installFactory(&GridAccessibleFactory);
        return true;
    }();
    (void)installed;
}

} // namespace GridAccessibility
