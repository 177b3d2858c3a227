// SPDX-License-Identifier: Apache-2.0
// Notices when another X client destroys a window's native window (xdotool
// windowclose, a task manager's "close"): Qt keeps the widget and the event loop
// running without it, so the process would live on with nothing on screen.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QWidget>
#include <cstdint>
#include <functional>

class TWindowGoneWatch : public QAbstractNativeEventFilter {
public:
    // `gone` runs once, from the event loop, when `window`'s native window has
    // been destroyed from outside. Watches while it lives.
    TWindowGoneWatch(QWidget& window, std::function<void()> gone);
    ~TWindowGoneWatch() override;
    TWindowGoneWatch(const TWindowGoneWatch&) = delete;
    TWindowGoneWatch& operator=(const TWindowGoneWatch&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    QWidget& window_;
    std::function<void()> gone_;
    std::uint32_t goneId_ = 0; // the destroyed window, once it is gone
};
