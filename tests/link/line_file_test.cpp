// SPDX-License-Identifier: Apache-2.0
#include "link/line_file.h"

#include "link/exception.h"
#include "tests/link/file_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The line read, or the error's class and message.
std::string Outcome(const std::function<std::string()>& call) {
    // The "line: " prefix keeps a line that was read apart from an error text, even when the line
    // is empty. The handlers go from the specific classes to std::exception, as the first match
    // wins.
    try {
        return "line: " + call();
    } catch (const EFOpenError& e) {
        return "EFOpenError: " + e.Message();
    } catch (const EFCreateError& e) {
        return "EFCreateError: " + e.Message();
    } catch (const EWriteError& e) {
        return "EWriteError: " + e.Message();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
}

class LineFileTest : public FileTest {};

TEST_F(LineFileTest, TheLineIsTheBytesBeforeTheFirstLineFeed) {
    // Only LF ends the line. A CR is kept wherever it stands, so "<a/>\r\n" gives "<a/>\r", and
    // without any LF the line is the whole file. NUL, a byte order mark and bytes that are not
    // valid UTF-8 come through unchanged; the NUL case gives its lengths, 9 and 8, because a plain
    // literal would stop at the NUL.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"<a/>", "<a/>"},
        {"<a/>\n", "<a/>"},
        {"<a/>\r\n", "<a/>\r"},
        {"<a/>\r", "<a/>\r"},
        {"<a/>\n<b/>\n", "<a/>"},
        {"\n<a/>", ""},
        {"\r\r\n", "\r\r"},
        {std::string("<a>\0</a>\n", 9), std::string("<a>\0</a>", 8)},
        {"\xef\xbb\xbf<a>\xe9</a>", "\xef\xbb\xbf<a>\xe9</a>"},
    };
    const std::string path = dir_ + "/m.xml";
    for (const auto& [bytes, line] : cases) {
        WriteBytes(path, bytes);
        EXPECT_EQ(Outcome([&] { return ReadLineFile(path); }), "line: " + line)
            << testing::PrintToString(bytes);
    }
}

TEST_F(LineFileTest, WithoutFinalCrDropsOneCr) {
    // The counterpart to ReadLineFile, which keeps the CR: a file holding "<a/>\r\n" is read as
    // "<a/>\r" and becomes "<a/>" here. One CR at most is dropped, so the second of two stays part
    // of the text.
    EXPECT_EQ(WithoutFinalCr("<a/>\r"), "<a/>");
    EXPECT_EQ(WithoutFinalCr("<a/>\r\r"), "<a/>\r");
    EXPECT_EQ(WithoutFinalCr("<a/>"), "<a/>");
    EXPECT_EQ(WithoutFinalCr(""), "");
}

TEST_F(LineFileTest, TheBoundCountsTheBytesBeforeTheLineFeed) {
    const std::string path = dir_ + "/m.xml";
    const std::size_t bound = 16;
    const std::string atBound(bound, 'x');
    const std::string refused =
        "EFOpenError: Cannot open file " + path + ": its first line is longer than 16 bytes";
    // 16 bytes pass and 17 are refused, with or without a line feed after them. The line feed
    // itself is not counted, nor is anything behind it: "short" passes although the file is 106
    // bytes long.
    const std::pair<std::string, std::string> cases[] = {
        {atBound, "line: " + atBound},
        {atBound + "\n" + std::string(100, 'y'), "line: " + atBound},
        {atBound + "x", refused},
        {atBound + "x\n", refused},
        {"short\n" + std::string(100, 'y'), "line: short"},
    };
    for (const auto& [bytes, outcome] : cases) {
        WriteBytes(path, bytes);
        EXPECT_EQ(Outcome([&] { return ReadLineFile(path, bound); }), outcome)
            << testing::PrintToString(bytes);
    }
    // The default bound is the receipt's; a sparse file costs no disk.
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    // Growing a file this way fills it with zero bytes. There is no line feed among them, so the
    // whole file is the first line, one byte over the bound.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxLineBytes + 1)), 0);
    ::close(fd);
    EXPECT_EQ(Outcome([&] { return ReadLineFile(path); }),
              "EFOpenError: Cannot open file " + path + ": its first line is longer than 64 MiB");
    // Exactly at the bound the line must be accepted, which pins the limit from both sides.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kMaxLineBytes)), 0);
    // The 6 is the length of "line: ". Comparing sizes keeps a failure from printing the whole
    // line.
    EXPECT_EQ(Outcome([&] { return ReadLineFile(path); }).size(), 6 + kMaxLineBytes);
}

