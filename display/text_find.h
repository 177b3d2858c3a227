// SPDX-License-Identifier: Apache-2.0
// Case-insensitive search for one needle in UTF-8 texts, in time linear in
// the text and the needle whatever their shape (Knuth-Morris-Pratt over the
// case-folded characters), and resumable: a long text is searched a piece at a
// time, so that a window can give its event loop back between pieces.
//
// Matching is Qt's QString::contains(needle, Qt::CaseInsensitive) over the
// text as QString::fromUtf8 decodes it: each character compared by its simple
// case folding (display/case_fold_data.h), a byte that starts no well-formed
// character read as U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Where a search within one text stands.
struct TFindCursor {
    std::size_t pos = 0;     // the next byte to read, on a character's start
    std::size_t matched = 0; // characters of the needle matched just before pos
};

enum class TFindStep { Found, NotFound, More };

class TTextFind {
public:
    // The needle's characters; any length (the window bounds what is typed).
    explicit TTextFind(std::u32string_view needle);
    // The needle as UTF-8, decoded as texts are.
    static TTextFind FromUtf8(std::string_view needle);

    bool Empty() const noexcept { return needle_.empty(); }
    std::size_t Length() const noexcept { return needle_.size(); }

    // Searches `text` from `at` on and stops once about `budget` bytes have
    // been read (never inside a character): Found (at.pos just past the
    // match), NotFound (the text's end reached), or More (call again with the
    // same text and cursor). An empty needle is found at once.
    TFindStep Search(std::string_view text, TFindCursor& at, std::size_t budget) const;
    // Whether the needle occurs in `text`.
    bool In(std::string_view text) const;

private:
    std::u32string needle_;           // folded
    std::vector<std::uint32_t> fail_; // longest proper border of each prefix
};

// The simple case folding of one character (itself for most).
char32_t FoldCase(char32_t c) noexcept;
