// SPDX-License-Identifier: Apache-2.0
// Cutting received bytes into lines: a line runs up to its first line feed, at
// most a bound of bytes before it. Apart from any socket, so that the receive
// loop only receives and another framing can sit beside this one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "link/received_line.h"

// One line as the server sent it.
struct TReceivedLine {
    // The bytes before the line feed exactly as sent, a CR before the LF
    // included. For a line the server closed inside, the bytes it sent of it.
    std::string sent;
    // The server closed its side before the line feed: no line came.
    bool closedInLine = false;

    // Whether the line ended in CR LF.
    bool EndedInCr() const noexcept {
        return !closedInLine && !sent.empty() && sent.back() == '\r';
    }
    // The line without its LF and one CR before it; empty when the server
    // closed inside it, as nothing of a line that never ended is read.
    std::string_view Line() const noexcept {
        if (closedInLine)
            return {};
        return std::string_view(sent).substr(0, sent.size() - (EndedInCr() ? 1 : 0));
    }
    // What of the line reaches the XML parser.
    std::string_view Text() const noexcept { return UpToFirstNul(Line()); }
    // Line() as a string of its own, taking the storage of `sent`.
    std::string TakeLine() && {
        if (closedInLine)
            return {};
        if (EndedInCr())
            sent.pop_back();
        return std::move(sent);
    }
};

class TLineFraming {
public:
    enum class Step {
        More,    // no line yet: feed more bytes
        Line,    // a line is complete: TakeLine gives it
        TooLong, // more than MaxLineLength bytes came before any line feed
    };

    // Most bytes a line may hold before its line feed (its CR counted).
    std::size_t MaxLineLength = kMaxLineBytes;
    // The most bytes one Feed is given; the room for a line is planned with it.
    std::size_t PieceSize = 1024;

    // Adds received bytes and says what they make.
    Step Feed(std::string_view piece);
    // Whether a Feed of `bytes` leaves the bytes held where they are.
    bool FeedsInPlace(std::size_t bytes) const noexcept;
    // What the bytes held make, without new ones: the bytes after a line taken
    // may hold the next.
    Step Next();
    // The complete line; what came after its LF stays for the next one.
    // Only after Next or Feed said Line.
    TReceivedLine TakeLine();
    // The bytes of a line begun and never ended, for a server that closed;
    // nothing is held afterwards.
    TReceivedLine TakeUnended();
    // Whether no bytes are held.
    bool Empty() const noexcept { return buffer_.empty(); }
    // The bytes held, a line begun included; valid until the next change.
    std::string_view Held() const noexcept { return buffer_; }
    // Forgets every byte held and the room planned for a long line.
    void Clear() noexcept;

private:
    std::string buffer_;
    std::size_t searched_ = 0;                // bytes of buffer_ already known to hold no LF
    std::size_t lineEnd_ = std::string::npos; // the LF of the complete line
};
