// SPDX-License-Identifier: Apache-2.0
#include "shell/tree_accessibility.h"

#include <QAbstractItemModel>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPersistentModelIndex>
#include <QTreeView>
#include <algorithm>
#include <vector>

#include "shell/message_window.h"

namespace {

// Presents a tree view to assistive technology as a flat table in which each open row, however
// deeply nested, is one table row, and a header that is not hidden supplies the first children.
// Install() registers a factory that builds the table interface for a TMessageTree. The table
// makes cell interfaces on first request and registers them with QAccessible, caching their ids
// and the list of rows. Opening or closing a row discards just that list; a change to the model's
// rows discards the cells as well, so cell pointers obtained earlier are then dead. Cells ask the
// table back for the view and their row number.
class TreeAccessible;

// One cell, or with `header` a column's header. A cell follows its model
// index, so it keeps its identity while rows open and close around it.
class TreeCellAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    // headerColumn_ keeps its -1 here, which is how the methods below tell a cell from a header.
    TreeCellAccessible(TreeAccessible* table, const QModelIndex& index)
        : table_(table), index_(index) {}
    // index_ stays invalid for a header, so the methods test headerColumn_ before they read
    // anything through index_.
    TreeCellAccessible(TreeAccessible* table, int headerColumn)
        : table_(table), headerColumn_(headerColumn) {}

    bool isValid() const override;
    // No QObject stands behind a cell, so its lifetime hangs on the id under which CellFor() or
    // HeaderCell() registers it, until DropCells() deletes it.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {} // read-only
    QRect rect() const override;
    // TreeAccessible::indexOfChild() relies on this role to recognise a header, since
    // interface_cast() gives a header no table cell interface to ask.
    QAccessible::Role role() const override {
        return headerColumn_ >= 0 ? QAccessible::ColumnHeader : QAccessible::TreeItem;
    }
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableCellInterface && headerColumn_ < 0)
            return static_cast<QAccessibleTableCellInterface*>(this);
        return nullptr;
    }

    bool isSelected() const override;
    QList<QAccessibleInterface*> columnHeaderCells() const override;
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override;
    int rowIndex() const override;
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override;

private:
    QTreeView* view() const;

    // Not owned. The table deletes its cells in its destructor, so this pointer is good for the
    // cell's whole life.
    TreeAccessible* table_;
    QPersistentModelIndex index_;
    int headerColumn_ = -1;
};

class TreeAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    // Qt keeps the interface until the tree is destroyed; the connections go
    // with whichever of the two ends first.
    explicit TreeAccessible(QTreeView* view) : QAccessibleWidget(view, QAccessible::Tree) {
        // Opening and closing rows moves rows in the table, no index. A change
        // to the model's rows may move indexes, which key the cells: Qt's own
        // tables drop their cells then too.
        const auto forget = [this] { ForgetRows(); };
        // DropCells() forgets the rows too, so a change to the model needs no second connection to
        // ForgetRows().
        const auto drop = [this] { DropCells(); };
        connections_ << QObject::connect(view, &QTreeView::expanded, view, forget)
                     << QObject::connect(view, &QTreeView::collapsed, view, forget);
        if (QAbstractItemModel* m = view->model()) {
            connections_ << QObject::connect(m, &QAbstractItemModel::rowsInserted, view, drop)
                         << QObject::connect(m, &QAbstractItemModel::rowsRemoved, view, drop)
                         << QObject::connect(m, &QAbstractItemModel::rowsMoved, view, drop)
                         << QObject::connect(m, &QAbstractItemModel::layoutChanged, view, drop)
                         << QObject::connect(m, &QAbstractItemModel::modelReset, view, drop);
        }
    }
    ~TreeAccessible() override {
        // The lambdas hold `this` while the connections belong to the view: a tree that outlives
        // its interface would otherwise call into a destroyed object the next time a row opens.
        for (const QMetaObject::Connection& connection : std::as_const(connections_))
            QObject::disconnect(connection);
        // The cells are registered with QAccessible and would stay there with a dangling table_ if
        // they were not deleted here.
        DropCells();
    }

    QTreeView* view() const { return static_cast<QTreeView*>(widget()); }
    QAbstractItemModel* model() const { return view()->model(); }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // The tree's rows as it shows them, top to bottom: found by walking the
    // open rows once, again only after the rows or their opening changed.
    const std::vector<QModelIndex>& Rows() const {
        // With A open over A1 and A2, and B after it, the walk yields A, A1, A2, B as rows 0 to 3.
        // A model without rows gives an invalid first index and so an empty list. The list holds
        // plain model indexes, which go stale when the model's rows change; that is why the
        // signals connected in the constructor clear rowsKnown_. Don't keep the returned reference
        // across such a change.
        if (!rowsKnown_) {
            rows_.clear();
            if (model() != nullptr)
                for (QModelIndex at = model()->index(0, 0, view()->rootIndex()); at.isValid();
                     at = view()->indexBelow(at))
                    rows_.push_back(at);
            rowsKnown_ = true;
        }
        return rows_;
    }
    // The row the tree shows `index` in; -1 when it shows none.
    int RowOf(const QModelIndex& index) const {
        if (!index.isValid())
            return -1;
        // Rows() starts in column 0, so an index from another column has to be compared through
        // its sibling there.
        const QModelIndex first = index.siblingAtColumn(0);
        const std::vector<QModelIndex>& rows = Rows();
        // Most questions are about a row near the last one asked for.
        const int n = int(rows.size());
        // The remembered number is only a guess and counts only if that row still holds this
        // index. Reading a row cell by cell then costs one comparison per question instead of a
        // scan.
        if (lastRow_ >= 0 && lastRow_ < n && rows[std::size_t(lastRow_)] == first)
            return lastRow_;
        // Linear in the number of open rows. An index under a closed parent is not in the list and
        // ends at -1, which indexOfChild() and selectedRows() take to mean that the table has no
        // such row.
        for (int r = 0; r < n; ++r)
            if (rows[std::size_t(r)] == first)
                return lastRow_ = r;
        return -1;
    }
    // Asks for the header's own hidden flag, not whether it is on screen: the answer shifts the
    // child number of each cell by a whole row, so it must not change merely because the window is
    // closed.
    bool HeaderShown() const { return !view()->header()->isHidden(); }

    int childCount() const override {
        // With 3 columns, 10 rows and a header this is (10 + 1) * 3 = 33.
        return (rowCount() + (HeaderShown() ? 1 : 0)) * columnCount();
    }
    // As QTreeView numbers them in its events: the header's cells first, then
    // the cells row by row.
    QAccessibleInterface* child(int index) const override {
        const int cols = columnCount();
        // Without columns there are no children, so the division below never meets a zero.
        if (index < 0 || cols == 0 || index >= childCount())
            return nullptr;
        if (HeaderShown()) {
            if (index < cols)
                return HeaderCell(index);
            index -= cols;
        }
        // With 3 columns and a header, child 7 has become 7 - 3 = 4 by now, which is row 1, column
        // 1.
        return cellAt(index / cols, index % cols);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == nullptr)
            return -1;
        const int header = HeaderShown() ? columnCount() : 0;
        auto* iface = const_cast<QAccessibleInterface*>(child);
        if (child->role() == QAccessible::ColumnHeader) {
            // A header is found by identity: HeaderCell() returns the same object for a column
            // until DropCells(), and a header of another tree matches none of them.
            for (int c = 0; c < columnCount(); ++c)
                if (HeaderCell(c) == iface)
                    return c;
            return -1;
        }
        auto* cell = iface->tableCellInterface();
        // The table is compared first, as a row number from another tree would mean nothing here.
        // A cell whose row lies under a closed parent reports row -1 and has no child number.
        if (cell == nullptr || cell->table() != this || cell->rowIndex() < 0)
            return -1;
        // The inverse of child(): row 1, column 1 of 3 columns under a header gives 3 + 1 * 3 + 1
        // = 7.
        return header + cell->rowIndex() * columnCount() + cell->columnIndex();
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // The point arrives in screen coordinates, while indexAt() expects them relative to the
        // viewport.
        const QPoint local = view()->viewport()->mapFromGlobal(QPoint(x, y));
        const QModelIndex index = view()->indexAt(local);
        return index.isValid() ? CellFor(index) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        // The view keeps its current index when it loses the focus, so without this test a cell
        // would pass for focused while another widget has the keyboard.
        // TreeCellAccessible::state() applies the same condition.
        if (!view()->hasFocus())
            return nullptr;
        const QModelIndex current = view()->currentIndex();
        return current.isValid() ? CellFor(current) : nullptr;
    }

    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override {
        const std::vector<QModelIndex>& rows = Rows();
        if (row < 0 || std::size_t(row) >= rows.size() || column < 0 || column >= columnCount())
            return nullptr;
        return CellFor(rows[std::size_t(row)].siblingAtColumn(column));
    }
    int selectedCellCount() const override { return int(Selected().size()); }
    QList<QAccessibleInterface*> selectedCells() const override {
        QList<QAccessibleInterface*> cells;
        for (const QModelIndex& index : Selected())
            if (QAccessibleInterface* cell = CellFor(index))
                cells.append(cell);
        return cells;
    }
    QString columnDescription(int column) const override {
        return model() ? model()->headerData(column, Qt::Horizontal).toString() : QString();
    }
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return int(selectedColumns().size()); }
    int selectedRowCount() const override { return int(selectedRows().size()); }
    // Counted at the view's root and used for each row alike, which the arithmetic in child() and
    // indexOfChild() depends on.
    int columnCount() const override {
        return model() ? model()->columnCount(view()->rootIndex()) : 0;
    }
    int rowCount() const override { return int(Rows().size()); }
    // The table's rows, whatever their parents.
    QList<int> selectedRows() const override {
        QList<int> rows;
        // The selection model knows rows by their parents; RowOf() turns each into its place in
        // the table. A selected row under a closed parent has no such place and is left out.
        if (QItemSelectionModel* selection = view()->selectionModel())
            for (const QModelIndex& index : selection->selectedRows())
                if (const int row = RowOf(index); row >= 0)
                    rows.append(row);
        // The selection lists its rows by range, not by position, so they are put in top-to-bottom
        // order here.
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    QList<int> selectedColumns() const override {
        QList<int> columns;
        if (QItemSelectionModel* selection = view()->selectionModel())
            for (const QModelIndex& index : selection->selectedColumns())
                columns.append(index.column());
        return columns;
    }
    bool isColumnSelected(int column) const override {
        QItemSelectionModel* selection = view()->selectionModel();
        return selection != nullptr && selection->isColumnSelected(column, view()->rootIndex());
    }
    bool isRowSelected(int row) const override {
        const std::vector<QModelIndex>& rows = Rows();
        QItemSelectionModel* selection = view()->selectionModel();
        if (selection == nullptr || row < 0 || std::size_t(row) >= rows.size())
            return false;
        const QModelIndex at = rows[std::size_t(row)];
        // The selection model counts within a parent: if table row 2 is the second child of A, it
        // is asked about row 1 under A.
        return selection->isRowSelected(at.row(), at.parent());
    }
    // The selection is the user's, made with the keys and the mouse.
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    // QTreeView reports rows opened, closed, added and removed here.
    void modelChange(QAccessibleTableModelChangeEvent* event) override {
        // The cells can stay, since their persistent indexes follow their rows; only the numbering
        // is worked out again. A reset invalidates the indexes themselves, so then the cells go
        // too.
        ForgetRows();
        if (event->modelChangeType() == QAccessibleTableModelChangeEvent::ModelReset)
            DropCells();
    }

    QAccessibleInterface* CellFor(const QModelIndex& index) const {
        if (!index.isValid())
            return nullptr;
        const QPersistentModelIndex key(index);
        auto found = cells_.find(key);
        // An index gets its interface on first request and the same one afterwards, so a client
        // can recognise a cell by its pointer or id. Registering hands the object to QAccessible;
        // from then on only the id is kept here.
        if (found == cells_.end()) {
            auto* cell = new TreeCellAccessible(const_cast<TreeAccessible*>(this), index);
            found = cells_.insert(key, QAccessible::registerAccessibleInterface(cell));
        }
        return QAccessible::accessibleInterface(*found);
    }
    QAccessibleInterface* HeaderCell(int column) const {
        if (column < 0 || column >= columnCount())
            return nullptr;
        // An id of 0 marks a header not made yet. Asking for column 2 first grows the list to
        // three entries and leaves the first two at 0.
        if (std::size_t(column) >= headers_.size())
            headers_.resize(std::size_t(column) + 1, 0);
        QAccessible::Id& id = headers_[std::size_t(column)];
        if (id == 0)
            id = QAccessible::registerAccessibleInterface(
                new TreeCellAccessible(const_cast<TreeAccessible*>(this), column));
        return QAccessible::accessibleInterface(id);
    }

private:
    QModelIndexList Selected() const {
        QItemSelectionModel* selection = view()->selectionModel();
        return selection ? selection->selectedIndexes() : QModelIndexList();
    }
    void ForgetRows() {
        rowsKnown_ = false;
        lastRow_ = -1;
    }
    // Deletes the interfaces themselves, not just the ids, so a pointer from CellFor() or
    // HeaderCell() must not be held across a model change. The next request makes a new object
    // under a new id.
    void DropCells() {
        for (const QAccessible::Id id : std::as_const(cells_))
            QAccessible::deleteAccessibleInterface(id);
        cells_.clear();
        for (const QAccessible::Id id : headers_)
            if (id != 0)
                QAccessible::deleteAccessibleInterface(id);
        headers_.clear();
        rowsKnown_ = false;
        lastRow_ = -1;
    }

    QList<QMetaObject::Connection> connections_;
    // These caches are mutable because Qt's const queries, such as child() and rowCount(), fill
    // them on demand.
    mutable QHash<QPersistentModelIndex, QAccessible::Id> cells_;
    mutable std::vector<QAccessible::Id> headers_;
    mutable std::vector<QModelIndex> rows_;
    mutable bool rowsKnown_ = false;
    mutable int lastRow_ = -1;
};

