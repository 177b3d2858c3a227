// SPDX-License-Identifier: Apache-2.0
#include "shell/guarded.h"

#include <new>

#include "link/exception.h"
#include "shell/message_boxes.h"

void ShowCurrentException() noexcept {
    try {
        try {
            throw;
        } catch (const Exception& error) {
            ShowException(error);
        } catch (const std::bad_alloc&) {
            // Short enough for the string's own room: showing it needs no memory
            // of the heap.
            ShowException(EOutOfMemory("Out of memory."));
        } catch (...) {
            ShowException(Exception(""));
        }
    } catch (...) {
        // Showing the error failed as well (out of memory); nothing is left to
        // report it with, and it must not reach Qt.
    }
}
