// SPDX-License-Identifier: Apache-2.0
// The application object: its title, the one place errors reach the user, the
// plain message, and the guards that keep exceptions out of Qt's frames.
#pragma once

#include <QApplication>
#include <functional>
#include <string>

#include "link/exception.h"
#include "shell/window_errors.h"

class QWidget;

// The title for a program file: directory dropped, name cut at its first ".",
// every letter after the first character lower-cased ("ReportTool.Test" gives
// "Reporttool").
std::string ApplicationTitleFromPath(const std::string& programFile);

// The title of this process, from its program file. Needs a QCoreApplication.
const std::string& ApplicationTitle();

// The text the default error display shows for a message: a "." is appended
// when the message is not empty and its last byte sorts after ".".
std::string ErrorDisplayText(const std::string& message);

// Default error display: releases the mouse capture, ignores EAbort, and shows a
// modal stop box with one OK button, captioned with the application title.
void ShowException(const Exception& error);

// Plain message: a modal box without an icon, one "OK" button, the application
// title as caption, centred on the screen.
void ShowMessage(const std::string& text);

// To be called inside a catch block: an Exception goes to the default error
// display, any other thrown object is shown as an empty message.
void ShowCurrentException() noexcept;

// Runs `body` so that nothing it throws leaves it. Used wherever Qt calls us.
template <class Body> void Guarded(Body&& body) noexcept {
    try {
        body();
    } catch (...) {
        ShowCurrentException();
    }
}

// Moves a top-level widget so that its outer frame is centred on its screen
// (each edge raised to 0 if it would be negative).
void CentreOnScreen(QWidget* window);

// Exit status when no window can be opened: no display, a display that cannot
// be reached, or no Qt platform plugin that starts.
inline constexpr int kNoDisplayExitStatus = 1;

// QApplication whose event dispatch is the last guard: nothing thrown inside a
// handler may unwind into the event loop. When the window system cannot be
// started, construction says so on stderr (what was missing, how to start the
// program) and ends the process with kNoDisplayExitStatus instead of Qt's abort.
class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// The scale factors the window takes from QT_SCALE_FACTOR: below half its size
// the 11-pixel text is unreadable, beyond eight times it outgrows any screen;
// Qt itself would take 0 or a negative number and draw nothing.
inline constexpr double kMinScaleFactor = 0.5;
inline constexpr double kMaxScaleFactor = 8;

// Whether the text is a scale factor the window takes.
bool IsUsableScaleFactor(const char* text);

// Prepares the process before the application object exists: pixel sizes are
// used unscaled at any screen resolution (Qt's automatic scaling off, the
// desktop's per-screen factors dropped), unless the user asks for a factor in
// QT_SCALE_FACTOR; one outside the range above is dropped with a note on
// stderr.
void PrepareProcessEnvironment();

// Ties the application to its desktop entry: the desktop file name and the
// window class are the desktop ID, and every window gets the installed icon
// (the one built into the program when it runs from the build tree).
void UseDesktopIdentity();

// Start-up, event loop and shut-down: creates the main window with `createForm`,
// shows it and runs the event loop. A failure while creating or showing goes to
// the default error display and ends the run. Always returns 0.
int RunApplication(TApplication& app, const std::function<QWidget*()>& createForm);
