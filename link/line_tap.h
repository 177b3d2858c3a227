// SPDX-License-Identifier: Apache-2.0
// A received line handed to a reader (the XML parser on a thread of its own)
// while it still arrives. The receipt feeds its framing through the tap; the
// reader takes the bytes that will reach the parser, exactly those of the
// line's Text(): up to the first NUL or the line feed, a CR before the line
// feed dropped. A read waits until it can be served whole or no more bytes
// will come, so the reader sees the same reads, piece for piece, as a read
// from the complete line would give it, however the bytes arrived.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string_view>

#include "link/line_framing.h"

class TLineTap {
public:
    TLineTap() = default;
    TLineTap(const TLineTap&) = delete;
    TLineTap& operator=(const TLineTap&) = delete;

    // The receipt's side, one thread.
    // Feeds `piece` to `framing` with the reader kept out (the framing may move
    // its bytes), then offers the reader what the framing holds.
    TLineFraming::Step Feed(TLineFraming& framing, std::string_view piece);
    // Before the framing hands its line over: the reader waits from here on
    // until End or Fail.
    void Hold();
    // The receipt brought its line; `text` is its Text(), which must stay
    // where it is until the reader is done.
    void End(std::string_view text);
    // No line for the reader (a receipt error, a close inside the line, a
    // cancel): its reads fail from here on. After End, nothing changes.
    void Fail();

    // The reader's side, one thread.
    // Copies up to `len` bytes from `pos` of the text into `out`: `len` once
    // that many have arrived, fewer only where the text ends. 0 at its end; -1
    // once the receipt failed.
    long Read(std::size_t pos, char* out, std::size_t len);
    // Waits for the receipt's end: the whole text, or nothing when it failed.
    std::optional<std::string_view> Whole();

private:
    enum class State { Open, Held, Ended, Failed };

    // Under the lock: takes the new bytes of what the framing holds.
    void Offer(std::string_view held);
    // Under the lock: whether a read up to byte `want` can be served now.
    bool Ready(std::size_t want) const noexcept;

    std::mutex mutex_;
    std::condition_variable woken_;
    State state_ = State::Open;
    const char* data_ = nullptr;
    std::size_t avail_ = 0;   // bytes the reader may take now
    std::size_t scanned_ = 0; // bytes searched for the cut
    bool cut_ = false;        // the text's end is known (a NUL or the LF came)
    std::size_t want_ = 0;    // while the reader waits: the bytes it waits for
    bool waiting_ = false;
};
