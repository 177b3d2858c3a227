// SPDX-License-Identifier: Apache-2.0
#include "link/history.h"

#include "link/atomic_save.h"
#include "link/cancel_signal.h"
#include "link/exception.h"
#include "link/line_breaks.h"
#include "link/unique_fd.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <ostream>
#include <pwd.h>
#include <random>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

const char kFileName[] = "vomla_temp_IP.txt";
// The lock is polled: a blocking wait could only be bounded with a signal. An
// update holds the lock for about a millisecond, and another client may take it
// again at once, so a waiter looks about every millisecond: with longer pauses
// it would see the lock free only by luck. The pause varies so that it cannot
// keep step with the other client's updates.
const std::chrono::microseconds kShortestLockRetry{500};
const std::chrono::microseconds kLongestLockRetry{1500};

std::string WithoutTrailingSlashes(std::string path) {
    while (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

[[noreturn]] void ThrowCannotOpen(const std::string& path) {
    throw EFOpenError("Cannot open file " + path);
}

// Makes `folder` and its missing parents, 0700 for those it makes. Failures are
// left to the read that follows.
void EnsureFolder(const std::string& folder) {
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

// The history file itself, opened for reading. O_NOFOLLOW: a link at the path is
// refused, never read through. O_NONBLOCK: a FIFO at the path cannot block the
// open (reads of a regular file ignore it).
UniqueFd OpenHistory(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
    if (!fd.valid()) {
        ThrowCannotOpen(path);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        ThrowCannotOpen(path);
    }
    return fd;
}

// `extra`: room for one more entry of that many bytes, so that adding it
// copies nothing.
THistoryEntries ReadEntries(int fd, const std::string& path, const std::string* extra = nullptr) {
    struct stat st {};
    std::string text;
    if (::fstat(fd, &st) == 0) {
        text.reserve(static_cast<std::size_t>(st.st_size));
    }
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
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
    return THistoryEntries::FromText(std::move(text), extra ? 1 : 0, extra ? extra->size() : 0);
}

// What an allocation failure inside `body` is shown as; the file is left as it was.
template <class Body>
auto SayingOutOfMemory(const char* doing, const std::string& path, Body&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory(std::string("Out of memory.\r\n") + doing + " " + path);
    }
}

void ThrowIfCancelled(const TCancelSignal* cancel) {
    if (cancel != nullptr && cancel->Raised()) {
        throw EIdCancelled();
    }
}

// Takes the exclusive lock on `fd` before `deadline`. True once it is held, and
// also when the file system has no locks at all (the update then runs as it
// would without them); false when another holder kept it past the deadline.
bool LockBefore(int fd, Clock::time_point deadline, const TCancelSignal* cancel) {
    thread_local std::minstd_rand generator(std::random_device{}());
    std::uniform_int_distribution<long> pause(kShortestLockRetry.count(),
                                              kLongestLockRetry.count());
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK) {
            return true;
        }
        ThrowIfCancelled(cancel);
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            return false;
        }
        const std::chrono::microseconds retry(pause(generator));
        std::this_thread::sleep_for(std::min<Clock::duration>(retry, deadline - now));
    }
}

// The history file opened and locked. An update replaces the file, so the lock
// taken may be on a file that another update has just replaced; then the new
// file is opened and locked instead.
UniqueFd LockHistory(const std::string& path, std::chrono::milliseconds wait,
                     const TCancelSignal* cancel) {
    const Clock::time_point deadline = Clock::now() + wait;
    for (bool first = true;; first = false) {
        UniqueFd fd = OpenHistory(path);
        if (!LockBefore(fd.get(), deadline, cancel) || (!first && Clock::now() >= deadline)) {
            throw EFLockError("Cannot lock file " + path + ": another program keeps it locked");
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(fd.get(), &held) != 0 || ::lstat(path.c_str(), &named) != 0) {
            ThrowCannotOpen(path);
        }
        if (held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            return fd;
        }
    }
}

void Save(const std::string& path, const THistoryEntries& lines) {
    std::string bytes;
    std::size_t size = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        size += lines[i].size() + 2;
    }
    bytes.reserve(size);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        bytes += lines[i];
        bytes += "\r\n";
    }
    const std::optional<SaveFailure> failure = SaveFileAtomically(path, bytes, LinkAtPath::kRefuse);
    if (!failure) {
        return;
    }
    if (failure->step == SaveFailure::Step::kWrite) {
        throw EWriteError("Stream write error");
    }
    throw EFCreateError("Cannot create file " + path);
}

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