// Everything but a regular file is refused with its reason, at once, and left
// as it was; a link is followed to what it names.
TEST_F(LineFileTest, RefusalsSayWhyAndNeverBlock) {
    struct Case {
        const char* name;
        // Creates the case's object inside the given folder. The character device is the
        // exception: it ignores the folder and names a node the system already has.
        std::function<std::string(const std::string& dir)> make; // gives the path to open
        std::string reason;                                      // "" when the line is read
    };
    const Case cases[] = {
        {"missing", [](const std::string& d) { return d + "/none.xml"; },
         "No such file or directory"},
        {"a folder",
         [](const std::string& d) {
             fs::create_directory(d + "/folder.xml");
             return d + "/folder.xml";
         },
         "it is a folder"},
        {"a FIFO without a writer",
         [](const std::string& d) {
             ::mkfifo((d + "/fifo.xml").c_str(), 0600);
             return d + "/fifo.xml";
         },
         "it is not a regular file"},
        {"a character device", [](const std::string&) { return std::string("/dev/zero"); },
         "it is not a regular file"},
        {"a socket",
         [](const std::string& d) {
             // bind creates the socket's entry in the folder, and that entry stays after the
             // descriptor is closed, so the path still names a socket when it is read.
             const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             const std::string p = d + "/s";
             // copy adds no terminator; the zeroed structure supplies it, as the last byte is left
             // out. The file name is kept to one letter because sun_path is short and a longer
             // path would be cut here.
             p.copy(address.sun_path, sizeof address.sun_path - 1);
             ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
             ::close(s);
             return p;
         },
         "it is not a regular file"},
        {"a link to a folder",
         [](const std::string& d) {
             fs::create_directory(d + "/real");
             fs::create_symlink(d + "/real", d + "/link.xml");
             return d + "/link.xml";
         },
         "it is a folder"},
        {"a link to a file",
         [](const std::string& d) {
             WriteBytes(d + "/real.xml", "<a/>\n");
             // The target is relative, so it has to be resolved from the link's folder and not
             // from the working directory.
             fs::create_symlink("real.xml", d + "/link.xml");
             return d + "/link.xml";
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The distance from the array's start is the case's index, which requires `c` to be a
        // reference into `cases`. Separate folders are needed because two of the cases create a
        // "link.xml".
        const std::string folder = dir_ + "/" + std::to_string(&c - cases);
        fs::create_directory(folder);
        const std::string path = c.make(folder);
        auto read = std::async(std::launch::async,
                               [&] { return Outcome([&] { return ReadLineFile(path); }); });
        // An open that blocks on the FIFO is reported after 5 s. The writer opened below then
        // frees the reader; without it the future's destructor would wait for that thread and hang
        // the test.
        if (read.wait_for(5s) != std::future_status::ready) {
            const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) {
                ::close(writer);
            }
            read.wait_for(5s);
            ADD_FAILURE() << "the open blocked";
            continue;
        }
        EXPECT_EQ(read.get(), c.reason.empty()
                                  ? "line: <a/>"
                                  : "EFOpenError: Cannot open file " + path + ": " + c.reason);
    }
}

TEST_F(LineFileTest, AnUnreadableFileIsRefused) {
    const std::string path = dir_ + "/secret.xml";
    WriteBytes(path, "<a/>\n");
    // Write permission without read permission, so the refusal concerns reading alone.
    ASSERT_EQ(::chmod(path.c_str(), 0200), 0);
    // Returns text instead of using EXPECT_ macros, because a failure recorded in a forked child
    // would not reach the parent.
    const auto check = [&]() -> std::string {
        const std::string outcome = Outcome([&] { return ReadLineFile(path); });
        const std::string expected =
            "EFOpenError: Cannot open file " + path + ": Permission denied";
        return outcome == expected ? "" : "outcome: " + outcome;
    };
    if (::geteuid() != 0) {
        EXPECT_EQ(check(), "");
        return;
    }
    // Root can read the file whatever its mode, so the check moves to an unprivileged user. The
    // folder is opened to that user first; otherwise the refusal could come from the folder and
    // not from the file.
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    const ChildResult result = RunInChild([&] { return AsNobody(dir_, check); });
    if (result.skipped) {
        GTEST_SKIP() << result.failure;
    }
    EXPECT_EQ(result.failure, "");
}

TEST_F(LineFileTest, SavedBytesReadBackAsTheSameLine) {
    const std::string path = dir_ + "/saved.xml";
    // All of these go to the same path in turn, so the empty string after "<a/>\r" also shows that
    // nothing of the longer old content remains.
    for (const std::string& raw : {std::string("<a/>"), std::string("<a/>\r"), std::string(""),
                                   std::string("<a>\0\xff</a>\r", 10), std::string(1 << 20, 'x')}) {
        SaveLineFile(path, raw);
        // The bytes are saved as given, with no line feed added. As none of the samples contains
        // one and the reader keeps a CR, reading must return the same string.
        EXPECT_EQ(ReadBytes(path), raw);
        EXPECT_EQ(ReadLineFile(path), raw);
    }
    EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"saved.xml"});
}

