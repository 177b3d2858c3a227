// SPDX-License-Identifier: Apache-2.0
#include "link/line_file.h"

#include "link/atomic_save.h"
#include "link/exception.h"
#include "link/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::size_t kReadPiece = 1 << 20;

[[noreturn]] void Refuse(const std::string& path, const std::string& reason) {
    throw EFOpenError("Cannot open file " + path + ": " + reason);
}

std::string BoundText(std::size_t bytes) {
    if (bytes % (std::size_t{1} << 20) == 0) {
        return std::to_string(bytes >> 20) + " MiB";
    }
    return std::to_string(bytes) + " bytes";
}

// Refuses anything but a regular file, by its kind.
void RequireRegular(const std::string& path, const struct stat& st) {
    if (S_ISDIR(st.st_mode)) {
        Refuse(path, "it is a folder");
    }
    if (!S_ISREG(st.st_mode)) {
        Refuse(path, "it is not a regular file");
    }
}

// A descriptor for reading `path`, only when it names a regular file: the path
// is taken as a handle that opens nothing (O_PATH), the handle checked, and
// that same inode opened through /proc/self/fd.
UniqueFd OpenRegularFile(const std::string& path, struct stat& st) {
    // A handle on whatever the path names (links followed) that opens nothing:
    // opening a device or FIFO can have effects of its own, or block.
    UniqueFd handle(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!handle.valid()) {
        Refuse(path, std::strerror(errno));
    }
    struct stat checked {};
    if (::fstat(handle.get(), &checked) != 0) {
        Refuse(path, std::strerror(errno));
    }
    RequireRegular(path, checked);
    // Opened through the handle, so that the file read is the inode checked,
    // whatever has been swapped in at the path meanwhile.
    const std::string self = "/proc/self/fd/" + std::to_string(handle.get());
    UniqueFd fd(::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) {
        const int error = errno;
        struct stat proc {};
        if (error == ENOENT && ::stat("/proc/self/fd", &proc) != 0) {
            Refuse(path, "it cannot be opened safely without /proc");
        }
        Refuse(path, std::strerror(error));
    }
    if (::fstat(fd.get(), &st) != 0) {
        Refuse(path, std::strerror(errno));
    }
    if (st.st_dev != checked.st_dev || st.st_ino != checked.st_ino) {
        Refuse(path, "it was replaced while it was opened");
    }
    RequireRegular(path, st);

    return fd;
}

} // namespace

void SaveLineFile(const std::string& path, std::string_view raw) {
    const std::optional<SaveFailure> failure = SaveFileAtomically(path, raw, LinkAtPath::kFollow);
    if (!failure) {
        return;
    }
    const std::string message = "Cannot save file " + path + ": " + failure->reason;
    if (failure->step == SaveFailure::Step::kWrite) {
        throw EWriteError(message);
    }
    throw EFCreateError(message);
}

std::string ReadLineFile(const std::string& path, std::size_t maxLine) {
    struct stat st {};
    UniqueFd fd = OpenRegularFile(path, st);
    std::string line;
    line.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), maxLine + 1));
    for (;;) {
        // One byte beyond the bound tells a line of exactly the bound from a longer one.
        const std::size_t room = std::min(kReadPiece, maxLine + 1 - line.size());
        const std::size_t start = line.size();
        line.resize(start + room);
        const ssize_t n = ::read(fd.get(), line.data() + start, room);
        if (n < 0) {
            line.resize(start);
            if (errno == EINTR) {
                continue;
            }
            Refuse(path, std::strerror(errno));
        }
        line.resize(start + static_cast<std::size_t>(n));
        const std::size_t feed = line.find('\n', start);
        if (feed != std::string::npos) {
            line.resize(feed);
            break;
        }
        if (line.size() > maxLine) {
            Refuse(path, "its first line is longer than " + BoundText(maxLine));
        }
        if (n == 0) {
            break;
        }
    }
    line.shrink_to_fit();
    return line;
}

std::string ReadWholeFile(const std::string& path, std::size_t maxBytes) {
    struct stat st {};
    UniqueFd fd = OpenRegularFile(path, st);
    if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
        Refuse(path, "it is larger than " + BoundText(maxBytes));
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    for (;;) {
        // One byte beyond the bound tells a file that grew past it.
        const std::size_t room = std::min(kReadPiece, maxBytes + 1 - bytes.size());
        const std::size_t start = bytes.size();
        bytes.resize(start + room);
        const ssize_t n = ::read(fd.get(), bytes.data() + start, room);
        if (n < 0) {
            bytes.resize(start);
            if (errno == EINTR) {
                continue;
            }
            Refuse(path, std::strerror(errno));
        }
        bytes.resize(start + static_cast<std::size_t>(n));
        if (bytes.size() > maxBytes) {
            Refuse(path, "it is larger than " + BoundText(maxBytes));
        }
        if (n == 0) {
            break;
        }
    }
    bytes.shrink_to_fit();
    return bytes;
}
