// SPDX-License-Identifier: Apache-2.0
// A received line handed to a reader (the XML parser on a thread of its own)
// while it still arrives. The receipt feeds its framing through the tap; the
// reader takes the bytes that will reach the parser, exactly those of the
// line's Text(): up to the first NUL or the line feed, a CR before the line
// feed dropped. A read waits until it can be served whole or no more bytes
// will come, so the reader sees the same reads, piece for piece, as a read
// from the complete line would give it, however the bytes arrived.
//
// The bound on start tags (xml_impl::StartTagBound) is checked here, on the
// receipt's thread, where it costs the parse nothing: the reader is served
// only bytes the scan let through, and the input ends where the bound was
// passed, as the reader's own scan would end it. A text the scan must decode
// (its cut then depends on the reader's pieces) is left to the reader's scan.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "link/line_framing.h"
#include "link/xml_tag_bound.h"

class TLineTap {
public:
    TLineTap() = default;
    TLineTap(const TLineTap&) = delete;
    TLineTap& operator=(const TLineTap&) = delete;

    // The receipt's side, one thread.
    // Runs `start` once, from the Feed after which the framing holds `bytes`
    // or more of a line not yet ended (a reader that only a long line is
    // worth); until then the tap only feeds the framing, and the reader is
    // offered everything so far with the next piece.
    void OnLongLine(std::size_t bytes, std::function<void()> start);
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
    // that many have arrived, fewer only where the input ends. 0 at its end; -1
    // once the receipt failed.
    long Read(std::size_t pos, char* out, std::size_t len);
    // Whether the reader scans start tags itself; known from its first byte on.
    bool ReaderScans() const noexcept { return scan_ == Scan::Reader; }
    // Waits for the receipt's end: the whole text, or nothing when it failed.
    std::optional<std::string_view> Whole();
    // After Whole(), unless the reader scans: whether the reader's input ended
    // where the bound was passed (a read reached that place), and the bound.
    bool BoundReached() const noexcept { return boundReached_; }
    const xml_impl::StartTagBound& Bound() const noexcept { return bound_; }

private:
    enum class State { Open, Held, Ended, Failed };
    enum class Scan { Undecided, Here, Reader };

    // Feed without the start of a reader.
    TLineFraming::Step Take(TLineFraming& framing, std::string_view piece);
    // Receipt thread: looks for the text's end in the new bytes held.
    void Search(std::string_view held);
    // Receipt thread, outside the lock: scans what arrived of `text` up to
    // `known` bytes (all of the text when `whole`).
    void ScanArrived(std::string_view text, std::size_t known, bool whole);
    // Under the lock: the bytes the reader may take now, and whether no more
    // will come.
    std::size_t Limit() const noexcept;
    bool Final() const noexcept;
    // Under the lock: whether a read up to byte `want` can be served now.
    bool Ready(std::size_t want) const noexcept;

    std::mutex mutex_;
    std::condition_variable woken_;
    State state_ = State::Open;
    const char* data_ = nullptr;
    std::size_t avail_ = 0; // bytes of the text offered so far
    bool cut_ = false;      // the text's end is known (a NUL or the LF came)
    std::size_t want_ = 0;  // while the reader waits: the bytes it waits for
    bool waiting_ = false;

    // The scan and the search: bound_ and the members marked "receipt side"
    // belong to the receipt's thread; the rest is shared under the lock.
    std::size_t longFrom_ = 0;
    std::function<void()> onLong_;
    xml_impl::StartTagBound bound_;
    Scan scan_ = Scan::Undecided;
    std::size_t passed_ = 0;             // bytes the scan let through
    bool boundCut_ = false;              // the scan ended the input at passed_
    bool boundReached_ = false;          // a read reached passed_ after boundCut_
    std::size_t searched_ = 0;           // receipt side: bytes searched for the cut
    std::size_t known_ = 0;              // receipt side: bytes of the text known
    bool foundCut_ = false;              // receipt side: the text's end is known
    std::size_t offered_ = 0;            // receipt side: bytes held when last offered
    bool offeredCut_ = false;            // receipt side: the end known was offered
    std::size_t scanning_ = 0;           // receipt side: bytes scanned
    bool scanDone_ = false;              // receipt side: the bound was passed
    Scan scanDecided_ = Scan::Undecided; // receipt side
};
