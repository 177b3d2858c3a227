// SPDX-License-Identifier: Apache-2.0
// The guard that keeps exceptions out of Qt's frames: whatever a body that Qt
// calls throws goes to the default error display instead.
#pragma once

// To be called inside a catch block: an Exception goes to the default error
// display, std::bad_alloc as "Out of memory.", any other thrown object is
// shown as an empty message.
void ShowCurrentException() noexcept;

// Runs `body` so that nothing it throws leaves it. Used wherever Qt calls us.
template <class Body> void Guarded(Body&& body) noexcept {
    try {
        body();
    } catch (...) {
        ShowCurrentException();
    }
}
