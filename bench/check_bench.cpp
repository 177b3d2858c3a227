// SPDX-License-Identifier: Apache-2.0
// The check of a referral beside its load, on the same document: the sample
// (which runs with each Connect) and lines of many small elements. The figure
// to watch is check/load, below 1 where the check costs less than the load it
// follows. "check" is what each load adds in the window: the reading's
// records, the check and its index by element (TReferralProblems). Prints
// figures; asserts nothing.
//   check_bench SAMPLE [FILE...]
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/median.h"
#include "display/referral_problems.h"
#include "display/referral_reading.h"
#include "link/xml_document.h"

namespace {

std::string ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The bytes before the first line feed, as a receipt hands them over.
std::string FirstLine(std::string bytes) {
    const std::size_t end = bytes.find('\n');
    if (end != std::string::npos)
        bytes.resize(end);
    if (!bytes.empty() && bytes.back() == '\r')
        bytes.pop_back();
    return bytes;
}

void Row(const char* name, const std::string& line, int runs) {
    TXMLDocument doc;
    const double loadMs = MedianMs(runs, [&] { doc.LoadFromXML(line); });
    TReferralProblems problems;
    const double checkMs = MedianMs(runs, [&] {
        TReferralReading reading;
        reading.SetDocument(doc);
        problems.Check(reading);
    });
    const TReferralCheck& c = problems.Result();
    std::printf("  %-34s %9.1f MiB %11.3f ms %11.3f ms %8.2f   %s%s\n", name,
                double(line.size()) / (1 << 20), loadMs, checkMs, checkMs / loadMs,
                c.Summary().c_str(), c.more ? " (the first 10000 listed)" : "");
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: check_bench SAMPLE [FILE...]\n");
        return 2;
    }
    std::printf("Check beside load (median of the runs)        size        load       check  "
                "check/load\n");
    Row("the sample", FirstLine(ReadFile(argv[1])), 201);
    for (int i = 2; i < argc; ++i) {
        const std::string line = FirstLine(ReadFile(argv[i]));
        const std::string name = argv[i];
        Row(name.substr(name.rfind('/') + 1).c_str(), line, line.size() > (8u << 20) ? 3 : 11);
    }
}
