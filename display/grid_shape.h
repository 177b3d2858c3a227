// SPDX-License-Identifier: Apache-2.0
// The shape of the message grid: nine columns by five rows. The walk writes only
// inside it, the window builds its grid with it, and the tests read cells by it.
#pragma once

inline constexpr int kGridColumns = 9;
inline constexpr int kGridRows = 5;
