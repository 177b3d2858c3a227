// SPDX-License-Identifier: Apache-2.0
// Test helper: starts like the program, with a main window that fails to build,
// and prints every box it shows (caption, text, icon, other visible windows), one
// line each, then "returned" once the start-up has returned, so a test can run
// it under any file name. Ends with the start-up's exit code, as the program.
#include <QTextStream>
#include <cstdio>

#include "link/exception.h"
#include "shell/application.h"
#include "shell/scale_factor.h"
#include "tests/support/window_support.h"

int main(int argc, char** argv) {
    PrepareProcessEnvironment();
    TApplication app(argc, argv);
    BoxWatcher watcher;
    const int code = RunApplication(
        app, []() -> QWidget* { throw Exception("The main window could not be built"); });
    QTextStream out(stdout);
    for (const SeenBox& box : watcher.seen()) {
        out << "box\t" << QString::fromStdString(box.title) << '\t'
            << QString::fromStdString(box.text) << '\t' << int(box.icon) << '\t'
            << box.visibleWindows.size() << '\n';
    }
    out << "returned\n";
    out.flush();
    return code;
}
