// SPDX-License-Identifier: Apache-2.0
#include "link/line_tap.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

namespace {

// The scan decides how to read the text from its first bytes: libxml2's first
// read takes 4,000 (or the whole text), of which the scan looks at 512.
constexpr std::size_t kHead = 512;
// The reader is offered the arrived bytes (and the scan takes them) in runs of
// this much, or at the line's end: the lock and a scan for each receive would
// cost more than the work itself.
constexpr std::size_t kOfferRun = std::size_t(16) << 10;
// A waiting reader is woken once this much more than it waits for is there
// (or nothing more will come): a wake for each of its reads costs both threads
// more than the parse of what it then reads.
constexpr std::size_t kWakeAhead = std::size_t(64) << 10;

} // namespace

void TLineTap::OnLongLine(std::size_t bytes, std::function<void()> start) {
    longFrom_ = bytes;
    onLong_ = std::move(start);
}

TLineFraming::Step TLineTap::Feed(TLineFraming& framing, std::string_view piece) {
    const TLineFraming::Step step = Take(framing, piece);
    if (onLong_ && step == TLineFraming::Step::More && framing.Held().size() >= longFrom_) {
        const std::function<void()> start = std::move(onLong_);
        onLong_ = nullptr;
        start();
    }
    return step;
}

TLineFraming::Step TLineTap::Take(TLineFraming& framing, std::string_view piece) {
    // No reader yet: nothing to offer, and a short line is never read here.
    if (onLong_)
        return framing.Feed(piece);
    TLineFraming::Step step;
    if (framing.FeedsInPlace(piece.size())) {
        // The reader reads only bytes offered before, which stay where they
        // are: the new ones go in beside them without the lock.
        step = framing.Feed(piece);
    } else {
        const std::lock_guard<std::mutex> lock(mutex_);
        step = framing.Feed(piece);
        data_ = framing.Held().data();
    }
    // Only this thread changes the framing's bytes.
    const std::string_view held = framing.Held();
    Search(held);
    const bool news = (foundCut_ && !offeredCut_) || held.size() - offered_ >= kOfferRun;
    if (!news && step == TLineFraming::Step::More)
        return step;
    offered_ = held.size();
    offeredCut_ = foundCut_;
    ScanArrived(held, known_, foundCut_);
    bool wake;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        data_ = held.data();
        if (state_ == State::Open) {
            avail_ = known_;
            cut_ = foundCut_;
        }
        // Written once: the reader reads it without the lock once served.
        if (scan_ != scanDecided_)
            scan_ = scanDecided_;
        passed_ = scanning_;
        boundCut_ = scanDone_;
        wake = waiting_ && (Final() || Limit() >= want_ + kWakeAhead);
    }
    if (wake)
        woken_.notify_all();
    return step;
}

void TLineTap::Search(std::string_view held) {
    if (foundCut_)
        return;
    // Only the bytes not searched before can hold the cut.
    const char* from = held.data() + searched_;
    const std::size_t n = held.size() - searched_;
    const void* lf = n ? std::memchr(from, '\n', n) : nullptr;
    const void* nul = n ? std::memchr(from, '\0', n) : nullptr;
    if (lf || nul) {
        const char* at = static_cast<const char*>(
            lf && nul ? std::min(lf, nul, std::less<const void*>()) : (lf ? lf : nul));
        std::size_t end = std::size_t(at - held.data());
        if (*at == '\n' && end > 0 && held[end - 1] == '\r')
            --end;
        known_ = end;
        foundCut_ = true;
        return;
    }
    searched_ = held.size();
    // A CR at the end may be the one before the line feed, which is dropped.
    known_ = held.size() - (!held.empty() && held.back() == '\r' ? 1 : 0);
}

void TLineTap::ScanArrived(std::string_view text, std::size_t known, bool whole) {
    if (scanDecided_ == Scan::Reader || scanDone_)
        return;
    if (scanDecided_ == Scan::Undecided) {
        if (known < kHead && !whole)
            return;
        const std::size_t n = bound_.Scan(text.substr(0, std::min(known, kHead)));
        if (bound_.Decodes()) {
            scanDecided_ = Scan::Reader;
            return;
        }
        scanDecided_ = Scan::Here;
        scanning_ = n;
        scanDone_ = bound_.Exceeded();
    }
    if (!scanDone_ && known > scanning_) {
        scanning_ += bound_.Scan(text.substr(scanning_, known - scanning_));
        scanDone_ = bound_.Exceeded();
    }
}

std::size_t TLineTap::Limit() const noexcept {
    switch (scan_) {
    case Scan::Here:
        return passed_;
    case Scan::Reader:
        return avail_;
    case Scan::Undecided:
        break;
    }
    return 0;
}

bool TLineTap::Final() const noexcept {
    switch (state_) {
    case State::Ended:
    case State::Failed:
        return true;
    case State::Held:
        return false;
    case State::Open:
        break;
    }
    switch (scan_) {
    case Scan::Here:
        return boundCut_ || (cut_ && passed_ == avail_);
    case Scan::Reader:
        return cut_;
    case Scan::Undecided:
        break;
    }
    return false;
}

bool TLineTap::Ready(std::size_t want) const noexcept {
    if (state_ == State::Held)
        return false;
    return Final() || Limit() >= want;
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
    }
    // The scan reaches the text's end before the reader is told it is whole.
    ScanArrived(text, text.size(), true);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        state_ = State::Ended;
        data_ = text.data();
        avail_ = text.size();
        // Written once: the reader reads it without the lock once served.
        if (scan_ != scanDecided_)
            scan_ = scanDecided_;
        passed_ = scanning_;
        boundCut_ = scanDone_;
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
    // The reader's own scan would have passed the bound in the read that
    // covers the byte passing it.
    if (scan_ == Scan::Here && boundCut_ && !boundReached_) {
        const std::size_t passing = passed_ - (bound_.CutAfterPassingByte() ? 1 : 0);
        boundReached_ = pos <= passing && passing < want;
    }
    const std::size_t limit = Limit();
    if (pos >= limit)
        return 0;
    const std::size_t n = std::min(len, limit - pos);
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
