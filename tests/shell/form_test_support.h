// SPDX-License-Identifier: Apache-2.0
// Helpers of the tests that build the whole window.
#pragma once

#include <QTest>
#include <QWidget>
#include <memory>

#include "shell/Client_unit.h"

inline std::unique_ptr<TForm1> NewForm() {
    return std::unique_ptr<TForm1>(new TForm1());
}

// Shows the window and makes it the active one, as keyboard tests need.
inline bool ShowActive(QWidget* w) {
    w->show();
    w->activateWindow();
    return QTest::qWaitForWindowActive(w);
}
