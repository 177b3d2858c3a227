// SPDX-License-Identifier: Apache-2.0
#include "link/text_encoding.h"

#include "link/utf8.h"

#include <cerrno>
#include <cstdint>
#include <iconv.h>

namespace {

// Converts bytes of a named encoding to UTF-8 and checks UTF-8 itself. The constructor settles for
// good whether an object passes UTF-8 through, uses an iconv descriptor or converts nothing, and
// ToUtf8 follows that choice. The descriptor carries shift state between calls, so the mutex
// covers a whole conversion.
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

} // namespace

bool IsWellFormedUtf8(std::string_view bytes) noexcept {
    std::size_t i = 0;
    std::uint32_t cp = 0;
    while (i < bytes.size()) {
        if (!NextUtf8Character(bytes, i, cp))
            return false;
    }
    return true;
}

bool TTextEncoding::IsUtf8Name(std::string_view name) noexcept {
    constexpr std::string_view kUtf8 = "utf-8";
    // Only the hyphenated spelling matches: "Utf-8" does, while "utf8" has four characters and
    // fails here.
    if (name.size() != kUtf8.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (Lower(name[i]) != kUtf8[i])
            return false;
    }
    return true;
}

TTextEncoding::TTextEncoding(std::string name) : name_(std::move(name)) {
    utf8_ = IsUtf8Name(name_);
    if (!utf8_) {
        const iconv_t cd = iconv_open("UTF-8", name_.c_str());
        if (cd != kNoConverter)
            cd_ = cd;
    }
}

TTextEncoding::~TTextEncoding() {
    if (cd_)
        iconv_close(static_cast<iconv_t>(cd_));
}

std::optional<std::string> TTextEncoding::ToUtf8(std::string_view bytes) const {
    if (utf8_) {
        if (!IsWellFormedUtf8(bytes))
            return std::nullopt;
        return std::string(bytes);
    }
    if (!cd_)
        return std::nullopt;
    const std::lock_guard lock(mutex_);
    const auto cd = static_cast<iconv_t>(cd_);
    iconv(cd, nullptr, nullptr, nullptr, nullptr); // back to the initial state
    // Four output bytes per input byte plus 16, so 4 bytes get 32; the 16 keep the buffer
    // non-empty for empty input, so that doubling it can always help.
    std::string out(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    std::size_t done = 0;
    // The input, then the flush that ends a stateful encoding's last shift.
    for (bool flushing = false;;) {
        // Resizing may move the buffer, so the write position is worked out afresh from the offset
        // on every pass.
        char* to = out.data() + done;
        std::size_t outLeft = out.size() - done;
        const std::size_t r = flushing ? iconv(cd, nullptr, nullptr, &to, &outLeft)
                                       : iconv(cd, &in, &inLeft, &to, &outLeft);
        done = out.size() - outLeft;
        if (r == static_cast<std::size_t>(-1)) {
            if (errno != E2BIG)
                return std::nullopt; // EILSEQ: invalid; EINVAL: incomplete
            // iconv has already moved in and inLeft past what it converted, so the next pass
            // resumes there.
            out.resize(out.size() * 2);
            continue;
        }
        if (flushing)
            break;
        flushing = true;
    }
    out.resize(done);
    if (!IsWellFormedUtf8(out))
        return std::nullopt;
    return out;
}
