// SPDX-License-Identifier: Apache-2.0
#include "shell/display_check.h"

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace {

// The check cannot see a display that is set but cannot be reached; Qt's fatal
// message for it is caught while the application object starts.
struct WindowSystemStart {
    std::string program = "referral-client";
    std::vector<std::string> platforms; // the platforms Qt will try, in order
    QtMessageHandler previous = nullptr;
};
WindowSystemStart windowSystemStart;

const char* EnvOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// The platform names Qt 6 will try, in its order: "-platform NAME", else
// QT_QPA_PLATFORM, else wayland where WAYLAND_DISPLAY is set or the session is
// a Wayland one, then xcb. Each entry may carry ":options"; ";" separates
// fallbacks.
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
        const bool wayland = std::getenv("WAYLAND_DISPLAY") != nullptr ||
                             std::strcmp(EnvOr("XDG_SESSION_TYPE", ""), "wayland") == 0;
        list = wayland ? "wayland;xcb" : "xcb";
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
    std::vector<std::string> platforms = RequestedPlatforms(argc, argv);
    if (platforms.empty()) {
        platforms.push_back("xcb");
    }
    windowSystemStart.platforms = platforms;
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

bool IsWayland(const std::string& platform) {
    return platform.rfind("wayland", 0) == 0;
}

// The platform plugins Qt found, from the line of its fatal message that lists
// them ("Available platform plugins are: a, b."). Qt leaves the line out when
// it found none.
std::vector<std::string> AvailablePlugins(const std::string& message) {
    static const std::string kIntro = "Available platform plugins are: ";
    std::vector<std::string> names;
    const std::size_t at = message.find(kIntro);
    if (at == std::string::npos) {
        return names;
    }
    std::size_t start = at + kIntro.size();
    const std::size_t stop = message.find_first_of(".\n", start);
    const std::string list = message.substr(start, stop == std::string::npos ? stop : stop - start);
    start = 0;
    while (start < list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        std::string name = list.substr(start, end - start);
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        if (!name.empty()) {
            names.push_back(name);
        }
        start = end + 1;
    }
    return names;
}

struct Cause {
    std::string what; // why this platform did not start
    std::string how;  // what to do about it, before HowToStart()
};

// Why PLATFORM did not start, now that Qt gave up on every platform it tried.
Cause CauseFor(const std::string& platform, const std::vector<std::string>& available) {
    bool found = false;
    for (const std::string& name : available) {
        found = found || ::strcasecmp(name.c_str(), platform.c_str()) == 0;
    }
    if (!found) {
        const char* package = IsWayland(platform) ? "qt6-wayland"
                              : platform == "xcb" ? "qt6-qpa-plugins"
                                                  : nullptr;
        if (package != nullptr) {
            return {"Qt's platform plugin \"" + platform + "\" is not installed (package " +
                        package + ")",
                    std::string("install ") + package +
                        ", or choose another platform with QT_QPA_PLATFORM or -platform"};
        }
        return {"Qt's platform plugin \"" + platform + "\" is not installed",
                "check QT_QPA_PLATFORM or -platform"};
    }
    if (platform == "xcb") {
        if (*EnvOr("DISPLAY", "") == '\0') {
            return {"there is no X display for the xcb platform (DISPLAY is not set)",
                    "set DISPLAY, or choose another platform with QT_QPA_PLATFORM or -platform"};
        }
        return {std::string("the display \"") + EnvOr("DISPLAY", "") +
                    "\" (DISPLAY) could not be opened",
                "check that its X server is running and lets this user connect (xauth)"};
    }
    if (IsWayland(platform)) {
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        if (wayland == nullptr || *wayland == '\0') {
            return {"the Wayland display \"wayland-0\" could not be opened (WAYLAND_DISPLAY is not "
                    "set, "
                    "so Qt tried the default)",
                    "set WAYLAND_DISPLAY to the compositor's socket"};
        }
        return {std::string("the Wayland display \"") + wayland +
                    "\" (WAYLAND_DISPLAY) could not be opened",
                "check that the compositor is running and that WAYLAND_DISPLAY names its socket"};
    }
    return {"Qt's platform plugin \"" + platform + "\" did not start (see above)",
            "check QT_QPA_PLATFORM or -platform"};
}

void WatchWindowSystemStart(QtMsgType type, const QMessageLogContext& context,
                            const QString& message) {
    if (type != QtFatalMsg) {
        windowSystemStart.previous(type, context, message);
        return;
    }
    // Qt's own reason first, without its abort.
    windowSystemStart.previous(QtCriticalMsg, context, message);
    // Qt gives up only when every platform it tried failed: name each one's cause.
    const std::vector<std::string> available = AvailablePlugins(message.toStdString());
    std::string what;
    std::string how;
    for (const std::string& platform : windowSystemStart.platforms) {
        const Cause cause = CauseFor(platform, available);
        if (what.find(cause.what) != std::string::npos) {
            continue;
        }
        what += (what.empty() ? "" : "; ") + cause.what;
        if (how.empty()) {
            how = cause.how;
        }
    }
    ExitNoDisplay(what, how + ", or " + HowToStart());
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
