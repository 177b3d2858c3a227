// SPDX-License-Identifier: Apache-2.0
// Replays a fuzz target's seeds (its regressions among them) in the ordinary
// build, so every finding stays a test of the normal and the sanitizer runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

TEST(FuzzSeeds, EachSeedRunsCleanThroughTheTarget) {
    std::vector<std::filesystem::path> files;
    for (const char* dir : {FUZZ_SEED_DIRS}) {
        if (!std::filesystem::is_directory(dir)) {
            continue;
        }
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.is_regular_file()) {
                files.push_back(entry.path());
            }
        }
    }
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty()) << "no seeds found";
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        std::ifstream in(file, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        // A failed check inside the target, or a sanitizer report, aborts with its
        // reason on stderr. Each seed runs in a child of its own, so a failure
        // names its seed and shows the reason, and the other seeds still run.
        EXPECT_EXIT(
            {
                LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                       bytes.size());
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "")
            << "the target's checks failed on this seed";
    }
}