TEST_F(LineFileTest, SaveFailuresNameTheFileAndTheReasonAndKeepTheOldFile) {
    const std::string path = dir_ + "/saved.xml";
    fs::create_directory(path + ".d");
    const std::pair<std::string, std::string> cases[] = {
        {path + ".d", "EFCreateError: Cannot save file " + path + ".d: Is a directory"},
        {dir_ + "/no/such/folder.xml", "EFCreateError: Cannot save file " + dir_ +
                                           "/no/such/folder.xml: No such file or directory"},
    };
    for (const auto& [at, outcome] : cases) {
        // A structured binding cannot be captured by reference before C++20, hence the copy `at =
        // at`. The empty string returned is there for Outcome's signature; a save that wrongly
        // succeeded would show as "line: ".
        EXPECT_EQ(Outcome([&, at = at] {
                      SaveLineFile(at, "<a/>");
                      return std::string();
                  }),
                  outcome);
    }

    const std::string disk = dir_ + "/disk";
    fs::create_directory(disk);
    const ChildResult result = RunInChild([&] {
        return OnTinyDisk(disk, [&]() -> std::string {
            const std::string saved = disk + "/REF1_20261221.xml";
            // The old file is written inside the mount, which hides earlier content of the folder,
            // and before the disk is filled.
            WriteBytes(saved, "<old/>");
            if (const std::string full = FillDisk(disk); !full.empty()) {
                return full;
            }
            const std::string outcome = Outcome([&] {
                // 300000 bytes exceed the 64 KiB disk several times over, so the save must run out
                // of space however much the filler left.
                SaveLineFile(saved, std::string(300000, 'x'));
                return std::string();
            });
            if (outcome != "EWriteError: Cannot save file " + saved + ": No space left on device") {
                return "outcome: " + outcome;
            }
            if (ReadBytes(saved) != "<old/>") {
                return "the old file changed";
            }
            // Capital letters sort before small ones, so "REF1" comes ahead of "filler". A third
            // name would be a temporary file left behind.
            if (ListDir(disk) != std::vector<std::string>{"REF1_20261221.xml", "filler"}) {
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

// The path swapped between a regular file and a FIFO (and, as root, a device
// node of the test's own) while it is read again and again: an open of either
// would show as an inotify open event, and none may come.
TEST_F(LineFileTest, ASwappedLinkNeverOpensAFifoOrADevice) {
    const std::string file = dir_ + "/file.xml";
    const std::string fifo = dir_ + "/fifo";
    const std::string device = dir_ + "/zero";
    WriteBytes(file, "<a/>\n");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> others = {fifo};
    // Creating a device node takes privileges. Where it fails, the test goes on with the FIFO
    // alone.
    if (::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0) {
        others.push_back(device);
    }
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    for (const std::string& other : others) {
        // The watches are on the nodes themselves and are set before the first swap, so an open
        // through the link is recorded as well.
        ASSERT_GE(::inotify_add_watch(watch, other.c_str(), IN_OPEN), 0) << other;
    }
    const std::string path = dir_ + "/m.xml";
    const std::string next = dir_ + "/next";
    ASSERT_EQ(::symlink(file.c_str(), path.c_str()), 0);
    std::atomic<bool> done{false};
    std::thread swapper([&] {
        for (std::size_t i = 0; !done; ++i) {
            // Even rounds point away from the file and odd rounds back to it. With both nodes
            // present, i = 0 to 3 gives the FIFO, the file, the device, the file.
            const std::string& target = i % 2 ? file : others[(i / 2) % others.size()];
            ::unlink(next.c_str());
            // symlink cannot replace an existing name, so the new link is made under another name
            // and renamed over the path. The rename is atomic, so the path itself is not missing
            // in between.
            if (::symlink(target.c_str(), next.c_str()) == 0) {
                ::rename(next.c_str(), path.c_str());
            }
        }
    });
    int lines = 0, refused = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::string outcome = Outcome([&] { return ReadLineFile(path); });
        if (outcome == "line: <a/>") {
            ++lines;
        } else if (outcome.find("it is not a regular file") != std::string::npos) {
            ++refused;
        } else if (outcome.find("No such file") == std::string::npos &&
                   outcome.find("replaced while it was opened") == std::string::npos) {
            // Reached when the outcome is none of the four accepted ones. Two of those, a missing
            // file and a file replaced during the open, are let through without being counted.
            ADD_FAILURE() << outcome;
        }
    }
    done = true;
    // The swapper uses this function's variables by reference, so it must have ended before they
    // go away.
    swapper.join();
    char events[4096];
    // The descriptor does not block: with no event queued, read returns -1 at once. One read is
    // enough, since a single event already fails the check.
    const ssize_t n = ::read(watch, events, sizeof events);
    ::close(watch);
    EXPECT_LE(n, 0) << "a FIFO or device at the path was opened";
    // Both kinds were met, so the swaps did race the reads.
    EXPECT_GT(lines, 0);
    EXPECT_GT(refused, 0);
}

} // namespace
