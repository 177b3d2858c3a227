// SPDX-License-Identifier: Apache-2.0
// One exchange whose line is loaded while it arrives: the receipt runs on the
// calling thread as always, the load on a thread of its own that reads the
// line through a TLineTap, so the document is ready a moment after the line's
// last byte instead of a whole load later.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <string>

#include "link/line_framing.h"

class TCancelSignal;
class TIdTCPClient;
class TXMLDocument;

struct TArrivingLoad {
    // The line, when the receipt brought one (possibly closedInLine).
    TReceivedLine received;
    // When the receipt ended with its line (the line's last byte read).
    std::chrono::steady_clock::time_point receivedAt;
    // What the receipt threw; it wins over anything the load says.
    std::exception_ptr receiptError;
    // Whether the document was loaded from received.Text(); when not (no
    // line, or a close inside it), the caller loads the text itself.
    bool loaded = false;
    // What that load threw (a parse error, out of memory, a cancel).
    std::exception_ptr loadError;
};

// A line this long is loaded as it arrives; a shorter one (a referral is a few
// kilobytes) after it, on the receipt's thread: below a megabyte the second
// thread and its waits were seen to cost more than the overlap gains (a line
// of 1 MiB took 4.8 ms loaded as it arrived, 4.5 ms after it).
inline constexpr std::size_t kLoadAsItArrivesFrom = std::size_t(1) << 20;

// client.ReceiveLine(host, cancel) and document.LoadFromXML of its Text(),
// the two at once once the line holds `loadAsItArrivesFrom` bytes without
// its end. Raising `cancel` ends both. Returns once both are done.
TArrivingLoad ReceiveAndLoad(TIdTCPClient& client, const std::string& host, TXMLDocument& document,
                             const TCancelSignal* cancel,
                             std::size_t loadAsItArrivesFrom = kLoadAsItArrivesFrom);
