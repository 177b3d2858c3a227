// SPDX-License-Identifier: Apache-2.0
// The window's controls where Qt's stock widgets behave differently from what
// the window needs.
#pragma once

#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <string>
#include <vector>

#include "link/history.h"

// Push button that Enter presses while it has the focus (no Shift, Ctrl or Alt),
// and that is never a default button.
class TButton : public QPushButton {
    Q_OBJECT
public:
    explicit TButton(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// Editable combo box with inline, case-insensitive completion from its list.
// Enter neither inserts an item, nor switches to a matching one, nor reaches
// the window.
class TComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TComboBox(QWidget* parent = nullptr);

    // The edit text as UTF-8, exactly as shown.
    std::string Text() const;
    void SetText(const std::string& text);
    // Replaces every item by `items` in order; the edit text stays as it was.
    // The list keeps the entries as they are and makes each item's text only
    // when it is asked for, so a long history costs little more than its file.
    // EOutOfResources "Unable to insert a line" when the list takes fewer,
    // holding those it took.
    void SetItems(THistoryEntries items);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// Hidden multi-line box whose text is kept as bytes: what is set is read back
// unchanged (up to its first NUL), whatever its encoding. The widget shows the
// bytes leniently decoded, and only if it is ever shown.
class TMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TMemo(QWidget* parent = nullptr);

    const std::string& Text() const noexcept { return text_; }
    void SetText(std::string text);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void RefreshShown();

    std::string text_;
    bool shownStale_ = false;
};
