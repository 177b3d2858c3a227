// SPDX-License-Identifier: Apache-2.0
// The message grid as assistive technology sees it: a read-only table whose
// cells carry their whole values and follow the grid's selection. The grid
// calls these after each change it makes; each does nothing while no assistive
// technology is listening.
#pragma once

class TStringGrid;

namespace GridAccessibility {

// Makes Qt build the table interface for every TStringGrid. Safe to call more
// than once.
void Install();
// The text of a cell changed.
void CellTextChanged(TStringGrid* grid, int col, int row);
// The anchor moved: the selected range changed, the current cell did not.
void SelectionChanged(TStringGrid* grid);
// The current cell moved, and with it the selection; a focused grid also
// reports its new focused cell.
void CurrentCellChanged(TStringGrid* grid);

} // namespace GridAccessibility
