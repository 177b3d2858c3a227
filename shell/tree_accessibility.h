// SPDX-License-Identifier: Apache-2.0
// The Message window's tree as assistive technology sees it: a tree table whose
// rows are the rows the tree shows, in the order it shows them. Qt's own
// interface for a tree gives a selected row as its position within its parent
// (after find, row 999999 of some element read as another element); this one
// gives every row, selected or not, by its place in the table, and numbers its
// children as QTreeView numbers them in its events.
#pragma once

namespace TreeAccessibility {

// Makes Qt build this interface for every TMessageTree. To be called before
// the first tree is asked for its interface; safe to call more than once.
void Install();

} // namespace TreeAccessibility