QTreeView* TreeCellAccessible::view() const {
    return table_->view();
}

bool TreeCellAccessible::isValid() const {
    // The table comes first because columnCount() reaches the model through the view, which an
    // invalid table no longer has.
    if (!table_->isValid())
        return false;
    if (headerColumn_ >= 0)
        return headerColumn_ < table_->columnCount();
    return index_.isValid();
}

QWindow* TreeCellAccessible::window() const {
    return table_->window();
}

// The table is the parent of each cell, even for a row nested deep in the model; the nesting shows
// only in the expanded and collapsed states.
QAccessibleInterface* TreeCellAccessible::parent() const {
    return table_;
}

QAccessibleInterface* TreeCellAccessible::table() const {
    return table_;
}

QString TreeCellAccessible::text(QAccessible::Text t) const {
    if (!isValid())
        return {};
    if (headerColumn_ >= 0)
        return t == QAccessible::Name ? table_->columnDescription(headerColumn_) : QString();
    switch (t) {
    case QAccessible::Name: {
        // The model may offer a separate wording for assistive technology; where that is empty,
        // the text on display serves as the name.
        const QString text = index_.data(Qt::AccessibleTextRole).toString();
        return text.isEmpty() ? index_.data(Qt::DisplayRole).toString() : text;
    }
    case QAccessible::Description:
        return index_.data(Qt::AccessibleDescriptionRole).toString();
    default:
        return {};
    }
}

