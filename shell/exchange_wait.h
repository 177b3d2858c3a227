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

    using Receipt = std::function<std::string(const TCancelSignal& cancel)>;
    // Runs `receipt` on a worker thread and returns its line or passes its error
    // on; meanwhile the busy cursor shows, input to the window is dropped, and
    // Escape ends the wait. A wait ended early (Escape, Cancel(), or the event
    // loop told to quit) raises the receipt's cancel signal, waits for the worker
    // to finish (a receipt ends at once when its signal is raised) and throws
    // EAbort, which the error display never shows. Not re-entrant.
    std::string Run(const Receipt& receipt);

    // The same wait for any other work the window must not wait for on its own
    // thread (the load of a received line, the history's update): `job` runs
    // on the worker, its error is passed on, and a wait ended early throws
    // EAbort. A job must end soon once its signal is raised.
    using Job = std::function<void(const TCancelSignal& cancel)>;
    void RunJob(const Job& job);

    // Whether Run is under way.
    bool Active() const noexcept { return cancel_ != nullptr; }
    // Ends the wait under way, if any.
    void Cancel() noexcept;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool InWindow(QObject* object) const;

    QWidget& window_;
    TCancelSignal* cancel_ = nullptr;
};
