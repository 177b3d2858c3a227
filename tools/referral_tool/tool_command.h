// SPDX-License-Identifier: Apache-2.0
// referral-tool's subcommands: each one a function over its own arguments,
// listed once in the table of referral_tool.cpp, which --help prints.
#pragma once

#include <iosfwd>
#include <span>
#include <string>

// Exit statuses every subcommand keeps to.
inline constexpr int kToolOk = 0;      // nothing found
inline constexpr int kToolFound = 1;   // a problem, a difference: what was asked about
inline constexpr int kToolTrouble = 2; // a file unreadable or not well-formed, a usage error

// The arguments after the subcommand's name.
using TToolRun = int (*)(std::span<const std::string> args, std::ostream& out, std::ostream& err);

struct TToolCommand {
    const char* name;     // "check"
    const char* synopsis; // "FILE...", as the usage line shows it after the name
    const char* summary;  // one line for --help
    TToolRun run;
};

int RunEr7(std::span<const std::string> args, std::ostream& out, std::ostream& err);
int RunLetter(std::span<const std::string> args, std::ostream& out, std::ostream& err);

// A usage error of a subcommand: "referral-tool NAME: <problem>" and the hint
// to --help on `err`; returns kToolTrouble.
int ToolUsageError(const char* name, const std::string& problem, std::ostream& err);

int RunCompare(std::span<const std::string> args, std::ostream& out, std::ostream& err);
int RunCheck(std::span<const std::string> args, std::ostream& out, std::ostream& err);
int RunHide(std::span<const std::string> args, std::ostream& out, std::ostream& err);
