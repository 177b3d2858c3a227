// SPDX-License-Identifier: Apache-2.0
// Find's matcher on one long value, at 16, 32 and 64 MiB side by side: each
// shape's time should about double with the input. The shapes are the slow
// ones for a naive search (a 1,000-character needle whose every place but the
// last matches) in ASCII and past it, plus a plain short needle. Also the
// cost of one window slice's piece. Prints figures; asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/median.h"
#include "display/text_find.h"

namespace {

struct Shape {
    const char* what;
    std::string unit;      // the value repeats it
    std::u32string needle; // found nowhere
};

} // namespace

int main() {
    const std::vector<Shape> shapes = {
        {"ASCII, 1,000 chars, near misses", "a", std::u32string(999, U'A') + U"b"},
        {"e-acute, 1,000 chars, near misses", "\xC3\xA9", std::u32string(999, U'\u00C9') + U"!"},
        {"Greek, 1,000 chars, near misses", "\xCF\x83", std::u32string(999, U'\u03A3') + U"!"},
        {"short ASCII needle in text", "Quellmann^Ilse^Marta ", U"quelmann"},
    };
    std::printf("Find in one value (median of 3)              16 MiB       32 MiB       64 MiB   "
                "64/32\n");
    for (const Shape& shape : shapes) {
        const TTextFind find(shape.needle);
        double ms[3] = {};
        for (int k = 0; k < 3; ++k) {
            std::string value;
            const std::size_t size = std::size_t(16) << (20 + k);
            value.reserve(size + shape.unit.size());
            while (value.size() < size)
                value += shape.unit;
            bool found = false;
            ms[k] = MedianMs(3, [&] { found = find.In(value); });
            if (found)
                std::printf("  (%s: found, the shape is wrong)\n", shape.what);
        }
        std::printf("  %-40s %9.1f ms %9.1f ms %9.1f ms   %4.2f\n", shape.what, ms[0], ms[1], ms[2],
                    ms[2] / ms[1]);
    }
    // One piece of a window slice (256 KiB): far below the slice's 30 ms.
    std::string value;
    while (value.size() < (64u << 20))
        value += "\xC3\xA9";
    const TTextFind find(std::u32string(999, U'\u00C9') + U"!");
    const double piece = MedianMs(9, [&] {
        TFindCursor at;
        (void)find.Search(value, at, 256 * 1024);
    });
    std::printf("  %-40s %9.3f ms\n", "one 256 KiB piece, e-acute needle", piece);
    return 0;
}
