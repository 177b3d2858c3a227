// SPDX-License-Identifier: Apache-2.0
// Scaling figures: each shape at a size and at twice and four times that size,
// with the time's ratio to the size before (about 2 for a linear cost), for
// the load's start tags and the address history. The history's rows also show
// the peak memory of a process that only reads the file, beside the file's size.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "link/exception.h"
#include "link/history.h"
#include "link/xml_document.h"

namespace {

using Clock = std::chrono::steady_clock;

double BestSeconds(const std::function<void()>& run, int rounds = 3) {
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// This process's peak resident memory so far, in bytes.
long PeakBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6) * 1024L;
    return -1;
}

// The peak resident memory of this program started afresh in `mode` on `path`
// (its own figure: a forked copy starts with all the pages of its parent).
long PeakBytesOfFreshRun(const char* mode, const std::string& path) {
    const std::string command =
        "/proc/" + std::to_string(::getpid()) + "/exe " + mode + " '" + path + "'";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out)
        return -1;
    long peak = -1;
    if (std::fscanf(out, "%ld", &peak) != 1)
        peak = -1;
    ::pclose(out);
    return peak;
}

// The document of a shape, about `bytes` long.
using Shape = std::string (*)(std::size_t bytes);

std::string Fields(std::size_t bytes) {
    std::string s = "<HL7XML><REF_I12><PID>";
    while (s.size() < bytes)
        s += "<PID.5><XPN.1>Quellmann</XPN.1><XPN.2>Ilse</XPN.2></PID.5>";
    return s + "</PID></REF_I12></HL7XML>";
}

// Elements of as many attributes as one may carry.
std::string WideElements(std::size_t bytes) {
    std::string one = "<e";
    for (int i = 0; i < 1024; ++i)
        one += " a" + std::to_string(i) + "=\"1\"";
    one += "/>";
    std::string s = "<r>";
    while (s.size() < bytes)
        s += one;
    return s + "</r>";
}

// Many empty elements under as many namespace declarations as may be in scope.
std::string UnderDeclarations(std::size_t bytes) {
    std::string s = "<r";
    for (int i = 0; i < 256; ++i)
        s += " xmlns:p" + std::to_string(i) + "=\"urn:u\"";
    s += ">";
    while (s.size() < bytes)
        s += "<a/>";
    return s + "</r>";
}

// One element of ever more namespace declarations: refused at the bound, so
// its cost stops growing with the input.
std::string OneElementOfDeclarations(std::size_t bytes) {
    std::string s = "<r";
    for (int i = 0; s.size() < bytes; ++i)
        s += " xmlns:p" + std::to_string(i) + "=\"urn:u\"";
    return s + "/>";
}

void Load(const std::string& doc) {
    TXMLDocument d;
    try {
        d.LoadFromXML(doc);
    } catch (const EDOMParseError&) {
    }
}

void PrintLoad(const char* name, Shape shape, std::size_t base) {
    double before = 0;
    for (std::size_t size = base; size <= 4 * base; size *= 2) {
        const std::string doc = shape(size);
        const double t = BestSeconds([&] { Load(doc); });
        std::printf("  %-44s %8.1f MiB %9.3f s", name, double(doc.size()) / (1 << 20), t);
        if (before > 0)
            std::printf("   x%.2f", t / before);
        std::printf("\n");
        before = t;
    }
}

void PrintHistory(const char* name, const std::string& line, std::size_t base) {
    const std::string path = "/tmp/scaling_bench_history." + std::to_string(::getpid());
    double before = 0;
    for (std::size_t size = base; size <= 4 * base; size *= 2) {
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            std::string block;
            while (block.size() < (1 << 20))
                block += line;
            for (std::size_t written = 0; written < size; written += block.size())
                out << block;
        }
        const TAddressHistory history(path);
        const double t = BestSeconds([&] { (void)history.Load(); }, 5);
        const long peak = PeakBytesOfFreshRun("--load-history", path);
        const long idle = PeakBytesOfFreshRun("--idle", path);
        const double file = double(size);
        std::printf("  %-44s %8.1f MiB %9.3f s", name, file / (1 << 20), t);
        std::printf(before > 0 ? "   x%.2f" : "        ", before > 0 ? t / before : 0.0);
        std::printf("   peak %6.0f MiB (%.1f x the file)\n", double(peak - idle) / (1 << 20),
                    double(peak - idle) / file);
        before = t;
    }
    const TAddressHistory history(path);
    const double t = BestSeconds([&] { (void)history.Record("203.0.113.9"); }, 1);
    std::printf("  %-44s %8.1f MiB %9.3f s\n", "  and one update of the largest",
                double(4 * base) / (1 << 20), t);
    std::remove(path.c_str());
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--load-history") {
        const THistoryEntries entries = TAddressHistory(argv[2]).Load();
        std::printf("%ld\n", entries.empty() ? -1 : PeakBytes());
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "--idle") {
        std::printf("%ld\n", PeakBytes());
        return 0;
    }
    std::printf("Scaling: each size twice the one before; about x2.00 is linear\n");
    std::printf(" Load\n");
    PrintLoad("fields (the common shape)", Fields, 16 << 20);
    PrintLoad("elements of 1,024 attributes (the bound)", WideElements, 16 << 20);
    PrintLoad("under 256 declarations in scope (the bound)", UnderDeclarations, 8 << 20);
    PrintLoad("one element of declarations (refused)", OneElementOfDeclarations, 1 << 20);
    std::printf(" Address history (read at start-up)\n");
    PrintHistory("lines \"192.168.100.200\"", "192.168.100.200\r\n", 8 << 20);
    PrintHistory("empty lines", "\n", 8 << 20);
    return 0;
}
