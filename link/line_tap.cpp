// SPDX-License-Identifier: Apache-2.0
#include "link/line_tap.h"

#include <algorithm>
#include <cstring>
#include <functional>

TLineFraming::Step TLineTap::Feed(TLineFraming& framing, std::string_view piece) {
    bool wake = false;
    TLineFraming::Step step;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        step = framing.Feed(piece);
        Offer(framing.Held());
        wake = waiting_ && Ready(want_);
    }
    // Woken once its read can be served, not for every piece.
    if (wake)
        woken_.notify_all();
    return step;
}

void TLineTap::Offer(std::string_view held) {
    data_ = held.data();
    if (cut_ || state_ != State::Open)
        return;
    // Only the bytes not searched before can hold the cut.
    const char* from = held.data() + scanned_;
    const std::size_t n = held.size() - scanned_;
    const void* lf = n ? std::memchr(from, '\n', n) : nullptr;
    const void* nul = n ? std::memchr(from, '\0', n) : nullptr;
    if (lf || nul) {
        const char* at = static_cast<const char*>(
            lf && nul ? std::min(lf, nul, std::less<const void*>()) : (lf ? lf : nul));
        std::size_t end = std::size_t(at - held.data());
        if (*at == '\n' && end > 0 && held[end - 1] == '\r')
            --end;
        avail_ = end;
        cut_ = true;
        return;
    }
    scanned_ = held.size();
    // A CR at the end may be the one before the line feed, which is dropped.
    avail_ = held.size() - (!held.empty() && held.back() == '\r' ? 1 : 0);
}

bool TLineTap::Ready(std::size_t want) const noexcept {
    switch (state_) {
    case State::Open:
        return cut_ || avail_ >= want;
    case State::Held:
        return false;
    case State::Ended:
    case State::Failed:
        return true;
    }
    return true;
}

void TLineTap::Hold() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == State::Open)
        state_ = State::Held;
}

void TLineTap::End(std::string_view text) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (state_ == State::Ended || state_ == State::Failed)
            return;
        state_ = State::Ended;
        data_ = text.data();
        avail_ = text.size();
    }
    woken_.notify_all();
}

void TLineTap::Fail() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (state_ == State::Ended || state_ == State::Failed)
            return;
        state_ = State::Failed;
    }
    woken_.notify_all();
}

long TLineTap::Read(std::size_t pos, char* out, std::size_t len) {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::size_t want = pos + len;
    if (!Ready(want)) {
        want_ = want;
        waiting_ = true;
        woken_.wait(lock, [&] { return Ready(want); });
        waiting_ = false;
    }
    if (state_ == State::Failed)
        return -1;
    if (pos >= avail_)
        return 0;
    const std::size_t n = std::min(len, avail_ - pos);
    std::memcpy(out, data_ + pos, n);
    return long(n);
}

std::optional<std::string_view> TLineTap::Whole() {
    std::unique_lock<std::mutex> lock(mutex_);
    woken_.wait(lock, [&] { return state_ == State::Ended || state_ == State::Failed; });
    if (state_ == State::Failed)
        return std::nullopt;
    return std::string_view(data_, avail_);
}
