// SPDX-License-Identifier: Apache-2.0
#include "display/cell_explanations.h"

namespace {

// Keeps a constant table that ties a grid position to its explanation, which CellExplanation
// searches from the top.
struct Explanation {
    int col;
    int row;
    // A field's text begins with its id and a space, as in "PID-5 Patient name", the form
    // ExplainedHl7Field can read back. Keep that form when editing an entry.
    const char* text;
};

// Written against the expected referral layout; the HL7 field numbers do not
// run with the columns.
constexpr Explanation kExplanations[] = {
    {0, 0, "Patient Referral"},
    {0, 1,
     "The MSH segment defines the intent, source, destination, and some specifics of the "
     "syntax of a message."},
    {1, 1, "MSH-1 Field separator"},
    {2, 1, "MSH-2 Encoding characters"},
    {3, 1, "MSH-4 Sending facility"},
    {4, 1, "MSH-7 Date/time of message"},
    {5, 1, "MSH-9 Message type"},
    {6, 1, "MSH-10 Message control ID"},
    {7, 1, "MSH-11 Processing ID"},
    {8, 1, "MSH-12 Version ID"},
    {0, 2, "PID - patient identification segment"},
    {1, 2, "PID-5 Patient name"},
    {2, 2, "PID-8 Administrative sex"},
    {3, 2, "PID-3 Patient identifier list"},
    {4, 2, "PID-13 Phone number - home"},
    {0, 3, "OBX - observation/result segment"},
    {1, 3, "OBX-5 Observation value"},
    {0, 4, "AL1 - patient allergy information segment"},
    {1, 4, "AL1-1 Set ID - AL1"},
    {2, 4, "AL1-2 Allergen type code"},
    {3, 4, "AL1-3 Allergen code/mnemonic/description"},
    {4, 4, "AL1-4 Allergy severity code"},
};

} // namespace

// Each position occurs once in the table, so the first match is the only one and the order of
// entries does not matter. Row 2, for example, gives PID-5, PID-8, PID-3 and PID-13 for columns 1
// to 4.
const char* CellExplanation(int col, int row) {
    for (const Explanation& e : kExplanations) {
        if (e.col == col && e.row == row)
            return e.text;
    }
    return "";
}
