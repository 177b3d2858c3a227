// SPDX-License-Identifier: Apache-2.0
#include "link/atomic_save.h"

#include "tests/link/file_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// "" on success, else the step, the errno's name and the reason.
std::string Outcome(const std::optional<SaveFailure>& failure) {
    if (!failure) {
        return "";
    }
    const char* step = failure->step == SaveFailure::Step::kCreate ? "create" : "write";
    return std::string(step) + " " + std::to_string(failure->error) + " " + failure->reason;
}

// Spells an expected failure exactly as Outcome spells a real one, so that step, errno and reason
// are compared as one string: on Linux, EACCES at create starts with "create 13 ".
std::string Expect(const char* step, int error, const std::string& reason) {
    return std::string(step) + " " + std::to_string(error) + " " + reason;
}

class AtomicSaveTest : public FileTest {};

// What is at the path before the save, and what the save does with it.
TEST_F(AtomicSaveTest, WhatIsAtThePathDecidesTheSave) {
    struct Case {
        const char* name;
        // Runs after `target` holds "old" and before the save. `at` does not exist yet, so a case
        // that does nothing tests a save to a free path.
        std::function<void(const std::string& at, const std::string& target)> make;
        LinkAtPath links;
        std::string outcome;
        std::string bytesAtPath;   // links followed afterwards
        std::string bytesOfTarget; // the file a link points at
    };
    const Case cases[] = {
        {"nothing", [](auto&, auto&) {}, LinkAtPath::kRefuse, "", "new", "old"},
        {"a file", [](auto& at, auto&) { WriteBytes(at, "was"); }, LinkAtPath::kRefuse, "", "new",
         "old"},
        {"a folder", [](auto& at, auto&) { fs::create_directory(at); }, LinkAtPath::kRefuse,
         Expect("create", EISDIR, "Is a directory"), "<not a file>", "old"},
        {"a FIFO", [](auto& at, auto&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         LinkAtPath::kRefuse, Expect("create", EINVAL, "it is not a regular file"), "<not a file>",
         "old"},
        {"a read-only file",
         [](auto& at, auto&) {
             // The bytes go in before the mode drops to 0444, as an ordinary user could not write
             // them afterwards. The folder stays writable, so the expected refusal depends on the
             // file's own mode.
             WriteBytes(at, "was");
             ::chmod(at.c_str(), 0444);
         },
         LinkAtPath::kRefuse, Expect("create", EACCES, "the file is read-only"), "was", "old"},
        {"a link, refused", [](auto& at, auto& t) { fs::create_symlink(t, at); },
         LinkAtPath::kRefuse, Expect("create", ELOOP, "it is a symbolic link"), "old", "old"},
        {"a link, followed", [](auto& at, auto& t) { fs::create_symlink(t, at); },
         LinkAtPath::kFollow, "", "new", "new"},
        {"a relative link, followed", [](auto& at, auto&) { fs::create_symlink("sub/target", at); },
         LinkAtPath::kFollow, "", "new", "new"},
        {"a link to a link, followed",
         [](auto& at, auto& t) {
             // Makes the chain saved -> saved.2 -> sub/target. The new bytes must reach the far
             // end, with `at` still a link.
             fs::create_symlink(t, at + ".2");
             fs::create_symlink(at + ".2", at);
         },
         LinkAtPath::kFollow, "", "new", "new"},
        {"a dangling link, followed",
         [](auto& at, auto& t) {
             // With the target removed the link points at nothing, and the save has to create the
             // file there: both paths then read "new".
             fs::remove(t);
             fs::create_symlink(t, at);
         },
         LinkAtPath::kFollow, "", "new", "new"},
        {"a link loop, followed", [](auto& at, auto&) { fs::create_symlink("saved", at); },
         LinkAtPath::kFollow, Expect("create", ELOOP, "Too many levels of symbolic links"),
         "<missing>", "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The index of the case, from its address in the array, gives each one a folder of its
        // own. This works only while `c` is a reference to the element, not a copy.
        const std::string folder = dir_ + "/" + std::to_string(&c - cases);
        const std::string at = folder + "/saved";
        const std::string target = folder + "/sub/target";
        fs::create_directories(folder + "/sub");
        WriteBytes(target, "old");
        c.make(at, target);
        // Noted before the save, since a rename onto `at` would turn the link into a plain file.
        // is_symlink looks at the link itself, so dangling and looping links count too.
        const bool wasLink = fs::is_symlink(at);

        EXPECT_EQ(Outcome(SaveFileAtomically(at, "new", c.links)), c.outcome);
        EXPECT_EQ(ReadBytes(at), c.bytesAtPath);
        EXPECT_EQ(ReadBytes(target), c.bytesOfTarget);
        EXPECT_EQ(fs::is_symlink(at), wasLink) << "a link is kept or refused, never replaced";
        // The walk is recursive because a followed link puts the new file in sub, not beside `at`.
        // No case makes a name starting with a dot, so one found here was left by the save.
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            EXPECT_NE(entry.path().filename().string().front(), '.')
                << "temporary file left: " << entry.path();
        }
    }
}

TEST_F(AtomicSaveTest, BytesArriveExactlyAndTheModeIsKeptOrTheUmasks) {
    std::string bytes(3 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The bytes repeat every 256, so the block number is added to tell neighbouring blocks
        // apart: byte 0 is 0 and byte 4096 is 1. A block lost or written twice then shows in the
        // comparison.
        bytes[i] = static_cast<char>(i * 7 + i / 4096);
    }
    const std::string path = dir_ + "/big";
    {
        // A new file gets 0666 less the umask: 027 takes away group write and everything for
        // others, which leaves 0640.
        ScopedUmask mask(027);
        ASSERT_EQ(Outcome(SaveFileAtomically(path, bytes, LinkAtPath::kRefuse)), "");
    }
    EXPECT_EQ(ReadBytes(path), bytes);
    EXPECT_EQ(Mode(path), 0640u);
    // Under the usual umasks 022 and 027 a new file would get 0644 or 0640, so finding 0604 after
    // the next save shows that the old file's mode was carried over.
    ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
    ASSERT_EQ(Outcome(SaveFileAtomically(path, "", LinkAtPath::kRefuse)), "");
    EXPECT_EQ(ReadBytes(path), "");
    EXPECT_EQ(Mode(path), 0604u);
}

TEST_F(AtomicSaveTest, FullDiskFailsAtWriteAndKeepsTheOldFileWhole) {
    const std::string disk = dir_ + "/disk";
    fs::create_directory(disk);
    // The checks inside return their failure as text, with "" for success, and the test asserts on
    // it once the child is done.
    const ChildResult result = RunInChild([&] {
        return OnTinyDisk(disk, [&]() -> std::string {
            const std::string path = disk + "/saved.xml";
            // The old file is written while there is still room; after FillDisk it could not be.
            WriteBytes(path, "<old/>");
            if (const std::string full = FillDisk(disk); !full.empty()) {
                return full;
            }
            const std::string outcome =
                Outcome(SaveFileAtomically(path, std::string(200000, 'x'), LinkAtPath::kFollow));
            // The step matters as well as the errno: the save must get past create on the full
            // disk and run out of space while writing the 200000 bytes.
            if (outcome != Expect("write", ENOSPC, "No space left on device")) {
                return "outcome: " + outcome;
            }
            if (ReadBytes(path) != "<old/>") {
                return "old file changed";
            }
            // An exact list, so a partly written temporary file fails the test under whatever name
            // it has.
            if (ListDir(disk) != std::vector<std::string>{"filler", "saved.xml"}) {
                return "disk holds " + testing::PrintToString(ListDir(disk));
            }
            return "";
        });
    });
    // Looked at before the failure text, which holds the reason for the skip in this case.
    if (result.skipped) {
        GTEST_SKIP() << result.failure;
    }
    EXPECT_EQ(result.failure, "");
}

TEST_F(AtomicSaveTest, AnUnwritableFolderFailsAtCreate) {
    const std::string folder = dir_ + "/ro";
    fs::create_directory(folder);
    // The file has to exist before the folder loses its write permission. It is then made writable
    // for everyone, so that only the folder can cause the refusal.
    WriteBytes(folder + "/saved", "was");
    ::chmod((folder + "/saved").c_str(), 0666);
    ::chmod(folder.c_str(), 0555);
    // Returns text instead of asserting, because it runs either directly or inside the child as
    // another user.
    const auto check = [&]() -> std::string {
        const std::string outcome =
            Outcome(SaveFileAtomically(folder + "/saved", "new", LinkAtPath::kFollow));
        if (outcome != Expect("create", EACCES, "Permission denied")) {
            return "outcome: " + outcome;
        }
        return ReadBytes(folder + "/saved") == "was" ? "" : "the file changed";
    };
    // Root is not held back by permission bits, so the 0555 folder would not stop it. Only an
    // ordinary user can run the check in this process; root hands it to a child running as nobody,
    // after opening dir_ to 0755 for that user to pass through.
    if (::geteuid() != 0) {
        EXPECT_EQ(check(), "");
        return;
    }
    ::chmod(dir_.c_str(), 0755);
    const ChildResult result = RunInChild([&] { return AsNobody(folder + "/saved", check); });
    if (result.skipped) {
        GTEST_SKIP() << result.failure;
    }
    EXPECT_EQ(result.failure, "");
}

// A link is followed where the kernel's rule for shared folders would follow
// it (fs.protected_symlinks): in a sticky, world-writable folder only a link of
// the saving user or of the folder's owner. The other links are refused with
// nothing written, whatever the system's own setting.
TEST_F(AtomicSaveTest, LinksOfOthersInSharedFoldersAreNotFollowed) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: links and folders owned by another user";
    }
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) {
        GTEST_SKIP() << "no user nobody";
    }
    const uid_t me = ::geteuid();
    const uid_t other = nobody->pw_uid;
    struct Case {
        const char* name;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t linkOwner;
        bool viaMyLink; // the path is my link to the other's link
        bool followed;
    };
    // The rule needs both the sticky bit (01000) and write for others (0002). 01777 has both, 0777
    // lacks the first and 01775 the second, so in the last two cases the other user's link is
    // followed.
    const Case cases[] = {
        {"another user's link in a sticky world-writable folder", 01777, me, other, false, false},
        {"reached through a link of my own", 01777, me, other, true, false},
        {"my own link there", 01777, me, me, false, true},
        {"the folder owner's link there", 01777, other, other, false, true},
        {"another user's link, folder not sticky", 0777, me, other, false, true},
        {"another user's link, folder sticky but not world-writable", 01775, me, other, false,
         true},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case adds exactly two entries to dir_, its folder and its target. The count of
        // leftovers below relies on this.
        const std::string shared = dir_ + "/shared" + std::to_string(++n);
        const std::string target = dir_ + "/target" + std::to_string(n);
        WriteBytes(target, "old");
        ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
        ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
        ASSERT_EQ(::chown(shared.c_str(), c.folderOwner, static_cast<gid_t>(-1)), 0);
        // Set by chmod because the umask would trim a mode given to mkdir: under 022, 01777 would
        // become 01755 and no longer be writable by all.
        ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);
        const std::string link = shared + "/link";
        fs::create_symlink(target, link);
        // lchown changes the link itself, where chown would go through it and give away the
        // target. The group of -1 leaves the group as it is.
        ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, static_cast<gid_t>(-1)), 0);
        std::string path = link;
        // The path becomes mine -> link -> target. The first link is the saver's own and passes,
        // so the refusal shows that later links in the chain are judged too.
        if (c.viaMyLink) {
            path = shared + "/mine";
            fs::create_symlink(link, path);
        }
        const std::string outcome = Outcome(SaveFileAtomically(path, "new", LinkAtPath::kFollow));
        if (c.followed) {
            EXPECT_EQ(outcome, "") << c.name;
            EXPECT_EQ(ReadBytes(target), "new") << c.name;
        } else {
            // The message names the link that was refused, which in the chained case is not the
            // path given to the save.
            EXPECT_EQ(outcome, Expect("create", EACCES,
                                      "the link " + link +
                                          " belongs to another user in a shared folder (sticky "
                                          "and writable by all), so it is not followed"))
                << c.name;
            EXPECT_EQ(ReadBytes(target), "old") << c.name;
            // The target lies directly in dir_, so a temporary file beside it would raise the
            // count: after the second case there must be 4 entries.
            EXPECT_EQ(ListDir(dir_).size(), std::size_t(2 * n)) << c.name << ": a temporary left";
        }
        // Followed or refused, the link must still hold the same path; a save that replaced it
        // would make read_symlink throw.
        EXPECT_EQ(fs::read_symlink(link), target) << c.name;
    }
}

} // namespace
