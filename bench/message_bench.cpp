// SPDX-License-Identifier: Apache-2.0
// The Message window on a large document: how long it takes to open on the
// loaded document, how much memory that adds, and how a search through the
// whole document runs (its time, and the longest the window went without
// taking an event). Each file in a fresh process of its own; prints a table,
// asserts nothing.
//   message_bench FILE...     (QT_QPA_PLATFORM picks the platform)
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "shell/Client_unit.h"
#include "shell/message_window.h"

extern char** environ;

namespace {

// Resident and peak memory of this process, in KiB.
long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = -1;
    while (status >> key) {
        if (key == field) {
            status >> value;
            return value;
        }
        status.ignore(1 << 10, '\n');
    }
    return value;
}

struct SearchFigures {
    double seconds = 0;
    double longestStallMs = 0;
    bool found = false;
};

// Runs a search for `text` from the first row and watches the event loop: a
// timer that asks to run every millisecond records the longest wait for it.
SearchFigures Search(TMessageWindow& window, const QString& text) {
    window.Tree()->setCurrentIndex(window.Model()->index(0, 0));
    window.FindField()->setText(text);
    QElapsedTimer clock, gap;
    double longest = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest = std::max(longest, gap.nsecsElapsed() / 1e6);
        gap.restart();
    });
    ticker.start();
    clock.start();
    gap.start();
    window.FindNext(false);
    while (window.Searching())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    SearchFigures f;
    f.seconds = clock.nsecsElapsed() / 1e9;
    f.longestStallMs = std::max(longest, gap.nsecsElapsed() / 1e6);
    f.found = window.FindState()->text().isEmpty();
    return f;
}

// Runs this program on one file in a child process and returns its line. What
// the child says on stderr (Qt's notes on the offscreen platform) is shown
// only when it fails.
std::string RunChild(const char* self, const char* file) {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    char errName[] = "/tmp/message_bench.XXXXXX";
    const int errFd = mkstemp(errName);
    if (errFd >= 0)
        unlink(errName);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    if (errFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const char* args[] = {self, "--child", file, nullptr};
    pid_t pid = 0;
    const int failed =
        posix_spawn(&pid, self, &actions, nullptr, const_cast<char**>(args), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; !failed && (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, std::size_t(n));
    close(fds[0]);
    int status = 0;
    if (!failed)
        waitpid(pid, &status, 0);
    const bool ok = !failed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ok && errFd >= 0 && lseek(errFd, 0, SEEK_SET) == 0) {
        for (ssize_t n; (n = read(errFd, buffer, sizeof buffer)) > 0;)
            std::fwrite(buffer, 1, std::size_t(n), stderr);
    }
    if (errFd >= 0)
        close(errFd);
    return ok ? out : std::string();
}

int Child(int argc, char** argv);

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--child") {
        if (argc != 3)
            return 2;
        char* childArgv[] = {argv[0], argv[2], nullptr};
        int childArgc = 2;
        return Child(childArgc, childArgv);
    }
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: message_bench FILE...\n");
        return 2;
    }
    std::printf("%-34s %9s | %8s %14s | %9s %9s | %9s %9s %9s\n", "", "", "open", "memory added",
                "find, no", "match", "find the", "last row", "memory");
    std::printf("%-34s %9s | %8s %14s | %9s %9s | %9s %9s %9s\n", "file", "size", "ms",
                "MiB (x line)", "s", "stall ms", "s", "stall ms", "MiB");
    std::printf("%s\n", std::string(128, '-').c_str());
    for (int i = 1; i < argc; ++i) {
        const std::string line = RunChild(argv[0], argv[i]);
        std::string name = argv[i];
        name = name.substr(name.rfind('/') + 1);
        std::size_t size = 0;
        double openMs = 0, addedMiB = 0, ratio = 0, missS = 0, missStall = 0, endS = 0,
               endStall = 0, findMiB = 0;
        char found[16] = "";
        if (std::sscanf(line.c_str(), "%zu %lf %lf %lf %lf %lf %lf %lf %15s %lf", &size, &openMs,
                        &addedMiB, &ratio, &missS, &missStall, &endS, &endStall, found,
                        &findMiB) != 10) {
            std::printf("%-34s failed\n", name.c_str());
            continue;
        }
        std::printf("%-34s %9zu | %8.1f %7.1f (%.2f) | %9.2f %9.0f | %9.2f %9.0f %9.1f%s\n",
                    name.c_str(), size, openMs, addedMiB, ratio, missS, missStall, endS, endStall,
                    findMiB, std::string(found) == "found" ? "" : " (not found)");
    }
    std::printf(
        "\nopen: Ctrl+U on the loaded document until the window has painted, the first two\n"
        "levels open; memory added: resident memory after it less before (the document\n"
        "already loaded). find: from the first row, for a text that is nowhere, and for\n"
        "the last message's control ID (the search then brings every row up to it into\n"
        "the view); stall: the longest the event loop went without running a 1 ms timer;\n"
        "memory: resident memory after both searches less before the window opened.\n");
    return 0;
}

