// SPDX-License-Identifier: Apache-2.0
// Errors that belong to the window rather than to the link: the silent abort
// the error display never shows, and a list control refusing an entry.
#pragma once

#include "link/exception.h"

// Never shown by the error display. A Connect whose wait was ended early
// (Escape, closing the window, the application quitting) ends with it, so
// that the handler stops there without a box (TExchangeWait::Run).
class EAbort : public Exception {
public:
    using Exception::Exception;
};

// A list control refused an entry ("Unable to insert a line").
class EOutOfResources : public Exception {
public:
    using Exception::Exception;
};
