// SPDX-License-Identifier: Apache-2.0
// The pixel sizes at which the window lays out the message grid's 9 x 5 cells.
#pragma once

#include <array>

#include "display/grid_shape.h"

// Width of each column, from column 0, without the 1-pixel line after it.
inline constexpr std::array<int, kGridColumns> kGridColWidths{64, 160, 53, 198, 163,
                                                              57, 88,  40, 36};
// Height of each row, from row 0, without the 1-pixel line below it.
inline constexpr std::array<int, kGridRows> kGridRowHeights{24, 30, 24, 27, 24};
