// SPDX-License-Identifier: Apache-2.0
#include "shell/controls.h"

#include <QAbstractListModel>
#include <QCompleter>
#include <QKeyEvent>
#include <QLineEdit>
#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

#include "link/received_line.h"
#include "shell/window_errors.h"

namespace {

bool IsEnter(const QKeyEvent* event) {
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

// The combo box's items: the history's entries, each decoded when asked for.
class EntriesModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    void Reset(THistoryEntries entries) {
        beginResetModel();
        entries_ = std::move(entries);
        endResetModel();
    }
    std::size_t Entries() const noexcept { return entries_.size(); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        if (parent.isValid()) {
            return 0;
        }
        return static_cast<int>(
            std::min<std::size_t>(entries_.size(), std::numeric_limits<int>::max()));
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount() ||
            (role != Qt::DisplayRole && role != Qt::EditRole)) {
            return {};
        }
        const std::string_view entry = entries_[static_cast<std::size_t>(index.row())];
        return QString::fromUtf8(entry.data(), static_cast<qsizetype>(entry.size()));
    }

    // QComboBox's own item calls (addItem, removeItem, setItemText) go through
    // these: each rebuilds the entries, which is fine for the few items they add.
    bool insertRows(int row, int count, const QModelIndex& parent = QModelIndex()) override {
        if (parent.isValid() || row < 0 || row > rowCount() || count <= 0) {
            return false;
        }
        std::vector<std::string> items = entries_;
        items.insert(items.begin() + row, static_cast<std::size_t>(count), std::string());
        beginInsertRows(parent, row, row + count - 1);
        entries_ = THistoryEntries(items);
        endInsertRows();
        return true;
    }

    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override {
        if (parent.isValid() || row < 0 || count <= 0 || row + count > rowCount()) {
            return false;
        }
        std::vector<std::string> items = entries_;
        items.erase(items.begin() + row, items.begin() + row + count);
        beginRemoveRows(parent, row, row + count - 1);
        entries_ = THistoryEntries(items);
        endRemoveRows();
        return true;
    }

    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        if (!index.isValid() || index.row() >= rowCount() ||
            (role != Qt::DisplayRole && role != Qt::EditRole)) {
            return false;
        }
        std::vector<std::string> items = entries_;
        items[static_cast<std::size_t>(index.row())] = value.toString().toStdString();
        entries_ = THistoryEntries(items);
        emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
        return true;
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

private:
    THistoryEntries entries_;
};

} // namespace

TButton::TButton(QWidget* parent) : QPushButton(parent) {
    setAutoDefault(false);
    setDefault(false);
}

void TButton::keyPressEvent(QKeyEvent* event) {
    // The keypad's Enter carries KeypadModifier; only Shift, Ctrl and Alt count.
    const Qt::KeyboardModifiers held =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (IsEnter(event) && !event->isAutoRepeat()) {
        if (held == Qt::NoModifier) {
            event->accept();
            click();
        } else {
            event->ignore();
        }
        return;
    }
    QPushButton::keyPressEvent(event);
}

TComboBox::TComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setModel(new EntriesModel(this));
    setInsertPolicy(QComboBox::NoInsert);
    setDuplicatesEnabled(true);
    setMaxVisibleItems(8);
    // An address has no length limit; Qt's line edit stops at 32767 by default.
    lineEdit()->setMaxLength(std::numeric_limits<int>::max());
    // Stated rather than relied upon: the first item in list order that begins
    // with the typed text, case ignored, the rest selected, no popup.
    QCompleter* completer = this->completer();
    completer->setCompletionMode(QCompleter::InlineCompletion);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setFilterMode(Qt::MatchStartsWith);
    completer->setModelSorting(QCompleter::UnsortedModel);
}

std::string TComboBox::Text() const {
    return currentText().toStdString();
}

void TComboBox::SetText(const std::string& text) {
    setEditText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void TComboBox::SetItems(THistoryEntries items) {
    // Refilling moves the current item, which rewrites the edit text; the text
    // is the user's and is put back however the fill ends.
    struct KeepText {
        TComboBox& box;
        QString text = box.currentText();
        ~KeepText() { box.setEditText(text); }
    } keep{*this};
    const std::size_t wanted = items.size();
    items.Truncate(static_cast<std::size_t>(std::max(maxCount(), 0)));
    auto* entries = static_cast<EntriesModel*>(model());
    entries->Reset(std::move(items));
    if (static_cast<std::size_t>(count()) != wanted) {
        throw EOutOfResources("Unable to insert a line");
    }
}

void TComboBox::keyPressEvent(QKeyEvent* event) {
    if (IsEnter(event)) {
        // Qt would switch to a case-insensitively equal item and let the key
        // travel on; the address stays exactly as typed and nothing connects.
        event->accept();
        return;
    }
    QComboBox::keyPressEvent(event);
}

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent), text_("Memo1") {
    setPlainText(QStringLiteral("Memo1"));
}

void TMemo::SetText(std::string text) {
    // The NUL rule of the received line, kept with the parser's (link/received_line.h).
    text.resize(UpToFirstNul(text).size());
    text_ = std::move(text);
    // Laying out a long line costs far more than receiving it; the widget is
    // refreshed only if it is ever shown.
    shownStale_ = true;
    if (isVisible()) {
        RefreshShown();
    }
}

void TMemo::showEvent(QShowEvent* event) {
    RefreshShown();
    QPlainTextEdit::showEvent(event);
}

void TMemo::RefreshShown() {
    if (shownStale_) {
        shownStale_ = false;
        setPlainText(QString::fromUtf8(text_.data(), static_cast<qsizetype>(text_.size())));
    }
}
