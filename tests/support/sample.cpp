// SPDX-License-Identifier: Apache-2.0
#include "tests/support/sample.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

// Reads sample files from the source tree in binary mode, so that no line end is translated, and
// SampleLine builds on the bytes that SampleBytes returns.
std::string SampleBytes(const std::string& name) {
    const std::string path = std::string(REFERRAL_SOURCE_DIR) + "/samples/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw std::runtime_error("cannot read " + path);
    return bytes;
}

std::string SampleLine(const std::string& name) {
    std::string line = SampleBytes(name);
    // At most one line feed goes; "a\n\n" keeps its first.
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    return line;
}
