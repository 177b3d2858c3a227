// SPDX-License-Identifier: Apache-2.0
#include "shell/controls.h"

#include <QCompleter>
#include <QKeyEvent>
#include <QLineEdit>
#include <limits>

#include "link/received_line.h"
#include "shell/window_errors.h"

namespace {

bool IsEnter(const QKeyEvent* event) {
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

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

void TComboBox::SetItems(const std::vector<std::string>& items) {
    // Clearing and refilling moves the current item, which rewrites the edit
    // text; the text is the user's and is put back however the fill ends.
    struct KeepText {
        TComboBox& box;
        QString text = box.currentText();
        ~KeepText() { box.setEditText(text); }
    } keep{*this};
    QStringList list;
    list.reserve(static_cast<qsizetype>(items.size()));
    for (const std::string& item : items) {
        list << QString::fromUtf8(item.data(), static_cast<qsizetype>(item.size()));
    }
    clear();
    addItems(list);
    if (count() != list.size()) {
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
