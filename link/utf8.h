// SPDX-License-Identifier: Apache-2.0
// Where UTF-8 text may be cut: never before a continuation byte.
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
