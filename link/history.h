// SPDX-License-Identifier: Apache-2.0
// The server address history file: one address per line, CR LF after every line.
#pragma once

#include <string>
#include <utility>
#include <vector>

// "$XDG_STATE_HOME/vomla_temp_IP.txt" when XDG_STATE_HOME is set and absolute,
// else "$HOME/.local/state/vomla_temp_IP.txt" (the password database's home when
// HOME is unset or empty).
std::string HistoryFilePath();
// Creates the folder of HistoryFilePath() when missing (with its parents, 0700 for
// the folders it creates). Failures are not reported here: the read that follows
// reports "Cannot open file <path>".
void EnsureHistoryFolder();

// True when a file (not a folder) is at the path; a symbolic link counts by its target.
bool HistoryFileExists(const std::string& path);
// Creates an empty file; the outcome is not examined. Never empties an existing file.
void CreateEmptyHistoryFile(const std::string& path) noexcept;
// The entries by the reading rules: a line ends at CR LF, CR or LF; a last line
// without a line end is an entry; empty lines are entries. A NUL byte stays in its
// entry. EFOpenError "Cannot open file <path>" when the path is not a readable
// regular file.
std::vector<std::string> ReadHistoryFile(const std::string& path);
// Replaces the file atomically (temporary file in the same folder, renamed over it),
// each line followed by CR LF. Keeps the file's permissions and owner; a symbolic
// link is written through to its target. On failure the old file stays whole.
// EFCreateError "Cannot create file <path>" when the file is read-only (no write
// permission for anyone, also for root) or the file or its folder is not writable;
// EWriteError "Stream write error" when the data cannot be written (disk full, I/O).
void WriteHistoryFile(const std::string& path, const std::vector<std::string>& lines);
// Read, append `address` unless present (byte-exact), write back in every case.
// A missing file gives EFOpenError and is not created again.
void RecordAddress(const std::string& path, const std::string& address);

// The address history as the window uses it: one file, known by its path.
class TAddressHistory {
public:
    explicit TAddressHistory(std::string path = HistoryFilePath()) : path_(std::move(path)) {}

    const std::string& Path() const noexcept { return path_; }

    // Start-up: makes the folder and an empty file when they are missing, then
    // gives the entries (EFOpenError as ReadHistoryFile).
    std::vector<std::string> Load() const;

    // Adds `address` unless present, saves, and gives the entries as saved.
    std::vector<std::string> Record(const std::string& address) const;

private:
    std::string path_;
};
