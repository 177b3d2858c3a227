// SPDX-License-Identifier: Apache-2.0
#include "link/arriving_load.h"

#include <system_error>
#include <thread>

#include "link/line_tap.h"
#include "link/tcp_client.h"
#include "link/xml_document.h"

TArrivingLoad ReceiveAndLoad(TIdTCPClient& client, const std::string& host,
                             TXMLDocument& document, const TCancelSignal* cancel) {
    TArrivingLoad result;
    TLineTap tap;
    std::thread loader;
    try {
        loader = std::thread([&] {
            try {
                document.LoadArriving(tap, cancel);
            } catch (...) {
                result.loadError = std::current_exception();
            }
        });
    } catch (const std::system_error&) {
        // No thread to be had: the receipt alone, the load after it as before.
        try {
            result.received = client.ReceiveLine(host, cancel);
            result.receivedAt = std::chrono::steady_clock::now();
        } catch (...) {
            result.receiptError = std::current_exception();
        }
        return result;
    }
    // The loader reads the line until the tap ends, on every way out.
    try {
        result.received = client.ReceiveLine(host, cancel, &tap);
        result.receivedAt = std::chrono::steady_clock::now();
        // A line the server closed inside reaches the parser as an empty text,
        // not as the bytes the loader has seen of it.
        if (result.received.closedInLine)
            tap.Fail();
        else
            tap.End(result.received.Text());
    } catch (...) {
        result.receiptError = std::current_exception();
        tap.Fail();
    }
    loader.join();
    result.loaded = !result.receiptError && !result.received.closedInLine;
    if (!result.loaded)
        result.loadError = nullptr;
    return result;
}
