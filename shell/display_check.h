// SPDX-License-Identifier: Apache-2.0
// The check that a window can be opened at all, made before Qt starts: Qt ends
// the process with abort() when its platform plugin cannot start, so a plain
// message on stderr and an exit status take the abort's place.
#pragma once

// Exit status when no window can be opened: no display, a display that cannot
// be reached, or no Qt platform plugin that starts.
inline constexpr int kNoDisplayExitStatus = 1;

// To be called just before the application object is built. When the platform
// Qt will try needs a display and none is set, says so on stderr (what was
// missing, how to start the program) and ends the process with
// kNoDisplayExitStatus. Until EndWindowSystemStart(), a fatal message from Qt
// (a display that is set but cannot be reached, a plugin that does not start)
// ends the process the same way. Gives back `argc` for the application
// object's constructor.
int& BeginWindowSystemStart(int& argc, char** argv);

// Qt's own message handling again, once the application object exists.
void EndWindowSystemStart();
