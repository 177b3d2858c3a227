// SPDX-License-Identifier: Apache-2.0
// The server address history file: one address per line, CR LF after every line.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

class TCancelSignal;

// "$XDG_STATE_HOME/vomla_temp_IP.txt" when XDG_STATE_HOME is set and absolute,
// else "$HOME/.local/state/vomla_temp_IP.txt" (the password database's home when
// HOME is unset or empty).
std::string HistoryFilePath();

// How long an update waits for another program's lock on the file.
inline constexpr std::chrono::milliseconds kHistoryLockWait{5000};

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
    std::vector<std::string> Load() const;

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
    std::vector<std::string> Record(const std::string& address,
                                    const TCancelSignal* cancel = nullptr) const;

private:
    std::string path_;
    std::chrono::milliseconds lockWait_;
};
