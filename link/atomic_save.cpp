// SPDX-License-Identifier: Apache-2.0
#include "link/atomic_save.h"

#include "link/unique_fd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <variant>

namespace {

// Bound on the chain of symbolic links followed to the file itself (the kernel's own).
const int kMaxLinkHops = 40;
// The most bytes handed to one write(); Linux writes at most about 2 GiB at once anyway.
const std::size_t kWriteChunk = std::size_t{1} << 20;

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

SaveFailure Failure(SaveFailure::Step step, int error) {
    return {step, error, std::strerror(error)};
}

SaveFailure Failure(SaveFailure::Step step, int error, std::string reason) {
    return {step, error, std::move(reason)};
}

bool WriteAll(int fd, std::string_view bytes) {
    const char* data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size < kWriteChunk ? size : kWriteChunk);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The kernel's rule for links in shared folders (fs.protected_symlinks), kept
// whatever the system's setting: in a sticky, world-writable folder a link is
// followed only when the saving user or the folder's owner owns it. The save
// resolves the link itself and renames onto its target, which the kernel never
// gets to check.
bool MayFollow(const std::string& link, const struct stat& st) {
    struct stat folder {};
    if (::stat(ParentFolder(link).c_str(), &folder) != 0) {
        return false;
    }
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return !shared || st.st_uid == ::geteuid() || st.st_uid == folder.st_uid;
}

// The file that the link chain at `path` ends in: the path of the first name
// that is not a link (it may not exist yet). An error when the chain cannot be
// read, is too long, or passes a link that may not be followed (named in the
// reason).
std::variant<std::string, SaveFailure> FinalTarget(const std::string& path) {
    using Step = SaveFailure::Step;
    std::string current = path;
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return current;
        }
        if (!MayFollow(current, st)) {
            return Failure(Step::kCreate, EACCES,
                           "the link " + current +
                               " belongs to another user in a shared folder (sticky and "
                               "writable by all), so it is not followed");
        }
        std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
        for (;;) {
            const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
            if (n < 0) {
                return Failure(Step::kCreate, errno);
            }
            if (static_cast<std::size_t>(n) < target.size()) {
                target.resize(static_cast<std::size_t>(n));
                break;
            }
            target.resize(target.size() * 2);
        }
        if (target.empty()) {
            return Failure(Step::kCreate, ENOENT);
        }
        current = target.front() == '/' ? target : ParentFolder(current) + "/" + target;
    }
    return Failure(Step::kCreate, ELOOP);
}

// Creates a new file next to `target` under a name nobody else uses, the way
// mkstemp does, but with open's mode so that umask applies as for any new file.
int CreateTemporary(const std::string& target, std::string& name) {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Seeded once: seeding a generator costs more than the file it names.
    thread_local std::mt19937 generator(std::random_device{}());
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
    const std::string stem = ParentFolder(target) + "/." + BaseName(target) + ".";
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

std::string ParentFolder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    if (slash == 0) {
        return "/";
    }
    return path.substr(0, slash);
}

std::optional<SaveFailure> SaveFileAtomically(const std::string& path, std::string_view bytes,
                                              LinkAtPath links) {
    using Step = SaveFailure::Step;
    std::string target = path;
    if (links == LinkAtPath::kFollow) {
        std::variant<std::string, SaveFailure> final = FinalTarget(path);
        if (SaveFailure* failure = std::get_if<SaveFailure>(&final)) {
            return std::move(*failure);
        }
        target = std::get<std::string>(std::move(final));
    }
    const std::string folder = ParentFolder(target);

    struct stat old {};
    bool replacing = false;
    if (::lstat(target.c_str(), &old) == 0) {
        if (S_ISLNK(old.st_mode)) {
            return Failure(Step::kCreate, ELOOP, "it is a symbolic link");
        }
        if (S_ISDIR(old.st_mode)) {
            return Failure(Step::kCreate, EISDIR);
        }
        if (!S_ISREG(old.st_mode)) {
            return Failure(Step::kCreate, EINVAL, "it is not a regular file");
        }
        // A file nobody may write is read-only for everyone, root included; the
        // rename below would otherwise replace it behind its owner's back.
        if ((old.st_mode & 0222) == 0) {
            return Failure(Step::kCreate, EACCES, "the file is read-only");
        }
        if (::access(target.c_str(), W_OK) != 0) {
            return Failure(Step::kCreate, errno);
        }
        replacing = true;
    } else if (errno != ENOENT) {
        return Failure(Step::kCreate, errno);
    }
    // The rename needs the folder writable, whatever the file's own mode says.
    if (::access(folder.c_str(), W_OK) != 0) {
        return Failure(Step::kCreate, errno);
    }

    std::string temporary;
    UniqueFd fd(CreateTemporary(target, temporary));
    if (!fd.valid()) {
        return Failure(Step::kCreate, errno);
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
            return Failure(Step::kCreate, errno);
        }
    }

    if (!WriteAll(fd.get(), bytes) || ::fsync(fd.get()) != 0 || !fd.Close()) {
        return Failure(Step::kWrite, errno);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        return Failure(Step::kCreate, errno);
    }
    guard.Release();

    // The rename is durable only once the folder is on disk too.
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid() && ::fsync(dir.get()) != 0 && errno != EINVAL && errno != EROFS) {
        return Failure(Step::kWrite, errno);
    }
    return std::nullopt;
}
