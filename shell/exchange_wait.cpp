// SPDX-License-Identifier: Apache-2.0
#include "shell/exchange_wait.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <exception>
#include <system_error>
#include <thread>

#include "link/cancel_signal.h"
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

// What a user does to a window, as opposed to what the window system does to
// it (paint, expose, move, close).
bool IsInput(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
    case QEvent::Gesture:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::ToolTip:
    case QEvent::WhatsThis:
        return true;
    default:
        return false;
    }
}

} // namespace

TExchangeWait::TExchangeWait(QWidget& window) : QObject(&window), window_(window) {}

void TExchangeWait::Cancel() noexcept {
    if (cancel_ != nullptr)
        cancel_->Raise();
}

bool TExchangeWait::InWindow(QObject* object) const {
    if (auto* window = qobject_cast<QWindow*>(object))
        return window == window_.windowHandle();
    // A shortcut's event goes to the QShortcut itself, which belongs to a widget.
    while (object != nullptr && !object->isWidgetType())
        object = object->parent();
    return object != nullptr && static_cast<QWidget*>(object)->window() == &window_;
}

bool TExchangeWait::eventFilter(QObject* watched, QEvent* event) {
    if (cancel_ == nullptr || !IsInput(event->type()) || !InWindow(watched))
        return false;
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
        cancel_->Raise();
    return true;
}

std::string TExchangeWait::Run(const Receipt& receipt) {
    std::string line;
    RunJob([&](const TCancelSignal& cancel) { line = receipt(cancel); });
    return line;
}

void TExchangeWait::RunJob(const Job& job) {
    TCancelSignal cancel;
    QEventLoop loop;
    std::exception_ptr error;
    std::atomic<bool> done{false};

    BusyCursor busy;
    cancel_ = &cancel;
    qApp->installEventFilter(this);
    struct EndWait {
        TExchangeWait& wait;
        ~EndWait() {
            qApp->removeEventFilter(&wait);
            wait.cancel_ = nullptr;
        }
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
