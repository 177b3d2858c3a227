// SPDX-License-Identifier: Apache-2.0
// Saving a file so that its path names either the old file whole or the new one
// whole, never a part: a temporary file in the same folder, synced, renamed over
// the path, and the folder synced.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The folder part of a path: "." for a bare name, "/" for a name in the root.
std::string ParentFolder(const std::string& path);

// Why a save stopped. kCreate: the file could not be created or put in place
// (nothing written to the path); kWrite: its bytes could not be written or
// synced (disk full, I/O error). The path names the old file whole in both.
struct SaveFailure {
    enum class Step { kCreate, kWrite };
    Step step;
    int error;          // the errno behind it
    std::string reason; // for a message: the system's text, or our own for our checks
};

// What a symbolic link at the path means to the save.
enum class LinkAtPath {
    kRefuse, // the save fails at kCreate (ELOOP); link and target stay as they were
    kFollow, // the link's final target is replaced; the link stays. A link that
             // another user put into a sticky, world-writable folder (owned by
             // neither the saving user nor the folder's owner) is not followed,
             // as the kernel's fs.protected_symlinks has it: kCreate, EACCES,
             // nothing written
};

// Writes `bytes` to `path` as described above. The temporary file is created
// exclusively (O_EXCL, O_NOFOLLOW), never through a link, and removed again on
// every failure. An existing file keeps its permission bits, and its owner where the
// process may give it; one that nobody may write (no write bit at all) is
// refused, also for root, as is a folder or any other file that is not regular.
// A new file gets 0666 less the umask.
std::optional<SaveFailure> SaveFileAtomically(const std::string& path, std::string_view bytes,
                                              LinkAtPath links);
