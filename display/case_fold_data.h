// SPDX-License-Identifier: Apache-2.0
// Simple case folding of the characters past ASCII whose folding differs from
// themselves, as pairs {character, folded}, ascending (scripts/case-fold-table).
#pragma once

#include <cstddef>
#include <cstdint>

extern const std::uint32_t kCaseFoldPairs[][2];
extern const std::size_t kCaseFoldCount;
