// SPDX-License-Identifier: Apache-2.0
// The shape of the message grid: nine columns by five rows, and the pixel sizes
// at which the window lays them out. The walk writes only inside it, the window
// gives it to its grid, and the tests read cells by it.
#pragma once

#include <array>

inline constexpr int kGridColumns = 9;
inline constexpr int kGridRows = 5;

// Width of each column, from column 0, without the 1-pixel line after it.
inline constexpr std::array<int, kGridColumns> kGridColWidths{64, 160, 53, 198, 163,
                                                              57, 88,  40, 36};
// Height of each row, from row 0, without the 1-pixel line below it.
inline constexpr std::array<int, kGridRows> kGridRowHeights{24, 30, 24, 27, 24};
