// SPDX-License-Identifier: Apache-2.0
// Find's matcher. Input: one byte giving the needle's length in bytes, one
// byte choosing a piece size, the needle (UTF-8, any bytes), then the text.
// Checks that a search in pieces answers as a whole one does, that both agree
// with a character-by-character comparison on short texts, and that the
// search stays linear: the text repeated to 256 KiB and the needle to a
// thousand characters must be searched within half a second (about fifty
// times what it takes in the sanitizer build; a search that compares each
// place against the whole needle takes seconds on near misses), so a slow
// shape is a finding as a crash is.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "display/text_find.h"
#include "link/utf8.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_text_find: %s\n", what);
    std::abort();
}

std::u32string Characters(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        std::uint32_t cp = 0;
        if (NextUtf8Character(s, i, cp)) {
            out.push_back(cp);
        } else {
            out.push_back(0xFFFD);
            ++i;
        }
    }
    return out;
}

bool NaiveIn(const std::u32string& text, const std::u32string& needle) {
    if (needle.size() > text.size())
        return false;
    for (std::size_t at = 0; at + needle.size() <= text.size(); ++at) {
        std::size_t k = 0;
        while (k < needle.size() && FoldCase(text[at + k]) == FoldCase(needle[k]))
            ++k;
        if (k == needle.size())
            return true;
    }
    return false;
}

bool InPieces(const TTextFind& find, std::string_view text, std::size_t piece) {
    TFindCursor at;
    for (;;) {
        const std::size_t before = at.pos;
        const TFindStep step = find.Search(text, at, piece);
        if (step != TFindStep::More)
            return step == TFindStep::Found;
        if (at.pos <= before || at.pos > text.size())
            Fail("a piece did not move on within the text");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::size_t needleBytes = std::min<std::size_t>(data[0], size - 2);
    const std::size_t piece = 1 + data[1];
    const std::string_view needle = in.substr(2, needleBytes);
    const std::string_view text = in.substr(2 + needleBytes);

    const TTextFind find = TTextFind::FromUtf8(needle);
    const bool whole = find.In(text);
    if (InPieces(find, text, piece) != whole)
        Fail("searched in pieces, the answer differs");
    if (text.size() <= 2048 && NaiveIn(Characters(text), Characters(needle)) != whole)
        Fail("the answer differs from a comparison at every place");

    if (needle.empty() || text.empty())
        return 0;
    // Characters as the matcher reads them (a stray byte is one).
    const std::size_t needleChars = Characters(needle).size();
    std::string longNeedle;
    for (std::size_t chars = 0; chars < 1000; chars += needleChars)
        longNeedle += needle;
    std::string longText;
    while (longText.size() < (256u << 10))
        longText += text;
    const TTextFind slow = TTextFind::FromUtf8(longNeedle);
    const auto start = std::chrono::steady_clock::now();
    (void)slow.In(longText);
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(500))
        Fail("256 KiB took more than half a second: the search is not linear for this shape");
    return 0;
}
