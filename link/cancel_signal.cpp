// SPDX-License-Identifier: Apache-2.0
#include "link/cancel_signal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "link/exception.h"
#include "link/winsock_errors.h"

TCancelSignal::TCancelSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!fd_.valid()) {
        const int err = errno;
        const int number = WinsockErrorFromErrno(err);
        throw EIdSocketError(number, SocketErrorMessage(number), err);
    }
}

void TCancelSignal::Raise() noexcept {
    if (raised_.exchange(true, std::memory_order_acq_rel))
        return;
    // The counter only ever goes from 0 to 1, so the write cannot block or fail.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd_.get(), &one, sizeof one);
}
