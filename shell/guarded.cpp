// SPDX-License-Identifier: Apache-2.0
#include "shell/guarded.h"

#include "link/exception.h"
#include "shell/message_boxes.h"

void ShowCurrentException() noexcept {
    try {
        try {
            throw;
        } catch (const Exception& error) {
            ShowException(error);
        } catch (...) {
            ShowException(Exception(""));
        }
    } catch (...) {
        // Showing the error failed as well (out of memory); nothing is left to
        // report it with, and it must not reach Qt.
    }
}
