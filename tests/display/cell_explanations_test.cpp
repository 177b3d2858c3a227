// SPDX-License-Identifier: Apache-2.0
#include "display/cell_explanations.h"

#include <gtest/gtest.h>

#include "display/referral_walk.h"

namespace {

// The product's fixed texts, row by row; "" where a cell has no explanation.
const char* const kExpected[kGridRows][kGridColumns] = {
    {"Patient Referral", "", "", "", "", "", "", "", ""},
    {"The MSH segment defines the intent, source, destination, and some specifics of the syntax "
     "of a message.",
     "MSH-1 Field separator", "MSH-2 Encoding characters", "MSH-4 Sending facility",
     "MSH-7 Date/time of message", "MSH-9 Message type", "MSH-10 Message control ID",
     "MSH-11 Processing ID", "MSH-12 Version ID"},
    {"PID - patient identification segment", "PID-5 Patient name", "PID-8 Administrative sex",
     "PID-3 Patient identifier list", "PID-13 Phone number - home", "", "", "", ""},
    {"OBX - observation/result segment", "OBX-5 Observation value", "", "", "", "", "", "", ""},
    {"AL1 - patient allergy information segment", "AL1-1 Set ID - AL1", "AL1-2 Allergen type code",
     "AL1-3 Allergen code/mnemonic/description", "AL1-4 Allergy severity code", "", "", "", ""},
};

// EXPECT_STREQ compares the characters, not the pointers, and tells null from "", so a cell
// without an explanation has to return an empty text rather than null. Note the order:
// CellExplanation takes the column first, kExpected the row.
TEST(CellExplanation, EveryCellOfTheGrid) {
    for (int row = 0; row < kGridRows; ++row) {
        for (int col = 0; col < kGridColumns; ++col) {
            EXPECT_STREQ(CellExplanation(col, row), kExpected[row][col])
                << "cell " << col << "," << row;
        }
    }
}

// The texts are static: one kept from an earlier call still reads the same
// after every cell, inside the grid and outside, has been asked for again.
TEST(CellExplanation, KeptTextsStayAsTheyWere) {
    // Keeps the bare pointers, not copies. Were the texts built in one shared buffer, all of these
    // would read as the last one asked for.
    const char* kept[kGridRows][kGridColumns];
    for (int row = 0; row < kGridRows; ++row) {
        for (int col = 0; col < kGridColumns; ++col) {
            kept[row][col] = CellExplanation(col, row);
        }
    }
    // Runs from -1 up to and including the count, so a ring of places outside the grid is asked
    // for as well.
    for (int row = -1; row <= kGridRows; ++row) {
        for (int col = -1; col <= kGridColumns; ++col) {
            // Guards the table lookup below, which must not be indexed with a place from that
            // ring.
            const bool inside = row >= 0 && row < kGridRows && col >= 0 && col < kGridColumns;
            EXPECT_STREQ(CellExplanation(col, row), inside ? kExpected[row][col] : "")
                << "cell " << col << "," << row;
        }
    }
    for (int row = 0; row < kGridRows; ++row) {
        for (int col = 0; col < kGridColumns; ++col) {
            EXPECT_STREQ(kept[row][col], kExpected[row][col]) << "cell " << col << "," << row;
        }
    }
}

TEST(CellExplanation, OutsideTheGridIsEmpty) {
    const struct {
        // Each axis needs its own bounds check: column 9 of row 1 would be flat index 1 * 9 + 9 =
        // 18, which is column 0 of row 2 and has a text. The last row is the smallest int, written
        // as a subtraction because 2147483648 does not fit an int.
        int col, row;
    } outside[] = {{-1, 0}, {0, -1},  {9, 1},       {1, 5},
                   {9, 5},  {-1, -1}, {1000000, 1}, {1, -2147483647 - 1}};
    for (const auto& [col, row] : outside) {
        EXPECT_STREQ(CellExplanation(col, row), "") << col << "," << row;
    }
}

} // namespace
