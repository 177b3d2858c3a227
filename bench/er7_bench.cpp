// SPDX-License-Identifier: Apache-2.0
// The ER7 reader: files of typical referrals, and one message with a 48 MiB
// field, read into XML documents, beside the client's load of what it made.
// Prints figures; asserts nothing.
//   er7_bench
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/median.h"
#include "link/er7.h"
#include "link/xml_document.h"

namespace {

// Referrals one after another, each with its own control ID, up to `size`.
std::string Batch(std::size_t size) {
    std::string s = "FHS|^~\\&|NORTHVALE\r\n";
    for (int n = 0; s.size() < size; ++n) {
        s += "MSH|^~\\&||NORTHVALE GP PRACTICE|||20261221093015||REF^I12|RFC-" + std::to_string(n) +
             "|P|2.5\r\n";
        s += "PID|||NV-0048213^^^NORTHVALE^MR~X1^^^H^PI||Quellmann^Ilse^Marta|||F|||||"
             "(555)555-0147\r\n";
        s += "OBX|1|FT|||Referred to cardiology: exertional chest pain\\.br\\ECG normal "
             "at rest & BP <140\r\n";
        s += "AL1|1|DA|PCN^Penicillin|SV\r\n";
    }
    return s + "FTS|1\r\n";
}

long PeakMiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

void Row(const char* what, std::size_t bytes, const Er7Reading& reading, double ms, double loadMs) {
    std::size_t xml = 0;
    for (const Er7Message& m : reading.messages)
        xml += m.xml.size();
    std::printf("  %-30s %9zu B %8zu msgs %9.2f ms %7.1f MB/s %6.2f ms/MiB  xml x%.2f  load %8.2f "
                "ms%s\n",
                what, bytes, reading.messages.size(), ms, bytes / ms / 1000,
                ms / (bytes / 1048576.0), double(xml) / double(bytes), loadMs,
                reading.error.empty() ? "" : "  (refused)");
}

} // namespace

int main() {
    std::printf("ER7 read into XML (median of the runs; load: every document made, loaded in "
                "turn)\n");
    for (const std::size_t mib : {1, 16, 60}) {
        const std::string file = Batch(mib << 20);
        const int runs = mib > 1 ? 5 : 20;
        Er7Reading reading;
        const double ms = MedianMs(runs, [&] { reading = ReadEr7(file); });
        TXMLDocument doc;
        const double load = MedianMs(mib > 1 ? 3 : 10, [&] {
            for (const Er7Message& m : reading.messages)
                doc.LoadFromXML(m.xml);
        });
        const std::string what = "referrals, " + std::to_string(mib) + " MiB";
        Row(what.c_str(), file.size(), reading, ms, load);
    }
    // One field of 48 MiB with an escape and an & every 64 bytes.
    std::string field;
    while (field.size() < (std::size_t{48} << 20))
        field += "lesion on the left forearm, changing \\.br\\ margins irregular & d";
    const std::string big = "MSH|^~\\&|||||||ORU^R01|1|P|2.5\rOBX|1|TX|||" + field + "\r";
    Er7Reading reading;
    const double ms = MedianMs(5, [&] { reading = ReadEr7(big); });
    TXMLDocument doc;
    const double load = MedianMs(3, [&] { doc.LoadFromXML(reading.messages.at(0).xml); });
    Row("one 48 MiB field", big.size(), reading, ms, load);
    std::printf("  peak %ld MiB\n", PeakMiB());
}
