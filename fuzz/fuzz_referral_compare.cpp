// SPDX-License-Identifier: Apache-2.0
// Two referrals compared field by field. The input holds both documents,
// split at its first NUL byte (neither XML nor ER7 holds one); each side is
// ER7 (its first message) when it looks like it, XML otherwise. Beyond
// crashes and sanitizer reports it checks that a document equals itself, that
// comparing the other way round finds the same places with added and removed
// swapped, that every kind agrees with the values it shows, and that listing
// the equal fields adds only Equal entries.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "display/referral_compare.h"
#include "display/referral_reading.h"
#include "link/er7.h"
#include "link/exception.h"
#include "link/xml_document.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_referral_compare: %s\n", what);
    std::abort();
}

bool Load(std::string_view bytes, TXMLDocument& doc) {
    try {
        if (LooksLikeEr7(bytes)) {
            const Er7Reading er7 = ReadEr7(bytes);
            if (er7.messages.empty())
                return false;
            doc.LoadFromXML(er7.messages[0].xml);
        } else {
            doc.LoadFromXML(bytes);
        }
    } catch (const Exception&) {
        return false;
    }
    return doc.Active();
}

using K = TReferralDifference::Kind;

void CheckKinds(const std::vector<TReferralDifference>& list) {
    for (const TReferralDifference& d : list) {
        const bool left = !d.leftShown.empty(), right = !d.rightShown.empty();
        if (d.kind == K::Changed && (!left || !right || d.leftShown == d.rightShown))
            Fail("a change without two different values");
        if (d.kind == K::Added && (left || !right || !d.rightElement))
            Fail("an addition that is not on the right only");
        if (d.kind == K::Removed && (!left || right || !d.leftElement))
            Fail("a removal that is not on the left only");
        if (d.place.empty())
            Fail("a difference without a place");
    }
}

// Each entry's place and kind, seen from the left; sorted.
std::vector<std::pair<std::string, K>> Places(const std::vector<TReferralDifference>& list,
                                              bool swapped) {
    std::vector<std::pair<std::string, K>> out;
    for (const TReferralDifference& d : list) {
        K kind = d.kind;
        if (swapped && kind == K::Added)
            kind = K::Removed;
        else if (swapped && kind == K::Removed)
            kind = K::Added;
        out.push_back({d.place, kind});
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = in.find('\0');
    const std::string_view leftBytes = in.substr(0, nul);
    const std::string_view rightBytes =
        nul == std::string_view::npos ? std::string_view() : in.substr(nul + 1);
    TXMLDocument a, b;
    if (!Load(leftBytes, a) || !Load(rightBytes, b))
        return 0;
    TReferralReading left, right;
    left.SetDocument(a);
    right.SetDocument(b);

    const TReferralComparison self = CompareReferrals(left, left);
    if (!self.notes.empty() || !self.differences.empty() || !self.expected.empty())
        Fail("a document that differs from itself");

    const TReferralComparison ab = CompareReferrals(left, right);
    const TReferralComparison ba = CompareReferrals(right, left);
    CheckKinds(ab.differences);
    CheckKinds(ab.expected);
    CheckKinds(ba.differences);
    if (ab.notes.size() != ba.notes.size())
        Fail("notes that depend on the side");
    if (Places(ab.differences, false) != Places(ba.differences, true) ||
        Places(ab.expected, false) != Places(ba.expected, true))
        Fail("the other way round finds other places");
    if (ab.Count() != ab.differences.size())
        Fail("an Equal entry without being asked for");

    const TReferralComparison all = CompareReferrals(left, right, {.withEqual = true});
    std::vector<TReferralDifference> unequal;
    for (const TReferralDifference& d : all.differences)
        if (d.kind != K::Equal)
            unequal.push_back(d);
    if (Places(unequal, false) != Places(ab.differences, false) || all.Count() != ab.Count())
        Fail("listing the equal fields changes the differences");
    return 0;
}
