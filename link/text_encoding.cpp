// SPDX-License-Identifier: Apache-2.0
#include "link/text_encoding.h"

#include <cerrno>
#include <cstdint>
#include <iconv.h>

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

} // namespace

bool IsWellFormedUtf8(std::string_view bytes) noexcept {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t cp;
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            cp = b & 0x07;
        } else {
            return false;
        }
        if (bytes.size() - i < len)
            return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto c = static_cast<unsigned char>(bytes[i + k]);
            if ((c & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

bool TTextEncoding::IsUtf8Name(std::string_view name) noexcept {
    constexpr std::string_view kUtf8 = "utf-8";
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
    std::string out(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    std::size_t done = 0;
    // The input, then the flush that ends a stateful encoding's last shift.
    for (bool flushing = false;;) {
        char* to = out.data() + done;
        std::size_t outLeft = out.size() - done;
        const std::size_t r = flushing ? iconv(cd, nullptr, nullptr, &to, &outLeft)
                                       : iconv(cd, &in, &inLeft, &to, &outLeft);
        done = out.size() - outLeft;
        if (r == static_cast<std::size_t>(-1)) {
            if (errno != E2BIG)
                return std::nullopt; // EILSEQ: invalid; EINVAL: incomplete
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
