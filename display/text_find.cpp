// SPDX-License-Identifier: Apache-2.0
#include "display/text_find.h"

#include <algorithm>
#include <limits>

#include "display/case_fold_data.h"
#include "link/utf8.h"

// Folds needle and text alike and compares them character by character. The constructor folds the
// needle once and builds its fallback table; Search folds the text as it reads and keeps its
// progress in the caller's cursor, changing nothing in the finder. FoldCase answers ASCII directly
// and finds the rest by binary search, so the pairs must stay sorted by their first number.
char32_t FoldCase(char32_t c) noexcept {
    if (c < 0x80)
        return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
    const auto* begin = kCaseFoldPairs;
    const auto* end = kCaseFoldPairs + kCaseFoldCount;
    const auto* at = std::lower_bound(
        begin, end, c, [](const std::uint32_t(&pair)[2], char32_t key) { return pair[0] < key; });
    // The search may land on a larger key or the end; either means no pair exists, and the
    // character stays itself.
    return at != end && (*at)[0] == c ? char32_t((*at)[1]) : c;
}

namespace {

// The character at `i`, stepping past it; U+FFFD and one byte for a byte
// that starts no well-formed character, as QString::fromUtf8 reads it.
char32_t NextCharacter(std::string_view text, std::size_t& i) noexcept {
    std::uint32_t cp = 0;
    if (NextUtf8Character(text, i, cp))
        return cp;
    ++i;
    return 0xFFFD;
}

} // namespace

TTextFind::TTextFind(std::u32string_view needle) {
    needle_.reserve(needle.size());
    for (const char32_t c : needle)
        needle_.push_back(FoldCase(c));
    fail_.assign(needle_.size(), 0);
    std::uint32_t k = 0;
    // For "abab" the table becomes 0, 0, 1, 2: after a mismatch at the last b, "a" still counts as
    // matched.
    for (std::size_t i = 1; i < needle_.size(); ++i) {
        while (k > 0 && needle_[i] != needle_[k])
            k = fail_[k - 1];
        if (needle_[i] == needle_[k])
            ++k;
        fail_[i] = k;
    }
}

TTextFind TTextFind::FromUtf8(std::string_view needle) {
    std::u32string chars;
    for (std::size_t i = 0; i < needle.size();)
        chars.push_back(NextCharacter(needle, i));
    return TTextFind(chars);
}

TFindStep TTextFind::Search(std::string_view text, TFindCursor& at, std::size_t budget) const {
    const std::size_t m = needle_.size();
    if (m == 0)
        return TFindStep::Found;
    std::size_t i = at.pos;
    std::size_t j = at.matched;
    // Comparing the remainder first keeps i + budget from overflowing when In passes the largest
    // size. The cursor must not lie past the text's end, or the subtraction wraps.
    const std::size_t stop = text.size() - i <= budget ? text.size() : i + budget;
    while (i < stop) {
        char32_t c;
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            c = byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte;
            ++i;
        } else {
            c = FoldCase(NextCharacter(text, i));
        }
        // Each step back shortens the match by at least one character, and
        // each character read lengthens it by at most one: linear overall.
        while (j > 0 && needle_[j] != c)
            j = fail_[j - 1];
        // A full match returns at once, so j stays below m and needle_[j] is always in range.
        if (needle_[j] == c && ++j == m) {
            at.pos = i;
            at.matched = 0;
            return TFindStep::Found;
        }
    }
    at.pos = i;
    at.matched = j;
    // A multi-byte character begun before stop is read whole, so i can end beyond stop.
    return i >= text.size() ? TFindStep::NotFound : TFindStep::More;
}

bool TTextFind::In(std::string_view text) const {
    TFindCursor at;
    return Search(text, at, std::numeric_limits<std::size_t>::max()) == TFindStep::Found;
}
