// SPDX-License-Identifier: Apache-2.0
// The Keys window (F1): every command of the client with its keys and where it
// works, from the one list of commands, as a read-only table that screen
// readers read like the grid. Not modal; one at a time; it goes when the main
// window closes. Nothing about it is stored.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <memory>

class QTableWidget;
class TWindowGoneWatch;

class TKeysWindow : public QWidget {
    Q_OBJECT
public:
    explicit TKeysWindow(QWidget* parent = nullptr);
    // Columns: key, command, where.
    QTableWidget* Table() const { return table_; }

private:
    QTableWidget* table_;
};

// Opens the Keys window for the main window `form` and closes it with `form`.
class TKeysLink : public QObject {
    Q_OBJECT
public:
    explicit TKeysLink(QWidget& form);
    ~TKeysLink() override;

    // Opens the window or raises it.
    void Open();
    TKeysWindow* Window() const { return window_; }

private:
    bool eventFilter(QObject* watched, QEvent* event) override;

    QWidget& form_;
    QPointer<TKeysWindow> window_;
    // Destroyed by another X client, the window is let go: F1 makes a new one.
    std::unique_ptr<TWindowGoneWatch> windowGone_;
};
