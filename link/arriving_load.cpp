// SPDX-License-Identifier: Apache-2.0
#include "link/arriving_load.h"

#include <system_error>
#include <thread>

#include "link/line_tap.h"
#include "link/tcp_client.h"
#include "link/xml_document.h"

TArrivingLoad ReceiveAndLoad(TIdTCPClient& client, const std::string& host, TXMLDocument& document,
                             const TCancelSignal* cancel, std::size_t loadAsItArrivesFrom) {
    TArrivingLoad result;
    TLineTap tap;
    std::thread loader;
    tap.OnLongLine(loadAsItArrivesFrom, [&] {
        try {
            loader = std::thread([&] {
                try {
                    document.LoadArriving(tap, cancel);
                } catch (...) {
                    result.loadError = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
            // No thread to be had: the load follows the receipt, as for a short line.
        }
    });
    try {
        result.received = client.ReceiveLine(host, cancel, &tap);
        result.receivedAt = std::chrono::steady_clock::now();
    } catch (...) {
        result.receiptError = std::current_exception();
    }
    const bool line = !result.receiptError && !result.received.closedInLine;
    if (loader.joinable()) {
        // A line the server closed inside reaches the parser as an empty text,
        // not as the bytes the loader has seen of it.
        if (line)
            tap.End(result.received.Text());
        else
            tap.Fail();
        loader.join();
        if (!line)
            result.loadError = nullptr;
    } else if (line) {
        try {
            document.LoadFromXML(result.received.Text(), cancel);
        } catch (...) {
            result.loadError = std::current_exception();
        }
    }
    result.loaded = line;
    return result;
}
