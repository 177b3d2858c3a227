// SPDX-License-Identifier: Apache-2.0
// The window's wait for one exchange: the receipt (then the line's load and
// the history's update) runs on a worker thread while the window's own thread
// runs a local event loop, so that the window repaints and can be closed, but
// takes no other input until the work is done.
#pragma once

#include <QObject>
#include <functional>
#include <string>

class QWidget;
class TCancelSignal;

class TExchangeWait : public QObject {
    Q_OBJECT
public:
    // Waits on behalf of `window` and every widget in it.
    explicit TExchangeWait(QWidget& window);

    // Runs `job` (the receipt, the load of a received line, the history's
    // update) on a worker thread and passes its error on; meanwhile the busy
    // cursor shows, input to the window is dropped, and Escape ends the wait. A
    // wait ended early (Escape, Cancel(), or the event loop told to quit) raises
    // the job's cancel signal, waits for the worker to finish (a job must end
    // soon once its signal is raised) and throws EAbort, which the error display
    // never shows. Not re-entrant.
    using Job = std::function<void(const TCancelSignal& cancel)>;
    void RunJob(const Job& job);

    // Whether RunJob is under way.
    bool Active() const noexcept { return cancel_ != nullptr; }
    // Ends the wait under way, if any.
    void Cancel() noexcept;

private:
    QWidget& window_;
    TCancelSignal* cancel_ = nullptr;
};
