// SPDX-License-Identifier: Apache-2.0
#include "shell/exchange_wait.h"

#include <QApplication>
#include <QEventLoop>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <exception>
#include <system_error>
#include <thread>

#include "link/cancel_signal.h"
#include "shell/window_actions.h"
#include "shell/window_errors.h"

namespace {

// The busy cursor for the time of the wait; gone before any box is shown, also
// when the receipt throws.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

} // namespace

TExchangeWait::TExchangeWait(QWidget& window) : QObject(&window), window_(window) {
    // Input to the window is dropped while RunJob waits; Escape ends the wait.
    HoldInputWhile(
        *this, window_, [this] { return cancel_ != nullptr; }, [this] { Cancel(); });
}

void TExchangeWait::Cancel() noexcept {
    if (cancel_ != nullptr)
        cancel_->Raise();
}

void TExchangeWait::RunJob(const Job& job) {
    TCancelSignal cancel;
    QEventLoop loop;
    std::exception_ptr error;
    std::atomic<bool> done{false};

    BusyCursor busy;
    cancel_ = &cancel;
    struct EndWait {
        TExchangeWait& wait;
        ~EndWait() { wait.cancel_ = nullptr; }
    } endWait{*this};

    // The worker only ever touches what this frame owns, and this frame waits
    // for it before anything here goes.
    std::thread worker;
    try {
        worker = std::thread([&] {
            try {
                job(cancel);
            } catch (...) {
                error = std::current_exception();
            }
            done.store(true, std::memory_order_release);
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
    } catch (const std::system_error& e) {
        throw Exception(std::string("Cannot start the exchange: ") + e.what() + ".");
    }
    // A server nearby answers within a few milliseconds: wait for that here
    // first, so that a quick exchange costs no trip through the event loop.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
         !done.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until;)
        std::this_thread::yield();
    // Escape and Cancel() raise the signal; the worker then ends at once and
    // quits the loop.
    if (!done.load(std::memory_order_acquire))
        loop.exec();
    // The loop also ends when the application is told to quit (every loop of
    // the thread is ended then): the receipt is cancelled in that case too.
    if (!done.load(std::memory_order_acquire))
        cancel.Raise();
    worker.join();
    // Input that came meanwhile (also during the first wait above, when the
    // loop never ran) is dropped here, not handled once the wait is over.
    QCoreApplication::processEvents();

    if (cancel.Raised())
        throw EAbort("");
    if (error)
        std::rethrow_exception(error);
}