QRect TreeCellAccessible::rect() const {
    if (!isValid())
        return {};
    if (headerColumn_ >= 0) {
        // The header scrolls and is placed in its own viewport, so its sections are mapped to the
        // screen through that one and not through the tree's.
        QHeaderView* header = view()->header();
        const QRect local(header->sectionViewportPosition(headerColumn_), 0,
                          header->sectionSize(headerColumn_), header->height());
        return QRect(header->viewport()->mapToGlobal(local.topLeft()), local.size());
    }
    const QRect local = view()->visualRect(index_);
    return QRect(view()->viewport()->mapToGlobal(local.topLeft()), local.size());
}

QAccessible::State TreeCellAccessible::state() const {
    QAccessible::State s;
    if (!isValid()) {
        s.invalid = true;
        return s;
    }
    s.readOnly = true;
    // A header can be neither selected nor focused here, and index_ is invalid for it, so nothing
    // below applies.
    if (headerColumn_ >= 0)
        return s;
    s.selectable = true;
    s.focusable = true;
    s.selected = isSelected();
    s.focused = view()->hasFocus() && view()->currentIndex() == QModelIndex(index_);
    // Children hang on the row's column 0 index. Asking there lets each cell of a row report the
    // same open or closed state.
    const QModelIndex first = QModelIndex(index_).siblingAtColumn(0);
    if (view()->model()->hasChildren(first)) {
        s.expandable = true;
        s.expanded = view()->isExpanded(first);
        s.collapsed = !s.expanded;
    }
    const QRect shown = view()->visualRect(index_);
    // A row under a closed parent has no valid rectangle, while a row scrolled away has one
    // outside the viewport. Both count as not visible.
    s.invisible = !shown.isValid() || !view()->viewport()->rect().intersects(shown);
    s.offscreen = s.invisible;
    return s;
}

bool TreeCellAccessible::isSelected() const {
    QItemSelectionModel* selection = view()->selectionModel();
    return isValid() && headerColumn_ < 0 && selection != nullptr && selection->isSelected(index_);
}

QList<QAccessibleInterface*> TreeCellAccessible::columnHeaderCells() const {
    // HeaderCell() would make an interface even for a hidden header, one that child() does not
    // hand out.
    if (!table_->HeaderShown())
        return {};
    QAccessibleInterface* header = table_->HeaderCell(columnIndex());
    return header ? QList<QAccessibleInterface*>{header} : QList<QAccessibleInterface*>{};
}

int TreeCellAccessible::columnIndex() const {
    return headerColumn_ >= 0 ? headerColumn_ : index_.column();
}

int TreeCellAccessible::rowIndex() const {
    // A header lies outside the numbered rows. A cell gets -1 as well while its row is under a
    // closed parent.
    return headerColumn_ >= 0 ? -1 : table_->RowOf(index_);
}

QAccessibleInterface* TreeAccessibleFactory(const QString&, QObject* object) {
    // Chosen by the object's type, not by the class name Qt passes. Returning null for other
    // objects leaves them to Qt's remaining factories.
    if (auto* tree = qobject_cast<TMessageTree*>(object))
        return new TreeAccessible(tree);
    return nullptr;
}

} // namespace

namespace TreeAccessibility {

void Install() {
    // The initializer of a local static runs once, so repeated calls do not install the factory
    // again.
    static const bool installed = [] {
        QAccessible::installFactory(&TreeAccessibleFactory);
        return true;
    }();
    (void)installed;
}

} // namespace TreeAccessibility
