// SPDX-License-Identifier: Apache-2.0
// A received line kept in a file, and a file opened in its place. The file holds
// the line's bytes exactly as the server sent them before its line feed (a CR
// before the line feed included), and nothing else.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "link/received_line.h"

// The line as a receipt gives it: without the one CR that may end it.
inline std::string_view WithoutFinalCr(std::string_view raw) noexcept {
    if (!raw.empty() && raw.back() == '\r') {
        raw.remove_suffix(1);
    }
    return raw;
}

// Saves `raw` to `path` atomically (a temporary file beside it, synced, renamed
// over it; never a partial file). A link at the path is followed, as editors do:
// its target is replaced; but not a link that another user put into a sticky,
// world-writable folder such as /tmp (refused with EFCreateError naming the
// link), as the kernel would not follow it either. On failure the path names the old file, whole:
//   EFCreateError "Cannot save file <path>: <reason>" when the file cannot be
//     made or put in place (folder not writable, read-only file, a folder at
//     the path);
//   EWriteError "Cannot save file <path>: <reason>" when its bytes cannot be
//     written (disk full, I/O error).
void SaveLineFile(const std::string& path, std::string_view raw);

// The bytes of `path` before its first line feed, or all of them when it has
// none. Only a regular file is opened, without blocking, and only read as far
// as its first line feed: the path is taken as a handle that opens nothing
// (O_PATH), the handle checked, and that same inode opened through
// /proc/self/fd, so no device or FIFO is ever opened, whatever is swapped in. Refusals, with the
// file left as it was:
//   EFOpenError "Cannot open file <path>: <reason>": missing, a folder, not a
//     regular file (FIFO, device, socket), unreadable, or more than `maxLine`
//     bytes before its first line feed.
std::string ReadLineFile(const std::string& path, std::size_t maxLine = kMaxLineBytes);

// All the bytes of `path`, opened as ReadLineFile opens it (a regular file
// only, never blocking). Refused as ReadLineFile refuses, and with
// "it is larger than <bound>" past `maxBytes`.
std::string ReadWholeFile(const std::string& path, std::size_t maxBytes);
