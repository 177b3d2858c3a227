// SPDX-License-Identifier: Apache-2.0
// referral-tool: what the client does with a referral, for scripts and CI
// jobs, without a display.
#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "tools/referral_tool/tool_command.h"

#ifndef REFERRAL_VERSION
#error "REFERRAL_VERSION must name the release"
#endif

namespace {

// Each subcommand's row, in the order --help lists them.
const std::vector<TToolCommand>& Listed() {
    // Built on first use and shared by PrintHelp and main, so a command added here is both listed
    // and runnable. The letter command exists only in builds that define REFERRAL_TOOL_LETTER;
    // elsewhere its name is reported as unknown.
    static const std::vector<TToolCommand> commands = {
        {"compare", "[--message N] A B", "compare two referrals field by field", RunCompare},
        {"er7", "FILE [OUT]", "write every message of FILE as pipe-delimited HL7", RunEr7},
#ifdef REFERRAL_TOOL_LETTER
        {"letter", "FILE OUT.pdf", "write the referral letter of FILE as PDF", RunLetter},
#endif
        {"check", "[OPTION]... FILE...", "check each referral against its HL7 version", RunCheck},
        {"hide", "FILE [OUT]", "write the de-identified copy (to OUT, or standard output)",
         RunHide},
    };
    return commands;
}

void PrintHelp(std::ostream& out) {
    out << "Usage: referral-tool COMMAND [ARGUMENT]...\n"
           "Checks, compares and converts saved HL7 referrals as the referral client\n"
           "reads them (one-line XML documents, pretty-printed XML, pipe-delimited HL7).\n"
           "\n"
           "Commands:\n";
    // Summaries in the options' column; after a synopsis too long for it, on
    // a line of their own.
    constexpr std::size_t kColumn = 30;
    for (const TToolCommand& command : Listed()) {
        const std::string head = std::string("  ") + command.name + " " + command.synopsis;
        out << head;
        // At least two spaces have to separate synopsis and summary. The compare row is 27
        // characters, so it fits and gets 3 spaces; a row of 29 would have its summary on the next
        // line, indented by 30.
        if (head.size() + 2 > kColumn)
            out << "\n" << std::string(kColumn, ' ');
        else
            out << std::string(kColumn - head.size(), ' ');
        out << command.summary << "\n";
    }
    out << "\n"
           "Options:\n"
           "  -h, --help                  show this help and exit\n"
           "      --version               show the program's version and exit\n"
           "\n"
           "Exit status: 0 when nothing was found, 1 when a problem or a difference was\n"
           "found, 2 when a file cannot be read or is not well-formed XML, or on a usage\n"
           "error. See referral-tool(1).\n";
}

// For problems found before a command is known. It returns the status instead of exiting, so main
// can pass it straight on.
int Usage(const std::string& problem) {
    std::cerr << "referral-tool: " << problem << "\n"
              << "Usage: referral-tool COMMAND [ARGUMENT]...\n"
              << "Try 'referral-tool --help'.\n";
    return kToolTrouble;
}

} // namespace

// The counterpart of Usage for mistakes in a command's own arguments. It stands outside the
// unnamed namespace because the commands' own source files call it, and it writes to the stream
// they were given.
int ToolUsageError(const char* name, const std::string& problem, std::ostream& err) {
    err << "referral-tool " << name << ": " << problem << "\n"
        << "Try 'referral-tool --help'.\n";
    return kToolTrouble;
}

namespace {

// `status`, unless the output did not reach its file (a full disk, a closed
// standard output): no success then, and said so.
int Written(int status) {
    // Buffered output may fail only when it is really written, so the flush has to come before the
    // status is settled. A failure replaces even a status of 1, as a script can't rely on a
    // cut-off list.
    if (std::cout.flush())
        return status;
    std::cerr << "referral-tool: cannot write standard output: " << std::strerror(errno) << "\n";
    return kToolTrouble;
}

} // namespace

int main(int argc, char** argv) {
    try {
        if (argc < 2)
            return Usage("a command is needed");
        const std::string first = argv[1];
        if (first == "--help" || first == "-h") {
            PrintHelp(std::cout);
            return Written(kToolOk);
        }
        if (first == "--version") {
            std::cout << "referral-tool " << REFERRAL_VERSION << "\n";
            return Written(kToolOk);
        }
        // The test for empty comes first because front() may not be called on an empty string. An
        // empty argument ends up as an unknown command.
        if (!first.empty() && first.front() == '-')
            return Usage("unknown option '" + first + "'");
        for (const TToolCommand& command : Listed()) {
            if (first == command.name) {
                // argc is at least 2 here, so the range is valid, and empty when nothing follows
                // the command.
                const std::vector<std::string> args(argv + 2, argv + argc);
                return Written(command.run(args, std::cout, std::cerr));
            }
        }
        return Usage("unknown command '" + first + "'");
    } catch (const std::exception& e) {
        // Catches what a command let through, such as running out of memory, and turns it into
        // status 2 instead of an abort.
        std::cerr << "referral-tool: " << e.what() << "\n";
        return kToolTrouble;
    }
}
