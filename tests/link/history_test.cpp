// SPDX-License-Identifier: Apache-2.0
#include "link/cancel_signal.h"
#include "link/history.h"

#include "link/exception.h"
#include "tests/link/file_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <pwd.h>
#include <set>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

// The last component of each history path built here, and also the text of the "link loop" case, a
// link that names itself. It must equal the name HistoryFilePath() appends, which
// FirstStartCreatesFoldersAndAnEmptyFile checks.
const char kName[] = "vomla_temp_IP.txt";

// What a call ends with: "" when it returns, else the error's class and message.
std::string Outcome(const std::function<void()>& call) {
    // The first matching handler wins, so std::exception must stay last: placed earlier, it would
    // take any class derived from it and the test would see "other: " instead of the class.
    try {
        call();
    } catch (const EFOpenError& e) {
        return "EFOpenError: " + e.Message();
    } catch (const EFCreateError& e) {
        return "EFCreateError: " + e.Message();
    } catch (const EWriteError& e) {
        return "EWriteError: " + e.Message();
    } catch (const EFLockError& e) {
        return "EFLockError: " + e.Message();
    } catch (const EOutOfMemory& e) {
        return "EOutOfMemory: " + e.Message();
    } catch (const std::exception& e) {
        // Errors without a handler of their own end here, among them the cancel error, which the
        // cancel test expects as "other: The exchange was cancelled."
        return std::string("other: ") + e.what();
    }
    return "";
}

class HistoryTest : public FileTest {
protected:
    void SetUp() override {
        // The base set-up has to come first, because path_ is built from dir_. Only the name is
        // formed here; a test that needs the file to exist writes it itself.
        FileTest::SetUp();
        path_ = dir_ + "/" + kName;
    }

    // Fits only a history opened at path_; tests that use another folder spell the message out
    // with their own path.
    std::string CannotOpen() const { return "EFOpenError: Cannot open file " + path_; }

    std::string path_;
};

// ---- Where the file lives ----

