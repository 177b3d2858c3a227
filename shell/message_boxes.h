// SPDX-License-Identifier: Apache-2.0
// The boxes the program shows: the default error display, where every error
// reaches the user, and the plain message. Both are modal and captioned with
// the application title.
#pragma once

#include <string>

#include "link/exception.h"
#include "shell/window_errors.h"

class QWidget;

// The text the default error display shows for a message: a "." is appended
// when the message is not empty and its last byte sorts after ".".
std::string ErrorDisplayText(const std::string& message);

// Default error display: releases the mouse capture, ignores EAbort, and shows a
// modal stop box with one OK button, captioned with the application title.
void ShowException(const Exception& error);

// Plain message: a modal box without an icon, one "OK" button, the application
// title as caption, centred on the screen.
void ShowMessage(const std::string& text);

// A question with Yes and No, No the default and Escape's: whether Yes was chosen.
bool AskYesNo(const std::string& text);

// Moves a top-level widget so that its outer frame is centred on its screen
// (each edge raised to 0 if it would be negative).
void CentreOnScreen(QWidget* window);
