// SPDX-License-Identifier: Apache-2.0
// The application object and the run from start-up to shut-down: the event
// dispatch is the last guard that keeps exceptions out of Qt's loop.
#pragma once

#include <QApplication>
#include <functional>

class QWidget;

// QApplication whose event dispatch is the last guard: nothing thrown inside a
// handler may unwind into the event loop. When the window system cannot be
// started, construction says so on stderr (what was missing, how to start the
// program) and ends the process with kNoDisplayExitStatus (shell/display_check.h)
// instead of Qt's abort. Every grid it shows is a table to assistive technology.
class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Start-up, event loop and shut-down: creates the main window with `createForm`,
// shows it and runs the event loop. A failure while creating or showing goes to
// the default error display and ends the run. Always returns 0.
int RunApplication(TApplication& app, const std::function<QWidget*()>& createForm);
