// SPDX-License-Identifier: Apache-2.0
#include "link/line_framing.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace {

constexpr std::size_t kReservedLine = std::size_t{64} << 20;
// Below the allocator's mapping threshold: a small line costs no mmap.
constexpr std::size_t kFirstRoom = std::size_t{64} << 10;
// Lines up to this size are handed out in storage of their own size.
constexpr std::size_t kRightSizeBelow = std::size_t{256} << 10;

// The room of a long line past its first kSmallPart takes huge pages: a 64 MiB
// line then costs some thirty page faults instead of sixteen thousand, and a
// line within kSmallPart no more memory than its own pages.
constexpr std::size_t kSmallPart = std::size_t{2} << 20;
constexpr std::uintptr_t kPageBytes = 4096;

void PreferHugePagesPastSmallPart(std::string& buffer) noexcept {
    if (buffer.capacity() <= 2 * kSmallPart)
        return;
    const auto base = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::uintptr_t from = (base + kSmallPart + kPageBytes - 1) / kPageBytes * kPageBytes;
    const std::uintptr_t to = (base + buffer.capacity()) / kPageBytes * kPageBytes;
    if (to > from)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

// A short line would otherwise carry the whole reservation to the caller, who
// keeps it; copying it is cheap.
void RightSize(std::string& bytes) {
    if (bytes.size() <= kRightSizeBelow)
        bytes.shrink_to_fit();
}

} // namespace

TLineFraming::Step TLineFraming::Feed(std::string_view piece) {
    // A line starts in kFirstRoom from the heap, which a typical referral never
    // leaves; one that outgrows it moves once (at most kFirstRoom bytes) into
    // room for the longest line and one more piece, and never again. That room
    // is address space only; pages are taken as bytes arrive. Past kReservedLine
    // a longer bound grows as usual.
    const std::size_t chunk = std::max(PieceSize, piece.size());
    const std::size_t room = std::min(MaxLineLength, kReservedLine) + chunk;
    if (buffer_.capacity() < std::min(room, kFirstRoom))
        buffer_.reserve(std::min(room, kFirstRoom));
    else if (buffer_.capacity() - buffer_.size() < chunk && buffer_.capacity() < room) {
        buffer_.reserve(room);
        PreferHugePagesPastSmallPart(buffer_);
    }
    buffer_.append(piece);
    return Next();
}

bool TLineFraming::FeedsInPlace(std::size_t bytes) const noexcept {
    // As Feed plans the room: no reserve, and the piece fits.
    const std::size_t chunk = std::max(PieceSize, bytes);
    const std::size_t room = std::min(MaxLineLength, kReservedLine) + chunk;
    return buffer_.capacity() >= std::min(room, kFirstRoom) &&
           buffer_.capacity() - buffer_.size() >= chunk;
}

TLineFraming::Step TLineFraming::Next() {
    // Only bytes not searched before can hold the line feed.
    const std::size_t lf = buffer_.find('\n', searched_);
    if (lf != std::string::npos || buffer_.size() > MaxLineLength) {
        if (lf == std::string::npos || lf > MaxLineLength) {
            lineEnd_ = std::string::npos;
            return Step::TooLong;
        }
        lineEnd_ = lf;
        return Step::Line;
    }
    searched_ = buffer_.size();
    return Step::More;
}

TReceivedLine TLineFraming::TakeLine() {
    if (lineEnd_ == std::string::npos)
        throw std::logic_error("TLineFraming::TakeLine without a complete line");
    // The line keeps the buffer's storage; only the few bytes after it move.
    TReceivedLine line;
    line.sent = std::move(buffer_);
    buffer_.assign(line.sent, lineEnd_ + 1);
    line.sent.resize(lineEnd_);
    RightSize(line.sent);
    searched_ = 0;
    lineEnd_ = std::string::npos;
    return line;
}

TReceivedLine TLineFraming::TakeUnended() {
    TReceivedLine line;
    line.sent = std::move(buffer_);
    line.closedInLine = true;
    RightSize(line.sent);
    Clear();
    return line;
}

void TLineFraming::Clear() noexcept {
    buffer_.clear();
    buffer_.shrink_to_fit(); // a huge line of the last exchange is not kept
    searched_ = 0;
    lineEnd_ = std::string::npos;
}
