// SPDX-License-Identifier: Apache-2.0
#include "shell/pane_keys.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include "shell/window_actions.h"

namespace {

// Moves the keyboard focus around a ring of panes: each key's action calls MoveFocus with a step
// of 1 or -1, which finds the pane holding the focus and walks on to the next one that can take
// it.
bool Holds(const QWidget* pane, const QWidget* focus) {
    return focus != nullptr && (pane == focus || pane->isAncestorOf(focus));
}

bool CanTakeFocus(const QWidget* pane) {
    return pane != nullptr && pane->isVisible() && pane->isEnabled();
}

void MoveFocus(const std::vector<QPointer<QWidget>>& panes, int step) {
    const int count = static_cast<int>(panes.size());
    const QWidget* focus = QApplication::focusWidget();
    int from = -1;
    for (int i = 0; i < count; ++i) {
        if (panes[i] && Holds(panes[i], focus))
            from = i;
    }
    // From outside every pane, F6 starts before the first and Shift+F6 after the last.
    if (from < 0)
        from = step > 0 ? -1 : count;
    for (int tried = 1; tried <= count; ++tried) {
        // % keeps the sign of a negative number, hence the added count: with 3 panes, from 0 and
        // step -1 give (-1 + 3) % 3 = 2.
        const int i = ((from + step * tried) % count + count) % count;
        if (CanTakeFocus(panes[i])) {
            panes[i]->setFocus(step > 0 ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return;
        }
    }
}

} // namespace

void InstallPaneKeys(QWidget& window, std::vector<QWidget*> panes) {
    // The actions outlive this call, and a QPointer turns null when its pane is deleted, so such a
    // pane is passed over.
    std::vector<QPointer<QWidget>> guarded(panes.begin(), panes.end());
    if (guarded.empty())
        return;
    AddWindowAction(window, TCommand::NextPane, [guarded] { MoveFocus(guarded, 1); });
    AddWindowAction(window, TCommand::PreviousPane, [guarded] { MoveFocus(guarded, -1); });
}