TEST(HistoryPath, FollowsXdgStateHomeThenHome) {
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    // getpwuid returns storage that a later call may overwrite, so the home folder is copied
    // before the code under test runs.
    const std::string passwdHome = entry->pw_dir;
    struct Case {
        const char* xdg;
        const char* home;
        std::string expected;
    };
    // XDG_STATE_HOME counts only when absolute: "relative/state", "" and unset all lead to HOME.
    // An empty HOME counts as unset too and leads to the passwd entry's folder. A trailing slash
    // is not doubled, so "/home/u/" and "/home/u" give the same path.
    const Case cases[] = {
        {"/srv/state", "/home/u", "/srv/state/vomla_temp_IP.txt"},
        {"/srv/state/", "/home/u", "/srv/state/vomla_temp_IP.txt"},
        {"relative/state", "/home/u", "/home/u/.local/state/vomla_temp_IP.txt"},
        {"", "/home/u", "/home/u/.local/state/vomla_temp_IP.txt"},
        {nullptr, "/home/u", "/home/u/.local/state/vomla_temp_IP.txt"},
        {nullptr, "/home/u/", "/home/u/.local/state/vomla_temp_IP.txt"},
        {nullptr, nullptr, passwdHome + "/.local/state/vomla_temp_IP.txt"},
        {"relative", "", passwdHome + "/.local/state/vomla_temp_IP.txt"},
    };
    for (const Case& c : cases) {
        // Both variables are put back at the end of each round, so no case sees the values of the
        // one before. A null value unsets the variable.
        ScopedEnv xdg("XDG_STATE_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(HistoryFilePath(), c.expected) << "XDG_STATE_HOME=" << (c.xdg ? c.xdg : "(unset)")
                                                 << " HOME=" << (c.home ? c.home : "(unset)");
        // The default constructor must pick the same path, so it is called while the case's
        // variables are still set.
        EXPECT_EQ(TAddressHistory().Path(), c.expected);
    }
}

TEST_F(HistoryTest, FirstStartCreatesFoldersAndAnEmptyFile) {
    // mkdir's mode is cut by the umask, so the chmod that follows makes 0755 exact for the check
    // further down.
    ASSERT_EQ(::mkdir((dir_ + "/a").c_str(), 0755), 0);
    ::chmod((dir_ + "/a").c_str(), 0755);
    ScopedEnv xdg("XDG_STATE_HOME", (dir_ + "/a/b/c").c_str());
    const TAddressHistory history;
    ASSERT_EQ(history.Path(), dir_ + "/a/b/c/" + kName);
    {
        // With mask 027 a file asked for with 0666 comes out as 0640, and a folder asked for with
        // 0777 would come out as 0750. The 0700 expected for the new folders therefore shows that
        // they are private by request, not through the umask.
        ScopedUmask mask(027);
        EXPECT_EQ(history.Load(), Lines{});
    }
    EXPECT_EQ(Mode(dir_ + "/a"), 0755u) << "an existing folder keeps its mode";
    EXPECT_EQ(Mode(dir_ + "/a/b"), 0700u);
    EXPECT_EQ(Mode(dir_ + "/a/b/c"), 0700u);
    EXPECT_EQ(Mode(history.Path()), 0640u);
    EXPECT_EQ(ReadBytes(history.Path()), "");
}

TEST_F(HistoryTest, StartUpWithAFileWhereTheFolderShouldBeReportsCannotOpen) {
    // A regular file in the middle of a path makes the folder's creation fail for every user, root
    // included, so this case needs no change of permissions.
    WriteBytes(dir_ + "/blocker", "x");
    const TAddressHistory history(dir_ + "/blocker/state/" + kName);
    EXPECT_EQ(Outcome([&] { history.Load(); }), "EFOpenError: Cannot open file " + history.Path());
    EXPECT_EQ(ReadBytes(dir_ + "/blocker"), "x");
}

TEST_F(HistoryTest, StartUpNeverEmptiesAnExistingFile) {
    WriteBytes(path_, "a\r\n");
    EXPECT_EQ(TAddressHistory(path_).Load(), Lines{"a"});
    EXPECT_EQ(ReadBytes(path_), "a\r\n");
}

// Start-up and an update, for each kind of thing at the path. Only a regular
// file is the history; anything else is a file that cannot be opened, and is
// left as it was. A link is never followed, wherever it points.
TEST_F(HistoryTest, OnlyARegularFileAtThePathIsTheHistory) {
    // The links in the cases point here. The file sits beside path_, so the relative link
    // "target.txt" resolves to it as well.
    const std::string target = dir_ + "/target.txt";
    struct Case {
        const char* name;
        // Returns void because the ASSERT_ macros need that; a failed one leaves this step, not
        // the whole test.
        std::function<void(const std::string&)> make;
        // Tested only for being empty. The word "open" is a marker, and the text really expected
        // then is CannotOpen().
        std::string loadOutcome;      // "" when Load gives the entries
        std::string contentAfterLoad; // the bytes at the path afterwards, links followed
    };
    const Case cases[] = {
        {"missing", [](const std::string&) {}, "", ""},
        {"file", [](const std::string& p) { WriteBytes(p, "a\r\n"); }, "", "a\r\n"},
        {"folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }, "open",
         "<not a file>"},
        {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "open",
         "<not a file>"},
        {"link to a file, absolute",
         [&](const std::string& p) { ASSERT_EQ(::symlink(target.c_str(), p.c_str()), 0); }, "open",
         "root:x:0:0\n"},
        {"link to a file, relative",
         [](const std::string& p) { ASSERT_EQ(::symlink("target.txt", p.c_str()), 0); }, "open",
         "root:x:0:0\n"},
        {"dangling link",
         [](const std::string& p) { ASSERT_EQ(::symlink("nowhere.txt", p.c_str()), 0); }, "open",
         "<missing>"},
        {"link to a folder",
         [&](const std::string& p) { ASSERT_EQ(::symlink(dir_.c_str(), p.c_str()), 0); }, "open",
         "<not a file>"},
        {"link loop", [](const std::string& p) { ASSERT_EQ(::symlink(kName, p.c_str()), 0); },
         "open", "<missing>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // remove_all deletes a link itself and not what it points to, so clearing up after "link
        // to a folder" leaves dir_ in place.
        fs::remove_all(path_, ignored);
        fs::remove(dir_ + "/nowhere.txt", ignored);
        // Written afresh for each case, so damage done through a link in one case cannot show up
        // in the next.
        WriteBytes(target, "root:x:0:0\n");
        c.make(path_);
        // The link's own state is noted before the history touches it. Comparing bytes alone would
        // miss a link replaced by a regular file with the same content.
        const bool wasLink = fs::is_symlink(path_);
        const std::string linkText = wasLink ? fs::read_symlink(path_).string() : "";

        const TAddressHistory history(path_);
        // Load runs on another thread because opening a FIFO that has no writer can block for
        // good; the wait below turns that into a failure after 5 s.
        auto load =
            std::async(std::launch::async, [&] { return Outcome([&] { history.Load(); }); });
        auto record = [&] { return Outcome([&] { history.Record("127.0.0.1"); }); };
        if (load.wait_for(5s) != std::future_status::ready) {
            // Release a reader blocked on the FIFO so the test can end.
            const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) {
                ::close(writer);
            }
            load.wait_for(5s);
            ADD_FAILURE() << "start-up blocked";
            continue;
        }
        EXPECT_EQ(load.get(), c.loadOutcome.empty() ? "" : CannotOpen());
        if (c.loadOutcome.empty()) {
            EXPECT_EQ(ReadBytes(path_), c.contentAfterLoad);
            // In the "missing" case this succeeds because Load has just created the file; an
            // update by itself reports a missing file.
            EXPECT_EQ(record(), "");
        } else {
            EXPECT_EQ(record(), CannotOpen());
            EXPECT_EQ(fs::is_symlink(path_), wasLink);
            if (wasLink) {
                EXPECT_EQ(fs::read_symlink(path_).string(), linkText);
            }
            EXPECT_EQ(ReadBytes(path_), c.contentAfterLoad);
        }
        // Checked in every case, since an update that followed a link would have rewritten this
        // file with CR LF.
        EXPECT_EQ(ReadBytes(target), "root:x:0:0\n");
        // A name with a leading dot would be a temporary file left behind by the load or the
        // update.
        const std::vector<std::string> names = ListDir(dir_);
        EXPECT_TRUE(std::none_of(names.begin(), names.end(), [](const std::string& n) {
            return n.front() == '.';
        })) << testing::PrintToString(names);
        EXPECT_FALSE(fs::exists(dir_ + "/nowhere.txt")) << "a dangling link was followed";
    }
}

// ---- Reading and recording ----

TEST_F(HistoryTest, ReadsEntriesByTheLineRules) {
    // CR LF, a lone LF and a lone CR each end one line, and a last line without an ending still
    // counts. "a\n\rb\n" holds LF, then CR, so an empty entry lies between "a" and "b"; "\r\r\n"
    // is CR, then CR LF, which gives two empty entries. The case with a NUL passes its length, as
    // a plain literal would stop at the NUL.
    const std::pair<std::string, Lines> cases[] = {
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"a\n\rb\n", {"a", "", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"a\r\n\r\nb\r\n", {"a", "", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r\rb", {"a", "", "b"}},
        {"\r\na\r\n", {"", "a"}},
        {"a\r", {"a"}},
        {"\r\r\n", {"", ""}},
        {"", {}},
        {"\r\n", {""}},
        {" a \r\n", {" a "}},
        {std::string("a\0b\r\n", 5), {std::string("a\0b", 3)}},
    };
    for (const auto& [bytes, expected] : cases) {
        WriteBytes(path_, bytes);
        EXPECT_EQ(TAddressHistory(path_).Load(), expected) << testing::PrintToString(bytes);
    }
}

TEST_F(HistoryTest, RecordingAppendsOnlyAbsentAddressesAndRewritesWithCrLf) {
    struct Case {
        std::string before;
        // Recorded one after the other, each by its own Record call, so a later address meets the
        // file the earlier one left.
        std::vector<std::string> addresses;
        std::string after;
    };
    // Addresses compare byte for byte: "HOST" and "a " are new beside "host" and "a". The file is
    // rewritten even when nothing is added, so "a\nb" plus "b" becomes "a\r\nb\r\n". Duplicates
    // already in the file stay. The empty address is an entry like the others: the first "" writes
    // "\r\n", which reads back as one empty entry, so the second finds it there.
    const Case cases[] = {
        {"", {"127.0.0.1"}, "127.0.0.1\r\n"},
        {"", {"127.0.0.1", "127.0.0.1"}, "127.0.0.1\r\n"},
        {"", {"host", "HOST"}, "host\r\nHOST\r\n"},
        {"a\r\n", {"a "}, "a\r\na \r\n"},
        {"a \r\n", {"a"}, "a \r\na\r\n"},
        {"a\nb", {"c"}, "a\r\nb\r\nc\r\n"},
        {"a\nb", {"b"}, "a\r\nb\r\n"},
        {"a\rb\r", {"a"}, "a\r\nb\r\n"},
        {"", {""}, "\r\n"},
        {"", {"", ""}, "\r\n"},
        {"a\r\n\r\nb", {""}, "a\r\n\r\nb\r\n"},
        {"a\r\nb\r\n", {""}, "a\r\nb\r\n\r\n"},
        {"x\r\nx\r\n", {"x"}, "x\r\nx\r\n"},
        {"b\r\na\r\n", {"a", "c"}, "b\r\na\r\nc\r\n"},
    };
    for (const Case& c : cases) {
        WriteBytes(path_, c.before);
        const TAddressHistory history(path_);
        Lines given;
        for (const std::string& address : c.addresses) {
            given = history.Record(address);
        }
        EXPECT_EQ(ReadBytes(path_), c.after)
            << testing::PrintToString(c.before) << " + " << testing::PrintToString(c.addresses);
        EXPECT_EQ(given, history.Load()) << "Record gives the entries as saved";
        // Run after each case, so a temporary file that outlives its update is caught at once.
        EXPECT_EQ(ListDir(dir_), std::vector<std::string>{kName});
    }
    WriteBytes(path_, "");
    TAddressHistory(path_).Record("127.0.0.1");
    // Nine characters of address plus CR LF make 11 bytes.
    EXPECT_EQ(fs::file_size(path_), 11u);
}

TEST_F(HistoryTest, LongAndManyEntriesSurviveTheRoundTrip) {
    // The long entries exceed 64 KiB, and the empty one at the front must survive as well.
    Lines lines{"", std::string(70000, 'x'), "a"};
    for (int i = 0; i < 20000; ++i) {
        lines.push_back("host-" + std::to_string(i));
    }
    lines.push_back(std::string(200000, 'y'));
    std::string bytes;
    for (const std::string& line : lines) {
        bytes += line + "\r\n";
    }
    WriteBytes(path_, bytes);
    const TAddressHistory history(path_);
    // "a" is already the third entry, so nothing is added; the whole file still passes through
    // reading and rewriting. As the bytes use CR LF throughout, the result must equal them
    // exactly.
    EXPECT_EQ(history.Record("a"), lines);
    EXPECT_EQ(ReadBytes(path_), bytes);
    EXPECT_EQ(history.Load(), lines);
}

// ---- Failures ----

TEST_F(HistoryTest, MissingFileIsReportedAndNotCreatedAgain) {
    WriteBytes(path_, "");
    const TAddressHistory history(path_);
    // A first update that works shows that the refusal below comes from the deletion alone.
    history.Record("a");
    ASSERT_EQ(ReadBytes(path_), "a\r\n");
    ASSERT_EQ(::unlink(path_.c_str()), 0); // deleted while the program runs

    // Load creates a missing file, but an update refuses one. The empty listing shows that neither
    // a new history nor a temporary file was left.
    EXPECT_EQ(Outcome([&] { history.Record("b"); }), CannotOpen());
    EXPECT_EQ(ListDir(dir_), std::vector<std::string>{});
}

TEST_F(HistoryTest, ReadOnlyFileIsLeftUnchangedWhoeverRuns) {
    // Bare LF and no final line ending: even a rewrite that left out "c" would turn this into
    // "a\r\nb\r\n" and be noticed.
    WriteBytes(path_, "a\nb");
    ASSERT_EQ(::chmod(path_.c_str(), 0444), 0);
    // Under root this is the case where only the explicit check stops the write.
    EXPECT_EQ(Outcome([&] { TAddressHistory(path_).Record("c"); }),
              "EFCreateError: Cannot create file " + path_)
        << "euid " << ::geteuid();
    EXPECT_EQ(ReadBytes(path_), "a\nb");
    EXPECT_EQ(Mode(path_), 0444u);
    EXPECT_EQ(ListDir(dir_), std::vector<std::string>{kName});
}

TEST_F(HistoryTest, UnwritableFolderIsCannotCreate) {
    // A folder of its own, so that dir_ keeps its write permission while this one loses it.
    const std::string folder = dir_ + "/state";
    const std::string path = folder + "/" + kName;
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    WriteBytes(path, "a\r\n");
    // The file is writable for everybody, so the refusal can come only from the folder, where the
    // update cannot create its new file. The folder's mode is cut last, because an ordinary user
    // could not write the file into it afterwards.
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);

    // Gives its verdict as text instead of using EXPECT_ macros: it may run in a forked child,
    // where a recorded failure would stay in the child's copy of the test state.
    const auto check = [&]() -> std::string {
        const std::string outcome = Outcome([&] { TAddressHistory(path).Record("b"); });
        if (outcome != "EFCreateError: Cannot create file " + path) {
            return "outcome: " + outcome;
        }
        if (ReadBytes(path) != "a\r\n") {
            return "file changed: " + testing::PrintToString(ReadBytes(path));
        }
        if (ListDir(folder) != std::vector<std::string>{kName}) {
            return "folder holds " + testing::PrintToString(ListDir(folder));
        }
        return "";
    };
    if (::geteuid() != 0) {
        EXPECT_EQ(check(), "");
        return;
    }
    // Root writes any folder: check as an unprivileged user instead.
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    // The folder above is opened to 0755 first, since the unprivileged user has to pass through it
    // to reach the file.
    const ChildResult result = RunInChild([&] { return AsNobody(path, check); });
    // The same field carries the reason for a skip, so this has to be tested before the failure
    // text is compared.
    if (result.skipped) {
        GTEST_SKIP() << result.failure;
    }
    EXPECT_EQ(result.failure, "");
}

TEST_F(HistoryTest, FullDiskKeepsTheOldFileWhole) {
    const std::string disk = dir_ + "/disk";
    const std::string path = disk + "/" + kName;
    ASSERT_EQ(::mkdir(disk.c_str(), 0700), 0);
    const std::string old = "10.0.0.1\r\nexample.org\r\nlocalhost\r\n";
    const ChildResult result = RunInChild([&] {
        return OnTinyDisk(disk, [&]() -> std::string {
            // Written inside the body because the mount hides whatever was in the folder before,
            // and ahead of FillDisk because afterwards there is no room for it.
            WriteBytes(path, old);
            if (const std::string full = FillDisk(disk); !full.empty()) {
                return full;
            }
            // 100000 bytes are more than the disk's whole 64 KiB (65536 bytes), so the new content
            // could not fit even if the filler left a little space.
            const std::string outcome =
                Outcome([&] { TAddressHistory(path).Record(std::string(100000, 'h')); });
            if (outcome != "EWriteError: Stream write error") {
                return "outcome: " + outcome;
            }
            if (ReadBytes(path) != old) {
                return "old file changed: " + testing::PrintToString(ReadBytes(path));
            }
            // In sorted order, as ListDir gives them. A partly written new file would appear as a
            // third name.
            const std::vector<std::string> expected{"filler", kName};
            if (ListDir(disk) != expected) {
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

// ---- What the replace keeps ----

TEST_F(HistoryTest, RewriteKeepsPermissions) {
    WriteBytes(path_, "a\r\n");
    // An unusual mode on purpose: a new file under the common umask 022 would get 0644, so 0604
    // can hardly come about unless it is carried over.
    ASSERT_EQ(::chmod(path_.c_str(), 0604), 0);
    TAddressHistory(path_).Record("b");
    EXPECT_EQ(ReadBytes(path_), "a\r\nb\r\n");
    EXPECT_EQ(Mode(path_), 0604u);
    EXPECT_EQ(ListDir(dir_), std::vector<std::string>{kName});
}

TEST_F(HistoryTest, RewriteByRootKeepsTheOwner) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "changing a file's owner needs root";
    }
    WriteBytes(path_, "a\r\n");
    // Files that root creates belong to id 0, so a new file put in place without handing over the
    // owner would show 0 in the checks below.
    ASSERT_EQ(::chown(path_.c_str(), 65534, 65534), 0);
    TAddressHistory(path_).Record("b");
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(ReadBytes(path_), "a\r\nb\r\n");
}

// ---- Two programs at once ----

// Another program's lock on the file, as a client in the middle of its update holds it.
class HeldLock {
public:
    // An flock lock belongs to one open of the file, not to the process. This separate open
    // therefore conflicts with the one Record makes, although both are in the same program.
    explicit HeldLock(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        // Without LOCK_NB the call waits until the lock is granted. A failed open leaves locked_
        // false, which is why the tests assert locked() before they go on.
        locked_ = fd_ >= 0 && ::flock(fd_, LOCK_EX) == 0;
    }
    ~HeldLock() { Release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    // Answers for the attempt made in the constructor; Release does not change it.
    bool locked() const { return locked_; }
    // Closing the descriptor gives up the lock, as nothing else here shares this open. Setting fd_
    // to -1 makes a second call, such as the destructor's after an explicit Release, do nothing.
    void Release() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_;
    bool locked_ = false;
};

TEST_F(HistoryTest, ALockHeldPastTheWaitEndsTheUpdateWithTheFileUntouched) {
    WriteBytes(path_, "a\nb");
    HeldLock other(path_);
    ASSERT_TRUE(other.locked());
    const TAddressHistory history(path_, 300ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Outcome([&] { history.Record("c"); }),
              "EFLockError: Cannot lock file " + path_ + ": another program keeps it locked");
    const auto waited = std::chrono::steady_clock::now() - start;
    // The wait must use up its full 300 ms before giving up; the upper limit leaves room for a
    // slow machine.
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 3s);
    EXPECT_EQ(ReadBytes(path_), "a\nb");
    EXPECT_EQ(ListDir(dir_), std::vector<std::string>{kName});
    EXPECT_EQ(history.Load(), (Lines{"a", "b"})) << "reading takes no lock";

    // The same history object has to work after the failed attempt, so the timeout must leave
    // nothing behind that blocks a later update.
    other.Release();
    EXPECT_EQ(history.Record("c"), (Lines{"a", "b", "c"}));
}

TEST_F(HistoryTest, AnUpdateWaitsForALockReleasedWithinTheWait) {
    WriteBytes(path_, "a\r\n");
    HeldLock other(path_);
    ASSERT_TRUE(other.locked());
    std::thread release([&] {
        std::this_thread::sleep_for(200ms);
        // The other client's update: its new file in place, then its lock released.
        WriteBytes(dir_ + "/new", "a\r\nfrom-other\r\n");
        // The rename has to come before the release. The lock is on the old file, so a waiter that
        // is granted it holds a file no longer at the path; reading that one would give just "a"
        // and lose "from-other".
        fs::rename(dir_ + "/new", path_);
        other.Release();
    });
    // The 5 s limit is far beyond the 200 ms the lock is held, so a timeout here means the release
    // was not noticed.
    const Lines given = TAddressHistory(path_, 5s).Record("mine");
    // The thread uses `other` by reference and has to end before that object goes out of scope.
    release.join();
    EXPECT_EQ(given, (Lines{"a", "from-other", "mine"}));
    EXPECT_EQ(ReadBytes(path_), "a\r\nfrom-other\r\nmine\r\n");
}

// A cancel (Escape, the window closed) ends the lock's wait at once, and a
// cancel raised before the update leaves the file as it was.
TEST_F(HistoryTest, ACancelEndsTheUpdateWithTheFileUntouched) {
    WriteBytes(path_, "a\r\n");
    const TAddressHistory history(path_, 5s);
    {
        HeldLock other(path_);
        ASSERT_TRUE(other.locked());
        TCancelSignal cancel;
        std::thread raise([&] {
            std::this_thread::sleep_for(200ms);
            cancel.Raise();
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Outcome([&] { history.Record("b", &cancel); }),
                  "other: The exchange was cancelled.");
        const auto waited = std::chrono::steady_clock::now() - start;
        raise.join();
        EXPECT_GE(waited, 200ms);
        // Well below the 5 s lock wait, so it is the cancel that ended the update and not the
        // timeout.
        EXPECT_LT(waited, 1s);
    }
    // The lock is free by now, so nothing but the raised signal can stop this update.
    TCancelSignal raised;
    raised.Raise();
    EXPECT_EQ(Outcome([&] { history.Record("b", &raised); }), "other: The exchange was cancelled.");
    EXPECT_EQ(ReadBytes(path_), "a\r\n");
    EXPECT_EQ(ListDir(dir_), std::vector<std::string>{kName});
}

// A folder in memory where the system has one: every update syncs the file and
// its folder, which on a disk would be most of this test's time.
std::string MemoryFolder(const std::string& fallback) {
    struct statfs st {};
    if (::statfs("/dev/shm", &st) == 0 && ::access("/dev/shm", W_OK) == 0) {
        // mkdtemp replaces the X's in place, so it needs a writable array. Any step that fails
        // leads to the fallback folder, which makes the test slower but not different.
        char pattern[] = "/dev/shm/history_race.XXXXXX";
        if (::mkdtemp(pattern) != nullptr) {
            return pattern;
        }
    }
    return fallback;
}

TEST_F(HistoryTest, TwoProcessesRecordingSideBySideLoseNothing) {
    const std::string folder = MemoryFolder(dir_);
    // Declared before the futures and so destroyed after them: their destructors wait for the
    // children, and the folder is not removed while they still write to it. It also runs when an
    // ASSERT_ leaves the test early.
    struct Remove {
        std::string folder, dir;
        ~Remove() {
            // When the fallback was taken both names are equal, and removing the folder is left to
            // the fixture.
            if (folder != dir) {
                std::error_code ignored;
                fs::remove_all(folder, ignored);
            }
        }
    } remove{folder, dir_};
    const std::string path = folder + "/" + kName;
    // The file must exist before the children start, because an update refuses a missing one.
    WriteBytes(path, "");
    const int kEach = 2500;

    // Both start on one signal (a byte on the pipe), so that they overlap.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<std::future<ChildResult>> children;
    for (const char* who : {"p", "q"}) {
        // RunInChild gives its result when the child is done, so each call needs a thread of its
        // own for the two to overlap. `who` is captured by value, as the loop variable changes
        // before the thread may read it.
        children.push_back(std::async(std::launch::async, [&, who] {
            return RunInChild([&]() -> std::string {
                char byte;
                // Blocks until the parent writes. Each child takes one byte, which is why two are
                // sent.
                if (::read(go[0], &byte, 1) != 1) {
                    return "no start signal";
                }
                const TAddressHistory history(path);
                for (int i = 0; i < kEach; ++i) {
                    const std::string address = std::string(who) + "-" + std::to_string(i);
                    const Lines given = history.Record(address);
                    // Record gives the entries it saved, so the caller's own address must be among
                    // them whatever the other process added in between.
                    if (std::find(given.begin(), given.end(), address) == given.end()) {
                        return address + " missing from the entries Record gave";
                    }
                }
                return "";
            });
        }));
    }
    // Gives both children time to reach their read, which improves the overlap. A late child still
    // finds its byte waiting in the pipe.
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(::write(go[1], "gg", 2), 2);
    for (auto& child : children) {
        EXPECT_EQ(child.get().failure, "");
    }
    ::close(go[0]);
    ::close(go[1]);

    const Lines entries = TAddressHistory(path).Load();
    // 2 x 2500 = 5000. An update based on a stale reading would overwrite the other process's
    // entry and lower this number.
    EXPECT_EQ(entries.size(), 2u * kEach);
    std::set<std::string> unique(entries.begin(), entries.end());
    EXPECT_EQ(unique.size(), entries.size()) << "an address was added twice";
    // Each process's addresses are all there, in the order it recorded them.
    for (const char* who : {"p", "q"}) {
        // `next` is the number expected in this process's next entry. If p-7 were lost, p-8 would
        // be compared with p-7 and fail, and the final count would be 2499.
        int next = 0;
        for (const std::string& entry : entries) {
            // rfind with position 0 looks at the start of the entry only, so this is a test for
            // the prefix.
            if (entry.rfind(std::string(who) + "-", 0) == 0) {
                EXPECT_EQ(entry, std::string(who) + "-" + std::to_string(next)) << "out of order";
                ++next;
            }
        }
        EXPECT_EQ(next, kEach) << who << ": addresses lost";
    }
    EXPECT_EQ(ListDir(folder), std::vector<std::string>{kName});
}

// ---- Memory ----

#if defined(__SANITIZE_ADDRESS__)
#define HISTORY_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// GCC announces the sanitizer by the macro tested first, Clang through __has_feature. The nested
// #if keeps the __has_feature(...) call away from a preprocessor that does not know it.
#define HISTORY_TEST_ASAN 1
#endif
#endif

#ifndef HISTORY_TEST_ASAN
// `call`'s outcome in a child process whose address space has only `headroom`
// bytes left.
std::string OutcomeWithHeadroom(std::size_t headroom, const std::function<void()>& call) {
    int out[2];
    if (::pipe(out) != 0)
        return "no pipe";
    // The limit is set in a child because it would otherwise bind the whole test program. The
    // child has a copy of the parent's memory, so `call` can use what it captured. It leaves
    // through _exit, so the parent's exit handlers and buffered output do not run twice.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        long pages = 0;
        // The first number in statm is the size of the process's address space in pages.
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1)
                pages = 0;
            std::fclose(statm);
        }
        // The limit covers what is mapped already plus the headroom. With 50000 pages of 4096
        // bytes and 32 MiB of headroom it is 204800000 + 33554432 = 238354432 bytes.
        const rlim_t limit = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + headroom;
        const rlimit bound{limit, limit};
        // When the size could not be read, the call is not run at all: "no limit" fails the
        // comparison instead of passing off an unbounded run as a bounded one.
        std::string outcome =
            pages && ::setrlimit(RLIMIT_AS, &bound) == 0 ? Outcome(call) : "no limit";
        (void)!::write(out[1], outcome.data(), outcome.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string outcome;
    char buffer[4096];
    // Ends when the child's write end closes, which requires that the parent has closed its own
    // copy first. The pipe is emptied before waitpid, so a child blocked on a full pipe cannot
    // keep both waiting.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        outcome.append(buffer, std::size_t(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return outcome;
}
#endif

// A history too large for the memory left is an error that says so and names
// the file, never an empty message; the file stays whole and no temporary is left.
TEST_F(HistoryTest, OutOfMemoryIsSaidAndTheFileStaysWhole) {
#ifdef HISTORY_TEST_ASAN
    GTEST_SKIP() << "the address sanitizer reserves more address space than any limit allows";
#else
    // 64 << 20 line feeds make 67108864 empty entries before "last". The bytes alone are twice the
    // 32 MiB of headroom, before any entry is stored.
    const std::string bytes = std::string(64 << 20, '\n') + "last\r\n";
    WriteBytes(path_, bytes);
    const TAddressHistory history(path_);
    EXPECT_EQ(OutcomeWithHeadroom(32 << 20, [&] { history.Load(); }),
              "EOutOfMemory: Out of memory.\r\nReading the address history " + path_);
    // The child works on the real file, since fork copies memory but not the disk. That is why the
    // parent can check the content and the listing afterwards.
    EXPECT_EQ(OutcomeWithHeadroom(32 << 20, [&] { history.Record("new"); }),
              "EOutOfMemory: Out of memory.\r\nUpdating the address history " + path_);
    EXPECT_EQ(ReadBytes(path_), bytes);
    EXPECT_EQ(ListDir(dir_), Lines{kName});
#endif
}

} // namespace
