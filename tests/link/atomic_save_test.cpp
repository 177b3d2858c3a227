// SPDX-License-Identifier: Apache-2.0
#include "link/atomic_save.h"

#include "tests/link/file_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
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
    // The errno goes in as its decimal number: EACCES, 13 on Linux, gives "create 13 the file is
    // read-only".
    return std::string(step) + " " + std::to_string(failure->error) + " " + failure->reason;
}

// Builds the same three-part text as Outcome, so the two formats must change together or the
// failure comparisons stop matching.
std::string Expect(const char* step, int error, const std::string& reason) {
    return std::string(step) + " " + std::to_string(error) + " " + reason;
}

class AtomicSaveTest : public FileTest {};

// What is at the path before the save, and what the save does with it.
TEST_F(AtomicSaveTest, WhatIsAtThePathDecidesTheSave) {
    struct Case {
        const char* name;
        std::function<void(const std::string& at, const std::string& target)> make;
        LinkAtPath links;
        std::string outcome;
        std::string bytesAtPath;   // links followed afterwards
        std::string bytesOfTarget; // the file a link points at
    };
    // A refused link leaves its target at "old", while a followed one reads "new" both through the
    // link and at the target. In the loop case "saved" points at itself, so reading it back gives
    // "<missing>".
    const Case cases[] = {
        {"nothing", [](auto&, auto&) {}, LinkAtPath::kRefuse, "", "new", "old"},
        {"a file", [](auto& at, auto&) { WriteBytes(at, "was"); }, LinkAtPath::kRefuse, "", "new",
         "old"},
        {"a folder", [](auto& at, auto&) { fs::create_directory(at); }, LinkAtPath::kRefuse,
         Expect("create", EISDIR, "Is a directory"), "<not a file>", "old"},
        {"a FIFO", [](auto& at, auto&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         LinkAtPath::kRefuse, Expect("create", EINVAL, "it is not a regular file"),
         "<not a file>", "old"},
        {"a read-only file",
         [](auto& at, auto&) {
             WriteBytes(at, "was");
             ::chmod(at.c_str(), 0444);
         },
         LinkAtPath::kRefuse, Expect("create", EACCES, "the file is read-only"), "was", "old"},
        {"a link, refused", [](auto& at, auto& t) { fs::create_symlink(t, at); },
         LinkAtPath::kRefuse, Expect("create", ELOOP, "it is a symbolic link"), "old", "old"},
        {"a link, followed", [](auto& at, auto& t) { fs::create_symlink(t, at); },
         LinkAtPath::kFollow, "", "new", "new"},
        {"a relative link, followed",
         [](auto& at, auto&) { fs::create_symlink("sub/target", at); }, LinkAtPath::kFollow, "",
         "new", "new"},
        {"a link to a link, followed",
         [](auto& at, auto& t) {
             fs::create_symlink(t, at + ".2");
             // The chain is saved -> saved.2 -> target, so a save that followed one link and
             // stopped would replace saved.2 and leave the target "old".
             fs::create_symlink(at + ".2", at);
         },
         LinkAtPath::kFollow, "", "new", "new"},
        {"a dangling link, followed",
         [](auto& at, auto& t) {
             // With its target gone the link dangles, and the expected "new" in both places means
             // the save creates the file the link names.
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
        // The case's index names its folder, so "a link, refused" works in "5". The subtraction
        // needs c to be a reference into the array, not a copy.
        const std::string folder = dir_ + "/" + std::to_string(&c - cases);
        const std::string at = folder + "/saved";
        const std::string target = folder + "/sub/target";
        fs::create_directories(folder + "/sub");
        WriteBytes(target, "old");
        c.make(at, target);
        // Taken before the save, because a save that replaced the link with a plain file would
        // leave nothing to compare with.
        const bool wasLink = fs::is_symlink(at);

        EXPECT_EQ(Outcome(SaveFileAtomically(at, "new", c.links)), c.outcome);
        EXPECT_EQ(ReadBytes(at), c.bytesAtPath);
        EXPECT_EQ(ReadBytes(target), c.bytesOfTarget);
        EXPECT_EQ(fs::is_symlink(at), wasLink) << "a link is kept or refused, never replaced";
        // Leftover temporary files are recognised by a leading dot. The walk is recursive because
        // a followed link's target lies in sub, where a temporary file could also be left.
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            EXPECT_NE(entry.path().filename().string().front(), '.')
                << "temporary file left: " << entry.path();
        }
    }
}

TEST_F(AtomicSaveTest, BytesArriveExactlyAndTheModeIsKeptOrTheUmasks) {
    std::string bytes(3 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The 7 steps through all 256 byte values, NUL and line ends included, and i / 4096 shifts
        // the pattern by one per block. Byte 0 is 0 and byte 4096 is 1, so swapped neighbouring
        // blocks would show.
        bytes[i] = static_cast<char>(i * 7 + i / 4096);
    }
    const std::string path = dir_ + "/big";
    {
        // The file does not exist yet, so its mode comes from the umask: 0666 without 027 is 0640.
        ScopedUmask mask(027);
        ASSERT_EQ(Outcome(SaveFileAtomically(path, bytes, LinkAtPath::kRefuse)), "");
    }
    EXPECT_EQ(ReadBytes(path), bytes);
    EXPECT_EQ(Mode(path), 0640u);
    // A mode the usual umask 022 would not produce (that gives 0644), so finding 0604 after the
    // next save shows it was carried over from the old file.
    ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
    ASSERT_EQ(Outcome(SaveFileAtomically(path, "", LinkAtPath::kRefuse)), "");
    EXPECT_EQ(ReadBytes(path), "");
    EXPECT_EQ(Mode(path), 0604u);
}

TEST_F(AtomicSaveTest, FullDiskFailsAtWriteAndKeepsTheOldFileWhole) {
    const std::string disk = dir_ + "/disk";
    fs::create_directory(disk);
    // The mount and its namespace end with the child. An assertion failing there would not reach
    // this process's results, so the body reports by returning text.
    const ChildResult result = RunInChild([&] {
        return OnTinyDisk(disk, [&]() -> std::string {
            const std::string path = disk + "/saved.xml";
            WriteBytes(path, "<old/>");
            // The old file must be written before the disk is filled, since no room would be left
            // for it afterwards.
            if (const std::string full = FillDisk(disk); !full.empty()) {
                return full;
            }
            // The file system holds 64 KiB, so 200000 bytes could not fit even without the filler.
            // The expected step is "write": the new file can still be created, but its data has
            // nowhere to go.
            const std::string outcome =
                Outcome(SaveFileAtomically(path, std::string(200000, 'x'), LinkAtPath::kFollow));
            if (outcome != Expect("write", ENOSPC, "No space left on device")) {
                return "outcome: " + outcome;
            }
            if (ReadBytes(path) != "<old/>") {
                return "old file changed";
            }
            if (ListDir(disk) != std::vector<std::string>{"filler", "saved.xml"}) {
                return "disk holds " + testing::PrintToString(ListDir(disk));
            }
            return "";
        });
    });
    if (result.skipped) {
        GTEST_SKIP() << result.failure;
    }
    EXPECT_EQ(result.failure, "");
}

TEST_F(AtomicSaveTest, AnUnwritableFolderFailsAtCreate) {
    const std::string folder = dir_ + "/ro";
    fs::create_directory(folder);
    // The file is written while its folder still allows it. It is then made writable for everyone,
    // so a refusal can come from the folder alone.
    WriteBytes(folder + "/saved", "was");
    ::chmod((folder + "/saved").c_str(), 0666);
    ::chmod(folder.c_str(), 0555);
    const auto check = [&]() -> std::string {
        const std::string outcome =
            Outcome(SaveFileAtomically(folder + "/saved", "new", LinkAtPath::kFollow));
        if (outcome != Expect("create", EACCES, "Permission denied")) {
            return "outcome: " + outcome;
        }
        return ReadBytes(folder + "/saved") == "was" ? "" : "the file changed";
    };
    // Root passes permission checks, so the save would succeed and prove nothing; the check then
    // runs as another user in a child.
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

} // namespace
