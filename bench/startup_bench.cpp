// SPDX-License-Identifier: Apache-2.0
// Start-up to the window shown: starts a fresh process N times, each building
// the application object and TForm1 and showing it, and times from the spawn
// until the child reports the window exposed. Prints figures; asserts nothing.
//   startup_bench [RUNS]          (QT_QPA_PLATFORM picks the platform; offscreen
//                                  when unset)
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shell/Client_unit.h"
#include "shell/application.h"
#include "shell/scale_factor.h"

extern char** environ;

namespace {

// The child: what the client does up to its window being on screen.
int Child(int argc, char** argv, int reportFd) {
    PrepareProcessEnvironment();
    TApplication app(argc, argv);
    auto* form = new TForm1;
    form->show();
    const bool exposed = QTest::qWaitForWindowExposed(form, 10000);
    const char byte = exposed ? 'y' : 'n';
    if (::write(reportFd, &byte, 1) != 1) {
        return 1;
    }
    delete form;
    return exposed ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0) {
        return Child(argc, argv, std::atoi(argv[2]));
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The window's start-up reads the history; give it a folder of its own.
    QTemporaryDir state;
    ::setenv("XDG_STATE_HOME", state.path().toLocal8Bit().constData(), 1);

    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        int fds[2];
        if (::pipe(fds) != 0) {
            std::perror("pipe");
            return 1;
        }
        const std::string fd = std::to_string(fds[1]);
        char* childArgv[] = {argv[0], const_cast<char*>("--child"), const_cast<char*>(fd.c_str()),
                             nullptr};
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        if (::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, childArgv, environ) != 0) {
            std::perror("posix_spawn");
            return 1;
        }
        ::close(fds[1]);
        char byte = 0;
        const ssize_t n = ::read(fds[0], &byte, 1);
        const auto shown = std::chrono::steady_clock::now();
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (n != 1 || byte != 'y') {
            std::fprintf(stderr, "run %d: the window was not shown\n", i + 1);
            return 1;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(shown - start).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("startup_to_window_shown platform=%s runs=%d min_ms=%.1f median_ms=%.1f "
                "max_ms=%.1f\n",
                std::getenv("QT_QPA_PLATFORM"), runs, ms.front(), ms[ms.size() / 2], ms.back());
    return 0;
}
