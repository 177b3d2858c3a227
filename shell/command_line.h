// SPDX-License-Identifier: Apache-2.0
// The client's command line, read before Qt starts so that --help, --version
// and a mistyped option need no display: Qt's own options pass on to Qt.
#pragma once

#include <string>

// Exit status for a command line the client does not take.
inline constexpr int kUsageExitStatus = 2;

struct CommandLineOutcome {
    bool run = true; // go on and open the window
    int status = 0;  // else exit with this status,
    std::string out; // after writing this to standard output
    std::string err; // and this to standard error
};

// What the arguments ask for: --help (or -h) and --version answer on
// standard output with status 0; Qt's options (-platform NAME, -display NAME,
// -style NAME, -reverse, ..., each also with two dashes, the style and its
// style sheet also as -name=value) run the window; anything else, also an
// argument that is no option, is a short usage on standard error, naming the
// program as argv[0] does, with kUsageExitStatus.
CommandLineOutcome ReadCommandLine(int argc, const char* const* argv);

// Writes the outcome and ends the process unless it says to run.
void HandleCommandLine(int argc, const char* const* argv);
