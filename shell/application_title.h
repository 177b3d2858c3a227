// SPDX-License-Identifier: Apache-2.0
// The application title: the caption of every box the program shows, taken
// from the program file's name since the program never sets one.
#pragma once

#include <string>

// The title for a program file: directory dropped, name cut at its first ".",
// every letter after the first character lower-cased ("ReportTool.Test" gives
// "Reporttool").
std::string ApplicationTitleFromPath(const std::string& programFile);

// The title of this process, from its program file. Needs a QCoreApplication.
const std::string& ApplicationTitle();
