// SPDX-License-Identifier: Apache-2.0
// The shape of the message grid: nine columns by five rows. The walk writes only
// inside it, the window builds its grid with it, and the tests read cells by it.
#pragma once

inline constexpr int kGridColumns = 9;
inline constexpr int kGridRows = 5;

// Whether (col, row) is a cell of the grid: the one rule for what the walk
// writes, what a cell's record holds and what a view may select.
constexpr bool InGrid(int col, int row) {
    return col >= 0 && col < kGridColumns && row >= 0 && row < kGridRows;
}
