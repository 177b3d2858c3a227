// SPDX-License-Identifier: Apache-2.0
#include "shell/window_gone_watch.h"

#include <QCoreApplication>
#include <QTimer>
#include <QWindow>
#include <xcb/xproto.h>

// Registers itself for the application's raw X events from construction to destruction and looks
// among them for the destroy notice of the watched widget's own native window. The first match is
// remembered in goneId_ and the callback is queued; from then on goneId_ keeps a second notice
// from queuing it again and picks out the X errors to swallow.
TWindowGoneWatch::TWindowGoneWatch(QWidget& window, std::function<void()> gone)
    : window_(window), gone_(std::move(gone)) {
    QCoreApplication::instance()->installNativeEventFilter(this);
}

TWindowGoneWatch::~TWindowGoneWatch() {
    QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool TWindowGoneWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client, so 0x91 and 0x11 both count as type 17, the
    // destroy notice.
    const int type = event->response_type & 0x7f;
    if (type == 0) {
        // Qt still tidies up the window it thinks it has (unmap, destroy); the
        // errors that brings are expected, not worth a warning.
        const auto* error = static_cast<const xcb_generic_error_t*>(message);
        return goneId_ != 0 && error->resource_id == goneId_;
    }
    if (type != XCB_DESTROY_NOTIFY || goneId_ != 0)
        return false;
    const QWindow* handle = window_.windowHandle();
    // winId() would create a native window where there is none, so the platform handle is checked
    // first.
    if (handle == nullptr || handle->handle() == nullptr)
        return false;
    const auto* destroyed = static_cast<const xcb_destroy_notify_event_t*>(message);
    if (destroyed->window != static_cast<std::uint32_t>(handle->winId()))
        return false;
    goneId_ = destroyed->window;
    // The zero timer runs gone_ after event dispatch has returned, and drops it if window_ is
    // deleted first.
    QTimer::singleShot(0, &window_, gone_);
    return false;
}
