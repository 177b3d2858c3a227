// SPDX-License-Identifier: Apache-2.0
// What the fixed grid cannot show of a loaded document, in words, so that the
// grid is never silent about it: segments the walk gave no row (RF1, PRD,
// DG1, NTE, a fifth segment, a second AL1), fields past its last column, and a
// document whose form the walk does not read at all. The message cell's
// tooltip and accessible description carry `messageLine`, a segment row's
// cells their row's line. Allergies come first and say what they are. Made
// once per walked document from the one reading. No Qt.
#pragma once

#include <array>
#include <string>

#include "display/grid_shape.h"
#include "display/referral_reading.h"

struct TGridOmissions {
    // For cell (0, 0): "Not in the grid: AL1 (2nd: Aspirin, Severe), RF1,
    // 2 PRD, DG1, NTE; Ctrl+R shows the whole referral", or, when the walk
    // filled nothing, that the grid reads only the HL7XML form. Empty when the
    // grid shows everything.
    std::string messageLine;
    // For every cell of segment row `row`: "1 more AL1 is not in the grid:
    // Aspirin, Severe", and the row's fields past the last column. Empty for
    // the other rows.
    std::array<std::string, kGridRows> rowLines;
};

// Read after the walk has noted its cells in `reading`.
TGridOmissions GridOmissions(const TReferralReading& reading);
