// SPDX-License-Identifier: Apache-2.0
// F6 and Shift+F6: the keyboard's way from pane to pane of a window, beside a
// Tab order that leaves some of them out (the grid takes the focus only from a
// click, or from these keys).
#pragma once

#include <vector>

class QWidget;

// While `window` is active, F6 moves the focus to the pane after the one that
// holds it, in `panes` order, and Shift+F6 to the one before, both wrapping
// around; from outside every pane they go to the first or the last. Hidden or
// disabled panes are passed over. The Tab order is not touched.
void InstallPaneKeys(QWidget& window, std::vector<QWidget*> panes);
