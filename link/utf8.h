// SPDX-License-Identifier: Apache-2.0
// Where UTF-8 text may be cut (never before a continuation byte), and its
// characters counted.
#pragma once

#include <cstddef>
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
