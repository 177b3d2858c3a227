// SPDX-License-Identifier: Apache-2.0
// Hiding a patient's value: one field of 4, 16 and 64 MiB in three shapes,
// masked as the hidden view masks it; then the de-identified copy of a
// referral whose PID-5 is that large, its bytes alone and with the copy
// loaded and checked again. The time per MiB stays the same as the value
// grows when masking is linear. Prints figures; asserts nothing.
//   hide_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "display/referral_hide.h"
#include "display/referral_hide_copy.h"
#include "display/referral_reading.h"
#include "link/xml_document.h"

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

// The copy of a referral with one PID-5 of `size` bytes, as written with XML
// escapes; `checked` adds loading the copy and checking it.
double CopyMs(int runs, std::size_t size, bool checked) {
    const std::string bytes =
        "<HL7XML><REF_I12><MSH><MSH.1>|</MSH.1><MSH.2>^~\\&amp;</MSH.2></MSH><PID><PID.5>" +
        Repeated("O&apos;Brien^Ilse\\T\\&amp;Ren&#xE9;e~", size) +
        "</PID.5></PID></REF_I12></HL7XML>";
    TXMLDocument doc;
    doc.LoadFromXML(bytes);
    TReferralReading reading;
    reading.SetDocument(doc);
    std::vector<double> ms;
    std::size_t sink = 0;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        sink += (checked ? Hl7DeidentifiedCopy(bytes, doc) : Hl7DeidentifiedBytes(bytes, reading))
                    .size();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    if (sink == 0)
        std::printf("(no copy)\n");
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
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
    std::printf("De-identified copy, one PID-5 (median of 3)\n");
    for (bool checked : {false, true}) {
        std::printf("  %-34s", checked ? "bytes, loaded and checked again" : "bytes alone");
        double last = 0;
        for (std::size_t mib : {4, 16, 64}) {
            last = CopyMs(3, mib << 20, checked);
            std::printf(" %7.1f ms", last);
        }
        std::printf(" %9.2f\n", last / 64);
    }
}
