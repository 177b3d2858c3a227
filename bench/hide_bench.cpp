// SPDX-License-Identifier: Apache-2.0
// Hiding a patient's value: one field of 4, 16 and 64 MiB in three shapes,
// masked as the hidden view masks it. The time per MiB stays the same as the
// value grows when masking is linear. Prints figures; asserts nothing.
//   hide_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "display/referral_hide.h"

namespace {

double MedianMs(int runs, THl7IdentifierKind kind, const std::string& value) {
    std::vector<double> ms;
    std::size_t sink = 0;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        sink += Hl7HiddenValue(kind, value, THl7Delimiters()).size();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    if (sink == 0)
        std::printf("(nothing masked)\n");
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

std::string Repeated(std::string_view unit, std::size_t size) {
    std::string s;
    s.reserve(size + unit.size());
    while (s.size() < size)
        s += unit;
    return s;
}

} // namespace

int main() {
    struct Shape {
        const char* name;
        THl7IdentifierKind kind;
        const char* unit;
    } shapes[] = {
        {"name, plain text", THl7IdentifierKind::Name, "Quellmann "},
        {"address, components", THl7IdentifierKind::Address, "12 High St^^Northvale^NV^1^USA~"},
        {"free text, escapes", THl7IdentifierKind::FreeText, "O\\T\\Brien\\.br\\\xC3\xBC"},
        {"date, repetitions", THl7IdentifierKind::Date, "19700101^D~"},
    };
    std::printf(
        "Hiding one value (median of 5)          4 MiB     16 MiB     64 MiB   ms/MiB at 64\n");
    for (const Shape& s : shapes) {
        std::printf("  %-34s", s.name);
        double last = 0;
        for (std::size_t mib : {4, 16, 64}) {
            const std::string value = Repeated(s.unit, mib << 20);
            last = MedianMs(5, s.kind, value);
            std::printf(" %7.1f ms", last);
        }
        std::printf(" %9.2f\n", last / 64);
    }
}
