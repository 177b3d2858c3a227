// SPDX-License-Identifier: Apache-2.0
// A request to end one exchange early, raised from any thread. Whatever the
// exchange waits on (the resolver, the connect, the socket's data) is polled
// together with the signal's descriptor, so raising it wakes the wait at once.
#pragma once

#include <atomic>

#include "link/unique_fd.h"

class TCancelSignal {
public:
    // Throws EIdSocketError when the system gives no descriptor for it.
    TCancelSignal();
    TCancelSignal(const TCancelSignal&) = delete;
    TCancelSignal& operator=(const TCancelSignal&) = delete;

    // Safe from any thread, any number of times.
    void Raise() noexcept;
    bool Raised() const noexcept { return raised_.load(std::memory_order_acquire); }
    // Readable (POLLIN) from the first Raise() on; never read from.
    int Fd() const noexcept { return fd_.get(); }

private:
    UniqueFd fd_;
    std::atomic<bool> raised_{false};
};
