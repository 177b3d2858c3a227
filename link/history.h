// The server address history file: one address per line, CR LF after every line.
#pragma once

#include <string>
#include <vector>

// "$XDG_STATE_HOME/vomla_temp_IP.txt" when XDG_STATE_HOME is set and absolute,
// else "$HOME/.local/state/vomla_temp_IP.txt".
std::string HistoryFilePath();
// Creates the folder of HistoryFilePath() when missing (with its parents).
void EnsureHistoryFolder();

// True when a file (not a folder) is at the path.
bool HistoryFileExists(const std::string& path);
// Creates an empty file; the outcome is not examined.
void CreateEmptyHistoryFile(const std::string& path) noexcept;
// The entries by the reading rules; EFOpenError "Cannot open file <path>".
std::vector<std::string> ReadHistoryFile(const std::string& path);
// Replaces the file atomically; each line followed by CR LF.
// EFCreateError "Cannot create file <path>", EWriteError "Stream write error".
void WriteHistoryFile(const std::string& path, const std::vector<std::string>& lines);
// Read, append `address` unless present (byte-exact), write back in every case.
void RecordAddress(const std::string& path, const std::string& address);
