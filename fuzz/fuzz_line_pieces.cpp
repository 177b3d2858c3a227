// SPDX-License-Identifier: Apache-2.0
// The line framing fed a stream in pieces of changing sizes: the first input
// byte says how many piece sizes follow (1 to 8), each size byte gives one (see
// PieceSize), the sizes repeat in turn, and the rest is the
// stream. Every line, the refusal of a line past the bound and the bytes of a
// line never ended must come out as a plain split of the stream at its line
// feeds gives them, whatever the pieces.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "link/line_framing.h"

namespace {

constexpr std::size_t kMaxLine = 1024;

[[noreturn]] void Fail(const char* what, std::size_t at) {
    std::fprintf(stderr, "fuzz_line_pieces: %s (line starting at byte %zu)\n", what, at);
    std::abort();
}

// 1 to 192 bytes, or a few bytes either side of 1 to 8 KiB (195: 1,023, 196:
// 1,024, 197: 1,025), where the receive's own 1,024 bytes fall.
std::size_t PieceSize(std::uint8_t b) {
    if (b < 192)
        return std::size_t(b) + 1;
    return std::size_t(1024) * (std::size_t(b - 192) / 8 + 1) + (b & 7) - 4;
}

struct Outcome {
    std::vector<std::string> lines; // the bytes before each line feed
    bool tooLong = false;           // the stream ended in a refusal
    bool unended = false;           // bytes after the last line feed
    std::string rest;               // those bytes
};

// What the stream makes, from the stream alone: a line is refused once it holds
// more than kMaxLine bytes before its line feed.
Outcome Split(std::string_view stream) {
    Outcome o;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t lf = stream.find('\n', pos);
        const std::size_t length = (lf == std::string_view::npos ? stream.size() : lf) - pos;
        if (length > kMaxLine) {
            o.tooLong = true;
            return o;
        }
        if (lf == std::string_view::npos) {
            o.unended = length > 0;
            o.rest = std::string(stream.substr(pos));
            return o;
        }
        o.lines.emplace_back(stream.substr(pos, length));
        pos = lf + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t count = std::min<std::size_t>((data[0] & 7) + 1, size - 1);
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < count; ++i)
        sizes.push_back(PieceSize(data[1 + i]));
    if (sizes.empty())
        sizes.push_back(1);
    const std::string_view stream(reinterpret_cast<const char*>(data + 1 + count),
                                  size - 1 - count);

    TLineFraming framing;
    framing.MaxLineLength = kMaxLine;
    framing.PieceSize = 64;
    Outcome got;
    std::size_t at = 0;
    for (std::size_t turn = 0; at < stream.size() && !got.tooLong; ++turn) {
        const std::string_view piece = stream.substr(at, sizes[turn % sizes.size()]);
        at += piece.size();
        for (TLineFraming::Step step = framing.Feed(piece); step != TLineFraming::Step::More;
             step = framing.Next()) {
            if (step == TLineFraming::Step::TooLong) {
                got.tooLong = true;
                break;
            }
            TReceivedLine line = framing.TakeLine();
            if (line.closedInLine)
                Fail("a complete line marked as never ended", at);
            got.lines.push_back(std::move(line.sent));
        }
    }
    if (!got.tooLong && !framing.Empty()) {
        TReceivedLine line = framing.TakeUnended();
        if (!line.closedInLine || !line.Line().empty())
            Fail("a line never ended did not come back marked and empty", at);
        got.unended = true;
        got.rest = std::move(line.sent);
        if (!framing.Empty())
            Fail("bytes held after the unended line was taken", at);
    }

    const Outcome want = Split(stream);
    if (got.lines.size() != want.lines.size())
        Fail(got.lines.size() < want.lines.size() ? "a line was lost" : "a line too many", at);
    for (std::size_t i = 0; i < want.lines.size(); ++i)
        if (got.lines[i] != want.lines[i])
            Fail("a line differs from the bytes before its line feed", i);
    if (got.tooLong != want.tooLong)
        Fail(want.tooLong ? "a line past the bound was not refused"
                          : "a line within the bound refused",
             at);
    if (got.unended != want.unended || (want.unended && got.rest != want.rest))
        Fail("the bytes after the last line feed differ", at);
    return 0;
}
