// SPDX-License-Identifier: Apache-2.0
// What ties the running program to its desktop entry: the desktop ID, the
// window class docks match with it, and the application's icon.
#pragma once

// Ties the application to its desktop entry: the desktop file name and the
// window class are the desktop ID, and every window gets the installed icon
// (the one built into the program when it runs from the build tree). Needs the
// application object.
void UseDesktopIdentity();
