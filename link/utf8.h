// SPDX-License-Identifier: Apache-2.0
// Where UTF-8 text may be cut (never before a continuation byte), and its
// characters counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// A byte that continues a character (10xxxxxx) rather than starting one.
constexpr bool IsUtf8Continuation(char c) noexcept {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The longest start of `text` of at most `bytes` bytes that ends on a
// character boundary.
constexpr std::string_view Utf8Prefix(std::string_view text, std::size_t bytes) noexcept {
    if (text.size() <= bytes)
        return text;
    std::size_t end = bytes;
    while (end > 0 && IsUtf8Continuation(text[end]))
        --end;
    return text.substr(0, end);
}

// Characters of UTF-8 text; a stray continuation byte counts with its lead.
constexpr std::size_t Utf8CharacterCount(std::string_view text) noexcept {
    std::size_t count = 0;
    for (const char c : text)
        count += IsUtf8Continuation(c) ? 0 : 1;
    return count;
}

// The first `chars` characters of UTF-8 text, cut on a character boundary.
constexpr std::string_view Utf8FirstCharacters(std::string_view text, std::size_t chars) noexcept {
    std::size_t end = 0;
    for (std::size_t seen = 0; end < text.size(); ++end) {
        if (!IsUtf8Continuation(text[end]) && seen++ == chars)
            break;
    }
    return text.substr(0, end);
}

// Decodes the well-formed character at `i` into `cp` and steps past it. False
// (and `i` unchanged) for a stray or overlong sequence, a surrogate, a value past
// U+10FFFF or a character cut off at the end.
constexpr bool NextUtf8Character(std::string_view text, std::size_t& i,
                                 std::uint32_t& cp) noexcept {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
        cp = b;
        ++i;
        return true;
    }
    std::size_t len = 0;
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
    if (text.size() - i < len)
        return false;
    for (std::size_t k = 1; k < len; ++k) {
        if (!IsUtf8Continuation(text[i + k]))
            return false;
        cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
    i += len;
    return true;
}
