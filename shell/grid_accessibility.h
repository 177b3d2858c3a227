// SPDX-License-Identifier: Apache-2.0
// The message grid as assistive technology sees it: a read-only table whose
// cells carry their whole values and follow the grid's selection. The table
// listens to the grid's signals; each change it reports does nothing while no
// assistive technology is listening.
#pragma once

namespace GridAccessibility {

// Makes Qt build the table interface for every TStringGrid. To be called
// before the first grid is asked for its interface; safe to call more than
// once.
void Install();

} // namespace GridAccessibility
