// SPDX-License-Identifier: Apache-2.0
#include "shell/display_check.h"

#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The check cannot see a display that is set but cannot be reached; Qt's fatal
// message for it is caught while the application object starts.
struct WindowSystemStart {
    std::string program = "referral-client";
    std::string platform; // first platform Qt will try
    QtMessageHandler previous = nullptr;
};
WindowSystemStart windowSystemStart;

const char* EnvOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// The platform names Qt 6 will try, in its order: "-platform NAME", else
// QT_QPA_PLATFORM, else the session type's, else xcb. Each entry may carry
// ":options"; ";" separates fallbacks.
std::vector<std::string> RequestedPlatforms(int argc, char** argv) {
    std::string list;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) {
            list = argv[i + 1];
        }
    }
    if (list.empty()) {
        list = EnvOr("QT_QPA_PLATFORM", "");
    }
    if (list.empty()) {
        list = std::strcmp(EnvOr("XDG_SESSION_TYPE", ""), "wayland") == 0 ? "wayland;xcb" : "xcb";
    }
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(';', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        std::string name = list.substr(start, end - start);
        name = name.substr(0, name.find(':'));
        if (!name.empty()) {
            names.push_back(name);
        }
        start = end + 1;
    }
    return names;
}

bool HasDisplayArgument(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-display") == 0 || std::strcmp(argv[i], "--display") == 0) {
            return true;
        }
    }
    return false;
}

[[noreturn]] void ExitNoDisplay(const std::string& what, const std::string& how) {
    const char* name = windowSystemStart.program.c_str();
    std::fprintf(stderr, "%s: cannot open the window: %s.\n%s: %s.\n", name, what.c_str(), name,
                 how.c_str());
    std::fflush(stderr);
    // Mid-construction of Qt's application object: nothing may run after this.
    ::_exit(kNoDisplayExitStatus);
}

std::string HowToStart() {
    return "start it from a terminal of your desktop session or over ssh -X, or under a virtual "
           "display (xvfb-run " +
           windowSystemStart.program + ")";
}

void CheckWindowSystem(int argc, char** argv) {
    if (argc > 0 && argv[0] != nullptr && *argv[0] != '\0') {
        const char* slash = std::strrchr(argv[0], '/');
        windowSystemStart.program = slash != nullptr ? slash + 1 : argv[0];
    }
    const std::vector<std::string> platforms = RequestedPlatforms(argc, argv);
    windowSystemStart.platform = platforms.empty() ? "xcb" : platforms.front();
    bool needsDisplay = !platforms.empty();
    for (const std::string& name : platforms) {
        needsDisplay = needsDisplay && (name == "xcb" || name.rfind("wayland", 0) == 0);
    }
    if (needsDisplay && *EnvOr("DISPLAY", "") == '\0' && *EnvOr("WAYLAND_DISPLAY", "") == '\0' &&
        !HasDisplayArgument(argc, argv)) {
        ExitNoDisplay("there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set)",
                      HowToStart());
    }
}

void WatchWindowSystemStart(QtMsgType type, const QMessageLogContext& context,
                            const QString& message) {
    if (type != QtFatalMsg) {
        windowSystemStart.previous(type, context, message);
        return;
    }
    // Qt's own reason first, without its abort.
    windowSystemStart.previous(QtCriticalMsg, context, message);
    const std::string& platform = windowSystemStart.platform;
    if (platform == "xcb") {
        ExitNoDisplay(std::string("the display \"") + EnvOr("DISPLAY", "") +
                          "\" (DISPLAY) could not be opened",
                      "check that its X server is running and lets this user connect (xauth), "
                      "or " +
                          HowToStart());
    }
    if (platform.rfind("wayland", 0) == 0) {
        ExitNoDisplay(std::string("the Wayland display \"") +
                          EnvOr("WAYLAND_DISPLAY", "wayland-0") +
                          "\" (WAYLAND_DISPLAY) could not be opened",
                      "check that the compositor is running, or " + HowToStart());
    }
    ExitNoDisplay("Qt's platform plugin \"" + platform + "\" did not start (see above)",
                  "check QT_QPA_PLATFORM or -platform, or " + HowToStart());
}

} // namespace

int& BeginWindowSystemStart(int& argc, char** argv) {
    CheckWindowSystem(argc, argv);
    windowSystemStart.previous = qInstallMessageHandler(WatchWindowSystemStart);
    return argc;
}

void EndWindowSystemStart() {
    qInstallMessageHandler(windowSystemStart.previous);
}
