// SPDX-License-Identifier: Apache-2.0
#include "link/history.h"

#include "link/exception.h"
#include "link/unique_fd.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kFileName[] = "vomla_temp_IP.txt";
// Bound on the chain of symbolic links followed to the file itself (the kernel's own).
const int kMaxLinkHops = 40;
const std::size_t kWriteChunk = 64 * 1024;

std::string WithoutTrailingSlashes(std::string path) {
    while (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string DirName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    if (slash == 0) {
        return "/";
    }
    return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

[[noreturn]] void ThrowCannotOpen(const std::string& path) {
    throw EFOpenError("Cannot open file " + path);
}

[[noreturn]] void ThrowCannotCreate(const std::string& path) {
    throw EFCreateError("Cannot create file " + path);
}

[[noreturn]] void ThrowWriteError() {
    throw EWriteError("Stream write error");
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(text.substr(start, i - start));
            // Only CR followed by LF is one line end; LF CR is two.
            i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < text.size()) {
        lines.push_back(text.substr(start));
    }
    return lines;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The file a write to `path` lands on: symbolic links at the last component are
// followed, so the replace updates the link's target and leaves the link in place.
std::string ResolveLinks(const std::string& path, const std::string& shown) {
    std::string current = path;
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return current;
        }
        std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
        for (;;) {
            const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
            if (n < 0) {
                ThrowCannotCreate(shown);
            }
            if (static_cast<std::size_t>(n) < target.size()) {
                target.resize(static_cast<std::size_t>(n));
                break;
            }
            target.resize(target.size() * 2);
        }
        if (target.empty()) {
            ThrowCannotCreate(shown);
        }
        current = target.front() == '/' ? target : DirName(current) + "/" + target;
    }
    ThrowCannotCreate(shown);
}

// Creates a new file next to `target` under a name nobody else uses, the way
// mkstemp does, but with open's mode so that umask applies as for any new file.
int CreateTemporary(const std::string& target, std::string& name) {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Seeded once: seeding a generator costs more than the file it names.
    thread_local std::mt19937 generator(std::random_device{}());
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
    const std::string stem = DirName(target) + "/." + BaseName(target) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = stem;
        for (int i = 0; i < 8; ++i) {
            name += kChars[pick(generator)];
        }
        const int fd =
            ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            return fd;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    name.clear();
    return -1;
}

// Removes the temporary file unless the rename has taken it over.
class TemporaryGuard {
public:
    explicit TemporaryGuard(const std::string& name) : name_(name) {}
    TemporaryGuard(const TemporaryGuard&) = delete;
    TemporaryGuard& operator=(const TemporaryGuard&) = delete;
    ~TemporaryGuard() {
        if (!released_) {
            ::unlink(name_.c_str());
        }
    }
    void Release() { released_ = true; }

private:
    std::string name_;
    bool released_ = false;
};

} // namespace

std::string HistoryFilePath() {
    const char* xdg = std::getenv("XDG_STATE_HOME");
    std::string folder;
    if (xdg != nullptr && xdg[0] == '/') {
        folder = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] == '\0') {
            const passwd* entry = ::getpwuid(::getuid());
            home = (entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] != '\0')
                       ? entry->pw_dir
                       : "/";
        }
        folder = WithoutTrailingSlashes(home) + "/.local/state";
    }
    return WithoutTrailingSlashes(folder) + "/" + kFileName;
}

void EnsureHistoryFolder() {
    const std::string folder = DirName(HistoryFilePath());
    for (std::size_t end = 1; end <= folder.size(); ++end) {
        if (end != folder.size() && folder[end] != '/') {
            continue;
        }
        const std::string prefix = folder.substr(0, end);
        if (prefix.back() == '/') {
            continue;
        }
        struct stat st {};
        if (::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            continue;
        }
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            return;
        }
    }
}

bool HistoryFileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void CreateEmptyHistoryFile(const std::string& path) noexcept {
    // O_EXCL: a file that appeared since the existence check keeps its entries.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        ::close(fd);
    }
}

std::vector<std::string> ReadHistoryFile(const std::string& path) {
    // O_NONBLOCK so that a FIFO at the path cannot block the open; reads of a
    // regular file ignore it.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        ThrowCannotOpen(path);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        ThrowCannotOpen(path);
    }
    std::string text;
    text.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ThrowCannotOpen(path);
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return SplitLines(text);
}

void WriteHistoryFile(const std::string& path, const std::vector<std::string>& lines) {
    const std::string target = ResolveLinks(path, path);
    const std::string folder = DirName(target);

    struct stat old {};
    bool replacing = false;
    if (::lstat(target.c_str(), &old) == 0) {
        // A file nobody may write is read-only for everyone, root included; the
        // rename below would otherwise replace it behind its owner's back.
        if (!S_ISREG(old.st_mode) || (old.st_mode & 0222) == 0 ||
            ::access(target.c_str(), W_OK) != 0) {
            ThrowCannotCreate(path);
        }
        replacing = true;
    } else if (errno != ENOENT) {
        ThrowCannotCreate(path);
    }
    if (::access(folder.c_str(), W_OK) != 0) {
        ThrowCannotCreate(path);
    }

    std::string temporary;
    UniqueFd fd(CreateTemporary(target, temporary));
    if (fd.get() < 0) {
        ThrowCannotCreate(path);
    }
    TemporaryGuard guard(temporary);

    if (replacing) {
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
            // Keeping the owner needs privilege; without it the group alone may still do.
            if (::fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
                // Best effort: when this fails too, the file gets our group.
                [[maybe_unused]] const int groupKept =
                    ::fchown(fd.get(), static_cast<uid_t>(-1), old.st_gid);
            }
        }
        if (::fchmod(fd.get(), old.st_mode & 0777) != 0) {
            ThrowCannotCreate(path);
        }
    }

    std::string chunk;
    chunk.reserve(kWriteChunk);
    for (const std::string& line : lines) {
        chunk += line;
        chunk += "\r\n";
        if (chunk.size() >= kWriteChunk) {
            if (!WriteAll(fd.get(), chunk.data(), chunk.size())) {
                ThrowWriteError();
            }
            chunk.clear();
        }
    }
    if (!WriteAll(fd.get(), chunk.data(), chunk.size())) {
        ThrowWriteError();
    }
    if (::fsync(fd.get()) != 0 || !fd.Close()) {
        ThrowWriteError();
    }

    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        ThrowCannotCreate(path);
    }
    guard.Release();

    // The rename is durable only once the folder is on disk too.
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0 && ::fsync(dir.get()) != 0 && errno != EINVAL && errno != EROFS) {
        ThrowWriteError();
    }
}

void RecordAddress(const std::string& path, const std::string& address) {
    std::vector<std::string> lines = ReadHistoryFile(path);
    bool present = false;
    for (const std::string& line : lines) {
        if (line == address) {
            present = true;
        }
    }
    if (!present) {
        lines.push_back(address);
    }
    WriteHistoryFile(path, lines);
}

std::vector<std::string> TAddressHistory::Load() const {
    if (path_ == HistoryFilePath()) {
        EnsureHistoryFolder();
    }
    if (!HistoryFileExists(path_)) {
        CreateEmptyHistoryFile(path_);
    }
    return ReadHistoryFile(path_);
}

std::vector<std::string> TAddressHistory::Record(const std::string& address) const {
    RecordAddress(path_, address);
    return ReadHistoryFile(path_);
}
