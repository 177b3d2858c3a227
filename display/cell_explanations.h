// SPDX-License-Identifier: Apache-2.0
// Fixed HL7 explanation of each grid cell, by position alone.
#pragma once

// The explanation of (col, row), or "" for a cell without one (also for any pair
// outside the grid). The text is static and never changes.
const char* CellExplanation(int col, int row);
