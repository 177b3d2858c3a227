// SPDX-License-Identifier: Apache-2.0
// The server address history file: one address per line, CR LF after every line.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TCancelSignal;

// "$XDG_STATE_HOME/vomla_temp_IP.txt" when XDG_STATE_HOME is set and absolute,
// else "$HOME/.local/state/vomla_temp_IP.txt" (the password database's home when
// HOME is unset or empty).
std::string HistoryFilePath();

// How long an update waits for another program's lock on the file.
inline constexpr std::chrono::milliseconds kHistoryLockWait{5000};

// The entries of a history, in file order: their bytes back to back and where
// each ends, so that a file of many short lines costs little more than itself
// (a string object per entry would cost 32 bytes each).
class THistoryEntries {
public:
    THistoryEntries() = default;
    // For small lists (tests, callers that have strings).
    THistoryEntries(std::initializer_list<std::string_view> entries);
    THistoryEntries(const std::vector<std::string>& entries);

    std::size_t size() const noexcept { return ends_.size(); }
    bool empty() const noexcept { return ends_.empty(); }
    std::string_view operator[](std::size_t i) const noexcept {
        const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(text_).substr(begin, ends_[i] - begin);
    }
    bool Contains(std::string_view entry) const noexcept;
    // Throws std::length_error past 4 GiB of entries' text.
    void Append(std::string_view entry);
    // Keeps the first `n` entries.
    void Truncate(std::size_t n) noexcept {
        if (n < ends_.size()) {
            ends_.resize(n);
            text_.resize(n == 0 ? 0 : ends_[n - 1]);
        }
    }
    // Room for `entries` more entries of `bytes` bytes in all.
    void Reserve(std::size_t entries, std::size_t bytes);

    // A copy as strings: costs a string object per entry.
    operator std::vector<std::string>() const;
    friend bool operator==(const THistoryEntries& a, const THistoryEntries& b) noexcept {
        return a.ends_ == b.ends_ && a.text_ == b.text_;
    }
    friend bool operator==(const THistoryEntries& a, const std::vector<std::string>& b) noexcept;
    friend void PrintTo(const THistoryEntries& entries, std::ostream* os);

    // The lines of `text` by the reading rules below, taking over its buffer.
    static THistoryEntries FromText(std::string text, std::size_t extraEntries = 0,
                                    std::size_t extraBytes = 0);

private:
    std::string text_;
    std::vector<std::uint32_t> ends_;
};

// The address history as the window uses it: one file, known by its path.
//
// Reading rules: a line ends at CR LF, CR or LF; a last line without a line end
// is an entry; empty lines are entries; a NUL byte stays in its entry.
//
// The path itself is never followed when it is a symbolic link: such a link is a
// file that cannot be opened, and the link and its target stay as they are. A
// folder, FIFO or device at the path is no file either, and never blocks a read.
class TAddressHistory {
public:
    explicit TAddressHistory(std::string path = HistoryFilePath(),
                             std::chrono::milliseconds lockWait = kHistoryLockWait)
        : path_(std::move(path)), lockWait_(lockWait) {}

    const std::string& Path() const noexcept { return path_; }

    // Start-up: makes the folder (with its parents, 0700 for the folders it
    // makes) and an empty file when they are missing, then gives the entries.
    // Failures to make them are not reported by themselves: the read reports
    // EFOpenError "Cannot open file <path>" when the path is not a readable
    // regular file. An existing file is never emptied.
    // Running out of memory throws EOutOfMemory naming the file; so does Record.
    THistoryEntries Load() const;

    // Adds `address` unless an entry holds exactly its bytes, saves in every
    // case, and gives the entries as saved. The update holds an advisory lock on
    // the file from before its read until the new file is in place, so two
    // clients updating at once both keep their entries.
    //   EFOpenError "Cannot open file <path>": missing (it is not made again
    //     here), not a regular file, a symbolic link, or unreadable;
    //   EFLockError "Cannot lock file <path>: ...": another program kept it
    //     locked for longer than the wait bound;
    //   EFCreateError "Cannot create file <path>": the file is read-only (no
    //     write permission for anyone, also for root), or it or its folder is not
    //     writable;
    //   EWriteError "Stream write error": the data could not be written (disk
    //     full, I/O).
    //   EIdCancelled: `cancel` was raised before the new file was written,
    //     also while the lock was awaited.
    // On every failure the file stays as it was, whole.
    THistoryEntries Record(const std::string& address, const TCancelSignal* cancel = nullptr) const;

private:
    std::string path_;
    std::chrono::milliseconds lockWait_;
};