THistoryEntries TAddressHistory::Load() const {
    EnsureFolder(ParentFolder(path_));
    struct stat st {};
    if (::lstat(path_.c_str(), &st) != 0) {
        // O_EXCL: a file that appeared since the check keeps its entries, and a
        // dangling link at the path makes nothing.
        UniqueFd created(
            ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    }
    const UniqueFd fd = OpenHistory(path_);
    return SayingOutOfMemory("Reading the address history", path_,
                             [&] { return ReadEntries(fd.get(), path_); });
}

THistoryEntries TAddressHistory::Record(const std::string& address,
                                        const TCancelSignal* cancel) const {
    // Held until the new file is in place: another client's update reads it only then.
    const UniqueFd locked = LockHistory(path_, lockWait_, cancel);
    return SayingOutOfMemory("Updating the address history", path_, [&] {
        THistoryEntries lines = ReadEntries(locked.get(), path_, &address);
        if (!lines.Contains(address)) {
            lines.Append(address);
        }
        // The last moment a cancel keeps the file as it was.
        ThrowIfCancelled(cancel);
        Save(path_, lines);
        return lines;
    });
}

THistoryEntries::THistoryEntries(std::initializer_list<std::string_view> entries) {
    for (const std::string_view entry : entries) {
        Append(entry);
    }
}

THistoryEntries::THistoryEntries(const std::vector<std::string>& entries) {
    for (const std::string& entry : entries) {
        Append(entry);
    }
}

bool THistoryEntries::Contains(std::string_view entry) const noexcept {
    for (std::size_t i = 0; i < size(); ++i) {
        if ((*this)[i] == entry) {
            return true;
        }
    }
    return false;
}

void THistoryEntries::Append(std::string_view entry) {
    if (entry.size() > UINT32_MAX - text_.size()) {
        throw std::length_error("the address history is longer than 4 GiB");
    }
    text_ += entry;
    ends_.push_back(static_cast<std::uint32_t>(text_.size()));
}

void THistoryEntries::Reserve(std::size_t entries, std::size_t bytes) {
    ends_.reserve(ends_.size() + entries);
    text_.reserve(text_.size() + bytes);
}

THistoryEntries::operator std::vector<std::string>() const {
    std::vector<std::string> out;
    out.reserve(size());
    for (std::size_t i = 0; i < size(); ++i) {
        out.emplace_back((*this)[i]);
    }
    return out;
}

bool operator==(const THistoryEntries& a, const std::vector<std::string>& b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

void PrintTo(const THistoryEntries& entries, std::ostream* os) {
    *os << "{";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        *os << (i ? ", \"" : "\"") << entries[i] << "\"";
    }
    *os << "}";
}

THistoryEntries THistoryEntries::FromText(std::string text, std::size_t extraEntries,
                                          std::size_t extraBytes) {
    THistoryEntries entries;
    if (text.size() > UINT32_MAX) {
        throw std::length_error("the address history is longer than 4 GiB");
    }
    // Counted first, so that the ends take exactly their room: each CR and LF
    // ends at most one entry, and a last line without a break one more.
    std::size_t breaks = 0;
    for (const char c : text) {
        breaks += c == '\r' || c == '\n';
    }
    entries.ends_.reserve(breaks + 1 + extraEntries);
    // The breaks are squeezed out in place.
    std::size_t out = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t n = LineBreakAt(std::string_view(text), i)) {
            entries.ends_.push_back(static_cast<std::uint32_t>(out));
            i += n;
            start = i;
        } else {
            text[out++] = text[i++];
        }
    }
    if (start < text.size()) {
        entries.ends_.push_back(static_cast<std::uint32_t>(out));
    }
    // Past a quarter left over, the text moves into a buffer of its size.
    const std::size_t wanted = out + extraBytes;
    if (text.capacity() > wanted + wanted / 4 + 64) {
        std::string fitted;
        fitted.reserve(wanted);
        fitted.assign(text, 0, out);
        text.swap(fitted);
    } else {
        text.resize(out);
        text.reserve(wanted);
    }
    entries.text_ = std::move(text);
    return entries;
}
