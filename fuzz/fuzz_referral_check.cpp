// SPDX-License-Identifier: Apache-2.0
// The check of a loaded document, as the Message window and referral-tool
// would run it. Input: an XML document. Beyond crashes and sanitizer reports
// it checks that the check never stops on an error of its own, that its counts
// are those of the problems it lists, that the list keeps its bound, and that
// every problem names its message, its element and a text, that an element's
// position lies within the input's lines, and that the problems found by
// element hold each problem under its element.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "display/referral_check.h"
#include "display/referral_problems.h"
#include "link/xml_document.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_referral_check: %s\n", what);
    std::abort();
}

void CheckCounts(const TReferralReading& reading, const TReferralCheck& check,
                 std::size_t maxProblems) {
    if (check.problems.size() > maxProblems)
        Fail("more problems listed than the bound lets in");
    std::size_t counts[3] = {};
    for (const TReferralProblem& p : check.problems) {
        ++counts[static_cast<int>(p.severity)];
        if (p.text.empty())
            Fail("a problem without a text");
        if (p.text.starts_with("The check stopped"))
            Fail(p.text.c_str());
        if (p.message >= static_cast<int>(reading.Messages().size()))
            Fail("a problem of a message that is not there");
        if (!reading.Messages().empty() && !p.node)
            Fail("a problem of a message without its element");
        if (p.place.empty())
            Fail("a problem without a place");
    }
    const std::size_t total = check.errors + check.warnings + check.notes;
    if (total < check.problems.size() || (total > check.problems.size()) != check.more)
        Fail("the counts and the list disagree");
    if (!check.more &&
        (counts[0] != check.errors || counts[1] != check.warnings || counts[2] != check.notes))
        Fail("the counts are not those of the problems listed");
    if (total == 0 && check.Summary() != "no problems")
        Fail("no problems said otherwise");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TXMLDocument doc;
    try {
        doc.LoadFromXML(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const std::exception&) {
        return 0; // not well-formed: nothing to check
    }
    TReferralReading reading;
    reading.SetDocument(doc);
    CheckCounts(reading, CheckReferral(reading), kMaxReferralProblems);
    const auto lines = std::size_t(std::count(data, data + size, '\n')) + 1;
    TReferralProblems problems;
    problems.Check(reading);
    for (std::size_t i = 0; i < problems.All().size(); ++i) {
        const TReferralProblem& p = problems.All()[i];
        if (!p.node)
            continue;
        if (p.position.line < 1 || std::size_t(p.position.line) > lines || p.position.column < 0)
            Fail("an element placed outside the input");
        const auto within = problems.Within(p.node);
        if (std::find(within.begin(), within.end(), std::uint32_t(i)) == within.end())
            Fail("a problem not found under its element");
        (void)problems.FieldLines(p.field);
    }
    TReferralCheckOptions bounded;
    bounded.maxProblems = 3;
    bounded.version = Hl7Version(static_cast<int>(size % 11));
    CheckCounts(reading, CheckReferral(reading, bounded), bounded.maxProblems);
    return 0;
}
