// SPDX-License-Identifier: Apache-2.0
// What of a received line reaches the XML parser.
#pragma once

#include <cstddef>
#include <string_view>

// The most bytes a line may hold before its line feed, received or opened from a file.
inline constexpr std::size_t kMaxLineBytes = std::size_t{64} << 20;

// A received line ends at its first NUL byte; nothing after it is ever parsed.
// The window puts the line through its hidden memo on the way to the parser: the
// memo keeps the last line received, also when its load fails, and the parser is
// given exactly what the memo reads back. The memo and TXMLDocument::LoadFromXML
// both cut with this one function, so the text kept and the text parsed agree.
inline std::string_view UpToFirstNul(std::string_view line) noexcept {
    return line.substr(0, line.find('\0'));
}
