// SPDX-License-Identifier: Apache-2.0
// The window's scale: its pixel layout is never scaled by the screen's
// resolution, only by a factor the user sets in QT_SCALE_FACTOR.
#pragma once

// The scale factors the window takes from QT_SCALE_FACTOR: below half its size
// the 11-pixel text is unreadable, beyond eight times it outgrows any screen;
// Qt itself would take 0 or a negative number and draw nothing.
inline constexpr double kMinScaleFactor = 0.5;
inline constexpr double kMaxScaleFactor = 8;

// Whether the text is a scale factor the window takes.
bool IsUsableScaleFactor(const char* text);

// Prepares the process before the application object exists: pixel sizes are
// used unscaled at any screen resolution (Qt's automatic scaling off, the
// desktop's per-screen factors dropped), unless the user asks for a factor in
// QT_SCALE_FACTOR; one outside the range above is dropped with a note on
// stderr.
void PrepareProcessEnvironment();
