// SPDX-License-Identifier: Apache-2.0
#include "tests/tools/server_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

using Clock = std::chrono::steady_clock;

// The path is fixed when the tests are compiled, by a macro that must be a string literal.
std::string ServerPath() {
    return REFERRAL_SERVER_PATH;
}

// Connects the child's stderr to a pipe whose read end the parent keeps. Failures of the child
// before exec appear only as exit codes: 126 when a limit or user cannot be set, 127 when the
// program cannot be run.
ServerProcess::ServerProcess(std::vector<std::string> args, std::optional<uid_t> uid,
                             std::optional<int> maxFiles) {
    args.insert(args.begin(), ServerPath());
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Both original pipe descriptors are closed once stderr is in place, so they do not count
        // against maxFiles in the server.
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        close(fds[1]);
        if (maxFiles) {
            const rlimit limit{static_cast<rlim_t>(*maxFiles), static_cast<rlim_t>(*maxFiles)};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
                _exit(126);
        }
        if (uid) {
            // The order is needed: after setuid to an ordinary user, the process may no longer
            // change its groups.
            if (setgroups(0, nullptr) != 0 || setgid(*uid) != 0 || setuid(*uid) != 0)
                _exit(126);
        }
        // The pointers refer to the strings in args, which must not change from here to execv.
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit leaves out the exit handlers and stream buffers
        // copied from the test process.
        _exit(127);
    }
    // While the parent held a write end, the pipe would never come to its end.
    close(fds[1]);
    stderr_ = fds[0];
    // Lets the read loop in Drain stop when the pipe is empty instead of blocking.
    fcntl(stderr_, F_SETFL, fcntl(stderr_, F_GETFL) | O_NONBLOCK);
}

// Kills only a child whose exit has not been collected, since afterwards its process number may
// belong to another process. SIGKILL also ends a stopped child, and waitpid leaves no zombie
// behind.
ServerProcess::~ServerProcess() {
    if (!status_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (stderr_ >= 0)
        close(stderr_);
}

// Waits only for the first bytes, then takes everything that is there.
void ServerProcess::Drain(std::chrono::milliseconds wait) {
    pollfd p{stderr_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0)
        return;
    char buffer[4096];
    ssize_t n;
    while ((n = read(stderr_, buffer, sizeof buffer)) > 0)
        log_.append(buffer, static_cast<std::size_t>(n));
}

// The reference is to the live log, which later waits extend.
const std::string& ServerProcess::Log() {
    Drain(std::chrono::milliseconds(0));
    return log_;
}

namespace {

// The port of the server's "listening on ADDRESS:PORT" line, or 0 before it.
int ListeningPort(const std::string& log) {
    const std::string marker = "listening on ";
    const std::size_t at = log.find(marker);
    if (at == std::string::npos)
        return 0;
    const std::size_t colon = log.find(':', at + marker.size());
    if (colon == std::string::npos)
        return 0;
    int port = 0;
    std::size_t i = colon + 1;
    for (; i < log.size() && log[i] >= '0' && log[i] <= '9' && port <= 65535; ++i)
        port = port * 10 + (log[i] - '0');
    return i > colon + 1 ? port : 0;
}

} // namespace

int ServerProcess::WaitListening(std::chrono::milliseconds bound) {
    const auto end = Clock::now() + bound;
    while (Clock::now() < end) {
        if (const int port = ListeningPort(log_))
            return port;
        // The exit status can be collected only once, so it is kept for WaitExit, Signal and the
        // destructor.
        if (!status_) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_)
                status_ = status;
        }
        if (status_) {
            Drain(std::chrono::milliseconds(0));
            return ListeningPort(log_);
        }
        Drain(std::chrono::milliseconds(20));
    }
    return 0;
}

// Counts occurrences, so a line holding the text twice counts as two. Counting comes before the
// deadline check, so what the last Drain brought in is still considered.
bool ServerProcess::WaitForLog(const std::string& text, int count,
                               std::chrono::milliseconds bound) {
    const auto end = Clock::now() + bound;
    for (;;) {
        int seen = 0;
        for (std::size_t at = log_.find(text); at != std::string::npos;
             at = log_.find(text, at + 1))
            ++seen;
        if (seen >= count)
            return true;
        if (Clock::now() >= end)
            return false;
        Drain(std::chrono::milliseconds(20));
    }
}

int ServerProcess::WaitExit(std::chrono::milliseconds bound) {
    const auto end = Clock::now() + bound;
    while (!status_) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            break;
        }
        if (Clock::now() >= end)
            return -1;
        // Reading while waiting keeps the child from blocking on a full pipe, which would prevent
        // its exit.
        Drain(std::chrono::milliseconds(20));
    }
    Drain(std::chrono::milliseconds(0));
    return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
}

// An exit that has been collected rules out kill, because the process number may have been reused.
bool ServerProcess::Signal(int signal) {
    return !status_ && kill(pid_, signal) == 0;
}

TempDir::TempDir() {
    // mkdtemp replaces the six X in place, so the string holds the real path afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "referral-server-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    // Readable by the unprivileged user some tests run the server as.
    std::filesystem::permissions(
        path_, std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
        std::filesystem::perm_options::add);
}

TempDir::~TempDir() {
    // With an error code remove_all reports failures without throwing, as a destructor must not
    // throw.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& name, const std::string& bytes) const {
    const std::string path = path_ + "/" + name;
    // The temporary stream is closed at the end of this statement, so the content is written out
    // before the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}
