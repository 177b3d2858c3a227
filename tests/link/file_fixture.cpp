// SPDX-License-Identifier: Apache-2.0
#include "tests/link/file_fixture.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

// Replaces what the file held before. It throws when the bytes could not be written, so a test
// does not go on with a partial fixture.
void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Closing comes before the check because the stream buffers: an error such as a full disk may
    // show only when the rest is flushed.
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write fixture " + path);
    }
}

// Gives a marker text in place of an error, so a test can compare the result directly. A file that
// exists but cannot be opened also reads as "<missing>".
std::string ReadBytes(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return "<missing>";
    }
    // Tested before opening, since opening a FIFO for reading would block until a writer came.
    if (!S_ISREG(st.st_mode)) {
        return "<not a file>";
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return "<missing>";
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    // The directory iterator gives names in no fixed order, so they are sorted to make lists
    // comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// Returns the permission bits with setuid, setgid and sticky. The value for a failed stat lies
// outside the 07777 mask, so no real mode can equal it.
unsigned Mode(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return 0xFFFFFFFFu;
    }
    return st.st_mode & 07777;
}

// A null value removes the variable for the lifetime of the object; an empty string sets it to
// empty.
ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied before the change, because setenv may invalidate the pointer from getenv. A variable
    // that was unset leaves old_ empty, and the destructor then unsets it again.
    if (const char* old = std::getenv(name)) {
        old_ = old;
    }
    if (value != nullptr) {
        ::setenv(name, value, 1);
    } else {
        ::unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

// umask can only be read by setting it, so one call both applies the new mask and yields the old
// one. The mask belongs to the whole process.
ScopedUmask::ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
ScopedUmask::~ScopedUmask() {
    ::umask(old_);
}

// Runs body in a forked process, so changes of user, namespace or mounts end with it. The text
// comes back through a pipe; a "SKIP: " prefix sets the result's first member.
ChildResult RunInChild(const std::function<std::string()>& body) {
    // The parent must close its copy of the write end after the fork, or its read would never see
    // the end of the data.
    int fds[2];
    if (::pipe(fds) != 0) {
        return {false, std::string("pipe: ") + std::strerror(errno)};
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        return {false, std::string("fork: ") + std::strerror(errno)};
    }
    if (pid == 0) {
        ::close(fds[0]);
        std::string text;
        // An exception must not leave this block, or the child would unwind into its copy of the
        // calling test.
        try {
            text = body();
        } catch (const std::exception& e) {
            text = std::string("unexpected exception: ") + e.what();
        }
        // The brackets tell an empty result, sent as "<>", from a child that died before writing
        // anything.
        text = "<" + text + ">";
        const char* data = text.data();
        std::size_t left = text.size();
        // A pipe may take only part of the data per call, so the rest is sent in further rounds.
        while (left > 0) {
            const ssize_t n = ::write(fds[1], data, left);
            if (n <= 0) {
                break;
            }
            data += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    // One deadline for the whole exchange; each round waits only for what is left of the 30
    // seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool timedOut = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            timedOut = ready == 0;
            break;
        }
        char buffer[4096];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        // Zero means that all write ends are closed, which is the normal end.
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    // Killed before waitpid, which would otherwise wait for a hanging child without limit.
    if (timedOut) {
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (timedOut) {
        return {false, "the child did not finish within 30 s"};
    }
    // The size is tested first, as front and back are undefined on an empty string.
    if (text.size() < 2 || text.front() != '<' || text.back() != '>') {
        return {false, "the child ended without a result, status " + std::to_string(status)};
    }
    text = text.substr(1, text.size() - 2);
    if (text.rfind("SKIP: ", 0) == 0) {
        return {true, text.substr(6)};
    }
    return {false, text};
}

namespace {

// The short text is flushed in one write at close, which the kernel requires for the id maps.
bool WriteProcFile(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

// Without privileges a user namespace can still own a mount namespace; the
// caller's own ids are mapped so that its files stay its own.
bool EnterUserAndMountNamespace() {
    // Read before unshare: in the new namespace the ids are unmapped and would come back as the
    // overflow id.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        return false;
    }
    // The order matters: without privileges the kernel accepts gid_map only after setgroups is
    // denied. For uid 1000 the map line is "1000 1000 1".
    return WriteProcFile("/proc/self/setgroups", "deny") &&
           WriteProcFile("/proc/self/uid_map",
                         std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
           WriteProcFile("/proc/self/gid_map",
                         std::to_string(gid) + " " + std::to_string(gid) + " 1");
}

} // namespace

// Changes the calling process for good, so it belongs inside RunInChild, which understands the
// "SKIP: " texts.
std::string OnTinyDisk(const std::string& folder, const std::function<std::string()>& body) {
    if (::unshare(CLONE_NEWNS) != 0 && !EnterUserAndMountNamespace()) {
        return std::string("SKIP: no private mount namespace: ") + std::strerror(errno);
    }
    // Without this the tmpfs could propagate to the mount namespace the process came from.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("SKIP: cannot make mounts private: ") + std::strerror(errno);
    }
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") !=
        0) {
        return std::string("SKIP: mounting a tmpfs is not allowed: ") + std::strerror(errno);
    }
    return body();
}

// Returns an empty string once the disk is full. The filler file stays, so the disk remains full
// for the caller.
std::string FillDisk(const std::string& folder) {
    const int filler = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
    if (filler < 0) {
        return std::string("cannot create the filler: ") + std::strerror(errno);
    }
    const std::string block(4096, 'f');
    int blocks = 0;
    // A 64k tmpfs holds at most 16 such blocks. The cap of 1000 stops at about 4 MB if the folder
    // is on a larger disk.
    while (blocks < 1000 && ::write(filler, block.data(), block.size()) > 0) {
        ++blocks;
    }
    // Saved at once, because close may change errno.
    const int fillError = errno;
    ::close(filler);
    if (blocks >= 1000 || fillError != ENOSPC) {
        return "the tmpfs did not fill up: " + std::string(std::strerror(fillError));
    }
    return "";
}

std::string AsNobody(const std::string& reachable, const std::function<std::string()>& body) {
    const gid_t nobody = 65534;
    // The user id goes last: after setuid the process would lack the right to change its groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) {
        return std::string("SKIP: cannot drop to an unprivileged user: ") + std::strerror(errno);
    }
    if (::access(reachable.c_str(), R_OK) != 0) {
        return "SKIP: the test folder is not reachable for an unprivileged user (TMPDIR?)";
    }
    return body();
}

// Makes a new folder for each test, under TMPDIR or, if that is unset or empty, under /tmp.
void FileTest::SetUp() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/link_file_test.XXXXXX";
    // mkdtemp writes the final name over the X characters, so it needs the string's own buffer,
    // and dir_ is taken from it afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    dir_ = pattern;
}

void FileTest::TearDown() {
    std::error_code ignored;
    // Folders a test made unwritable must be writable again to be removed.
    for (auto it = fs::recursive_directory_iterator(dir_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // is_directory follows links, so links are excluded; otherwise the change could reach a
        // folder outside dir_.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            // Done before the iterator advances, since that step opens this folder to descend into
            // it.
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(dir_, ignored);
}
