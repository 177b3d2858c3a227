// SPDX-License-Identifier: Apache-2.0
#include "shell/keys_window.h"

#include <QEvent>
#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

#include "shell/window_actions.h"
#include "shell/window_gone_watch.h"

namespace {

// The flags replace the item's defaults, which would include editing and dragging. The item has no
// owner until setItem() hands it to the table.
QTableWidgetItem* ReadOnlyItem(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

} // namespace

TKeysWindow::TKeysWindow(QWidget* parent)
    : QWidget(parent, Qt::Window), table_(new QTableWidget(this)) {
    setObjectName(QStringLiteral("KeysWindow"));
    setWindowTitle(QStringLiteral("Keys"));
    // An open Keys window does not count when Qt looks for the last window closed, so it cannot
    // keep the program running.
    setAttribute(Qt::WA_QuitOnClose, false);

    const auto commands = Commands();
    table_->setObjectName(QStringLiteral("KeysTable"));
    table_->setAccessibleName(QStringLiteral("Keys"));
    table_->setColumnCount(3);
    // The rows must exist before setItem() is called, since the table takes no item outside its
    // range.
    table_->setRowCount(static_cast<int>(commands.size()));
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("Key"), QStringLiteral("Command"), QStringLiteral("Where")});
    table_->verticalHeader()->setVisible(false);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Tab moves on to the next widget instead of stepping from cell to cell.
    table_->setTabKeyNavigation(false);
    table_->setWordWrap(false);
    int row = 0;
    for (const TCommandInfo& info : commands) {
        table_->setItem(row, 0, ReadOnlyItem(CommandKeyText(info.command)));
        table_->setItem(row, 1, ReadOnlyItem(QString::fromUtf8(info.name)));
        table_->setItem(row, 2, ReadOnlyItem(PlaceName(info.place)));
        ++row;
    }
    table_->resizeColumnsToContents();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setCurrentCell(0, 0);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(table_);
    setFocusProxy(table_);

    // Wide enough for every row without a scroll bar across.
    int width = 2 * 6 + 2 * table_->frameWidth() + 24;
    for (int c = 0; c < table_->columnCount(); ++c)
        width += table_->columnWidth(c);
    int height = 2 * 6 + 2 * table_->frameWidth() + table_->horizontalHeader()->sizeHint().height();
    for (int r = 0; r < table_->rowCount(); ++r)
        height += table_->rowHeight(r);
    resize(width, height);

    AddWindowAction(*this, TCommand::CloseKeys, [this] { close(); });
}

TKeysLink::TKeysLink(QWidget& form) : QObject(&form), form_(form) {
    form.installEventFilter(this);
}

// The watch goes first, so that its callback cannot run while the window is being deleted. The
// window has no parent, so it is deleted here; if it has already gone, the QPointer is null and
// the delete does nothing.
TKeysLink::~TKeysLink() {
    windowGone_.reset();
    delete window_.data();
}

// close() only hides the window, so a later call shows the same one again. A new one is built only
// once the QPointer has turned null.
void TKeysLink::Open() {
    if (!window_) {
        window_ = new TKeysWindow();
        windowGone_ = std::make_unique<TWindowGoneWatch>(*window_, [this] {
            if (window_)
                window_->deleteLater();
        });
    }
    // Only the minimized bit is cleared, so a maximized window comes back maximized.
    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

// The close is only observed: the base class returns false, and the form still gets the event.
bool TKeysLink::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &form_ && event->type() == QEvent::Close && window_)
        window_->close();
    return QObject::eventFilter(watched, event);
}
