// SPDX-License-Identifier: Apache-2.0
// Two referrals compared field by field, for one message of growing length:
// the figure to watch is the time per segment, which stays flat when the
// comparison is linear. The right side has an NTE more at the front (every
// later NTE pairs with a changed one) and an OBX more in the middle (no other
// pair moves). Prints figures; asserts nothing.
//   compare_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/median.h"
#include "display/referral_compare.h"
#include "display/referral_reading.h"
#include "link/er7.h"
#include "link/xml_document.h"

namespace {

// One message of `segments` OBX and NTE pairs after its MSH and PID.
std::string Message(int segments, bool inserted) {
    std::string s = "MSH|^~\\&||NORTHVALE|||20261221093015||REF^I12^REF_I12|RFC-1|P|2.5\r"
                    "PID|||NV-0048213^^^NORTHVALE^MR~X1^^^H^PI||Quellmann^Ilse^Marta|||F\r";
    if (inserted)
        s += "NTE|0||an added note\r";
    for (int n = 1; n <= segments / 2; ++n) {
        if (inserted && n == segments / 4)
            s += "OBX|0|ST|ADDED||added\r";
        s += "OBX|" + std::to_string(n) + "|CE|NOTE||PCN^Penicillin~AMX^Amoxicillin\\T\\x||||||F\r";
        s += "NTE|" + std::to_string(n) + "||Referred to cardiology\\.br\\ECG normal\r";
    }
    return s;
}

struct Doc {
    TXMLDocument xml;
    TReferralReading reading;
    explicit Doc(const std::string& er7) {
        xml.LoadFromXML(ReadEr7(er7).messages.at(0).xml);
        reading.SetDocument(xml);
        (void)reading.Fields(); // the reading's own cost is not the comparison's
    }
};

} // namespace

int main() {
    std::printf("Compare (median of the runs; the readings made beforehand)\n");
    for (const int segments : {1000, 10000, 100000, 400000}) {
        const Doc left(Message(segments, false)), right(Message(segments, true));
        std::size_t found = 0;
        const int runs = segments > 10000 ? 3 : 11;
        const double same =
            MedianMs(runs, [&] { found = CompareReferrals(left.reading, left.reading).Count(); });
        const double ms =
            MedianMs(runs, [&] { found = CompareReferrals(left.reading, right.reading).Count(); });
        std::printf("  %7d segments  equal %9.2f ms %7.0f ns/segment   differing %9.2f ms %7.0f "
                    "ns/segment  (%zu differences)\n",
                    segments, same, same * 1e6 / segments, ms, ms * 1e6 / segments, found);
    }
}
