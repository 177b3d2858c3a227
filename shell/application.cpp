// SPDX-License-Identifier: Apache-2.0
#include "shell/application.h"

#include <QWidget>
#include <memory>

#include "shell/display_check.h"
#include "shell/grid_accessibility.h"
#include "shell/guarded.h"
#include "shell/tree_accessibility.h"

// Brackets QApplication's construction with the window-system start, installs the accessibility
// hooks, then lets RunApplication build the form and enter the loop, whose events pass through
// notify.
TApplication::TApplication(int& argc, char** argv)
    : QApplication(BeginWindowSystemStart(argc, argv), argv) {
    EndWindowSystemStart();
    // Before any widget exists, so that no grid is ever given a plain widget's
    // interface.
    GridAccessibility::Install();
    TreeAccessibility::Install();
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowCurrentException();
        // The receiver's result is lost with the exception, so Qt is told the event was not
        // handled.
        return false;
    }
}

int RunApplication(TApplication& app, const std::function<QWidget*()>& createForm) {
    // Declared outside the guard so the window outlives the event loop and is destroyed on return,
    // while app still exists.
    std::unique_ptr<QWidget> form;
    Guarded([&] {
        form.reset(createForm());
        form->show();
    });
    // If createForm threw, form is still null; without a visible window the loop would have
    // nothing whose closing ends it.
    if (form != nullptr && form->isVisible()) {
        app.exec();
    }
    return 0;
}
