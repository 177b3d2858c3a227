// SPDX-License-Identifier: Apache-2.0
// Line breaks as this program reads them everywhere: CR LF, a lone CR and a
// lone LF each end one line (LF CR is two breaks).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// The length of the line break at `text[i]`: 2 for CR LF, 1 for a lone CR or
// LF, 0 for anything else (and past the end). `Text` is any string of UTF-8 or
// UTF-16 code units (std::string_view, QString).
template <class Text> constexpr std::size_t LineBreakAt(const Text& text, std::size_t i) {
    const auto size = static_cast<std::size_t>(text.size());
    if (i >= size)
        return 0;
    if (text[i] == u'\n')
        return 1;
    if (text[i] != u'\r')
        return 0;
    return i + 1 < size && text[i + 1] == u'\n' ? 2 : 1;
}

// The lines of `text`, without their breaks. A break at the very end starts no
// further line; empty text has none.
inline std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t n = LineBreakAt(text, i)) {
            lines.push_back(text.substr(start, i - start));
            i += n;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

// `text` without one line break at its end, if it has one.
constexpr std::string_view WithoutFinalLineBreak(std::string_view text) noexcept {
    if (text.ends_with("\r\n"))
        text.remove_suffix(2);
    else if (text.ends_with('\n') || text.ends_with('\r'))
        text.remove_suffix(1);
    return text;
}