namespace {

int Child(int argc, char** argv) {
    QApplication app(argc, argv);
    std::string line;
    {
        std::ifstream in(argv[1], std::ios::binary);
        line.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    const std::size_t lineBytes = line.size();
    // The last control ID of the file, to find the row that comes last.
    std::string last;
    if (const std::size_t at = line.rfind("<MSH.10>"); at != std::string::npos)
        last = line.substr(at + 8, line.find('<', at + 8) - at - 8);
    // Without one, the end of the last value (of a single long field, say).
    for (std::size_t end = line.rfind("</"); last.empty() && end != std::string::npos && end >= 12;
         end = line.rfind("</", end - 1)) {
        if (line[end - 1] != '>')
            last = line.substr(end - 12, 12);
    }

    auto* form = new TForm1;
    form->show();
    if (!QTest::qWaitForWindowExposed(form)) {
        std::fprintf(stderr, "message_bench: the main window did not show\n");
        return 1;
    }
    // Loaded and walked as a receipt is; a walk that stops still shows the document.
    try {
        form->ShowLine(line, QStringLiteral("bench"));
    } catch (const std::exception&) {
    }
    line.clear();
    line.shrink_to_fit();
    malloc_trim(0);
    QCoreApplication::processEvents();

    TMessageLink* link = form->findChild<TMessageLink*>();
    if (qEnvironmentVariableIsSet("PLACES")) {
        const long b0 = StatusKiB("VmRSS:");
        (void)form->XMLDocument1->ChildNodes().Item(0).ChildNodes().Item(0).ParentNode();
        std::fprintf(stderr, "places: %.1f MiB\n", (StatusKiB("VmRSS:") - b0) / 1024.0);
    }
    const long before = StatusKiB("VmRSS:");
    QElapsedTimer clock;
    clock.start();
    link->Open();
    TMessageWindow* window = link->Window();
    if (!QTest::qWaitForWindowExposed(window)) {
        std::fprintf(stderr, "message_bench: the Message window did not show\n");
        return 1;
    }
    QCoreApplication::processEvents();
    window->repaint();
    const double openMs = clock.nsecsElapsed() / 1e6;
    const long after = StatusKiB("VmRSS:");

    const SearchFigures missing = Search(*window, QStringLiteral("no such text anywhere"));
    const SearchFigures end = Search(*window, QString::fromStdString(last));
    const long afterFind = StatusKiB("VmRSS:");
    const double mib = 1024.0;
    std::printf("%zu\t%.1f\t%.1f\t%.3f\t%.3f\t%.1f\t%.3f\t%.1f\t%s\t%.1f\n", lineBytes, openMs,
                (after - before) / mib, (after - before) * 1024.0 / double(lineBytes),
                missing.seconds, missing.longestStallMs, end.seconds, end.longestStallMs,
                end.found ? "found" : "missed", (afterFind - before) / mib);
    delete form;
    return 0;
}

} // namespace
