// SPDX-License-Identifier: Apache-2.0
#include "shell/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Qt's options (QGuiApplication's and QApplication's, the X11 ones
// included): those followed by a value, those written -name=value, and those
// that stand alone.
constexpr std::string_view kQtWithValue[] = {
    "platform",        "platformpluginpath", "platformtheme", "plugin",
    "qwindowgeometry", "qwindowicon",        "qwindowtitle",  "session",
    "style",           "stylesheet",         "display",       "geometry"};
// Used just for an argument with an '=' in it. "style" and "stylesheet" stand here and in
// kQtWithValue, so both "-style=Fusion" and "-style Fusion" pass, while "-platform=xcb" is an
// unknown option.
constexpr std::string_view kQtWithEquals[] = {"style", "stylesheet", "qmljsdebugger", "dialogs",
                                              "fontengine"};
// Matched only without '=', so "-reverse" passes and "-reverse=1" is refused.
constexpr std::string_view kQtFlags[] = {"reverse", "widgetcount", "nograb",
                                         "dograb",  "sync",        "testability"};

// The exit codes listed here are literals: keep 2 in step with kUsageExitStatus, and 0 with the
// default status of CommandLineOutcome.
constexpr char kHelp[] = R"help(Usage: referral-client [OPTION]...
Shows HL7 v2 patient referrals (REF_I12) in their XML encoding: one received
from a server's TCP port 21 with Connect, or one opened from a file with
Ctrl+O (or dropped onto the window). Ctrl+S saves the shown referral to a file
of your choice, Ctrl+U shows the whole message.

  -h, --help     show this help and exit
  --version      show the version and exit

Qt's own options work as in any Qt program, among them:
  -platform NAME[:OPTIONS]  the platform plugin: xcb, wayland, offscreen, ...
  -display NAME             the X display, instead of DISPLAY
  -style NAME               the widget style, such as Fusion
  -reverse                  lay the window out right to left

Exit status:
  0  the window was closed (or --help, --version)
  1  no window could be opened: no display, or none that can be reached
  2  a command line the client does not take, or an answer to --help or
     --version that could not be written

The window needs DISPLAY or WAYLAND_DISPLAY; QT_SCALE_FACTOR scales it, and
the address history is kept in $XDG_STATE_HOME (see man referral-client).
)help";

// The part of argv[0] after its last slash: "/usr/bin/referral-client" gives "referral-client". A
// process can be started with no argv[0] or an empty one, hence the fixed name to fall back on.
std::string ProgramName(int argc, const char* const* argv) {
    if (argc < 1 || argv[0] == nullptr || *argv[0] == '\0')
        return "referral-client";
    const char* slash = std::strrchr(argv[0], '/');
    return slash != nullptr ? slash + 1 : argv[0];
}

// N is deduced from the array, so a list can grow without a count to update. The whole name must
// match, case included.
template <std::size_t N> bool OneOf(std::string_view name, const std::string_view (&names)[N]) {
    for (const std::string_view known : names)
        if (name == known)
            return true;
    return false;
}

// Leaves `out` empty, so HandleCommandLine has text for standard error alone.
CommandLineOutcome Usage(const std::string& program, const std::string& why) {
    CommandLineOutcome outcome;
    outcome.run = false;
    outcome.status = kUsageExitStatus;
    outcome.err = program + ": " + why + "\nUsage: " + program +
                  " [--help] [--version] [Qt options such as -platform NAME]\nTry '" + program +
                  " --help'.\n";
    return outcome;
}

} // namespace

// Reads from left to right, and the first argument that settles the outcome wins: "--help --bogus"
// shows the help, "--bogus --help" the usage error.
CommandLineOutcome ReadCommandLine(int argc, const char* const* argv) {
    const std::string program = ProgramName(argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
        if (arg == "--help" || arg == "-h") {
            CommandLineOutcome outcome;
            outcome.run = false;
            outcome.out = kHelp;
            return outcome;
        }
        if (arg == "--version") {
            CommandLineOutcome outcome;
            outcome.run = false;
            outcome.out = "referral-client " REFERRAL_VERSION "\n";
            return outcome;
        }
        // Also catches an empty argument, a null one (read as empty above) and a lone "-". From
        // here on arg[1] exists.
        if (arg.size() < 2 || arg[0] != '-')
            return Usage(program, "unexpected argument '" + std::string(arg) +
                                      "': the client takes no files or addresses on its "
                                      "command line");
        // Qt takes its options with one dash or two.
        std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
        // Without '=' this is npos, and substr(0, npos) keeps the whole name. For "-style=Fusion"
        // it is 5 and leaves "style".
        const std::size_t equals = name.find('=');
        const bool inlineValue = equals != std::string_view::npos;
        name = name.substr(0, equals);
        if (inlineValue ? OneOf(name, kQtWithEquals) : OneOf(name, kQtFlags))
            continue;
        // The increment steps over the value, so it is not read as an option itself: in "-platform
        // --help" the second word is the platform's value and no help is shown.
        if (!inlineValue && OneOf(name, kQtWithValue)) {
            if (++i >= argc)
                return Usage(program, "option '" + std::string(arg) + "' needs a value");
            continue;
        }
        return Usage(program, "unknown option '" + std::string(arg) + "'");
    }
    // The default outcome has `run` set: every argument was one of Qt's, or there was none.
    return {};
}

void HandleCommandLine(int argc, const char* const* argv) {
    const CommandLineOutcome outcome = ReadCommandLine(argc, argv);
    if (outcome.run)
        return;
    // An answer that did not reach standard output (full, closed) is no answer.
    bool failed = std::fputs(outcome.out.c_str(), stdout) == EOF;
    // Saved at once, since later library calls may change errno before strerror needs it.
    int error = errno;
    // Standard output is usually buffered, so fputs can succeed although nothing was written yet;
    // a full disk may show only at the flush.
    if (!failed && std::fflush(stdout) != 0) {
        failed = true;
        error = errno;
    }
    if (failed || std::ferror(stdout)) {
        std::fprintf(stderr, "%s: cannot write standard output: %s\n",
                     ProgramName(argc, argv).c_str(), std::strerror(error));
        std::exit(kUsageExitStatus);
    }
    // Neither path from here returns to the caller, so an answered or refused command line does
    // not go on to open the window.
    std::fputs(outcome.err.c_str(), stderr);
    std::exit(outcome.status);
}
