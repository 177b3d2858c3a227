// SPDX-License-Identifier: Apache-2.0
// XML's white space, which a text made only of is layout rather than content.
#pragma once

#include <string_view>

// True when `text` holds only space, tab, CR and LF (or nothing): a no-break
// space and other Unicode spaces are content.
constexpr bool IsXmlBlank(std::string_view text) noexcept {
    for (const char c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return false;
    return true;
}
