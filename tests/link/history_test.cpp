// SPDX-License-Identifier: Apache-2.0
#include "link/history.h"

#include "link/exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <grp.h>
#include <iterator>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const char kName[] = "vomla_temp_IP.txt";

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write fixture " + path);
    }
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return "<missing>";
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

unsigned Mode(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return 0xFFFFFFFFu;
    }
    return st.st_mode & 07777;
}

// What a call ends with: "" when it returns, else the error's class and message.
std::string Outcome(const std::function<void()>& call) {
    try {
        call();
    } catch (const EFOpenError& e) {
        return "EFOpenError: " + e.Message();
    } catch (const EFCreateError& e) {
        return "EFCreateError: " + e.Message();
    } catch (const EWriteError& e) {
        return "EWriteError: " + e.Message();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
    return "";
}

// Sets or unsets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

// Runs `body` in a forked child, for what needs privileges or a mount namespace
// of its own. The body returns "" on success, "SKIP: <reason>" or a failure text.
struct ChildResult {
    bool skipped = false;
    std::string failure;
};

ChildResult RunInChild(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return {false, std::string("pipe: ") + std::strerror(errno)};
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        return {false, std::string("fork: ") + std::strerror(errno)};
    }
    if (pid == 0) {
        ::close(fds[0]);
        std::string text;
        try {
            text = body();
        } catch (const std::exception& e) {
            text = std::string("unexpected exception: ") + e.what();
        }
        text = "<" + text + ">";
        const char* data = text.data();
        std::size_t left = text.size();
        while (left > 0) {
            const ssize_t n = ::write(fds[1], data, left);
            if (n <= 0) {
                break;
            }
            data += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool timedOut = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            timedOut = ready == 0;
            break;
        }
        char buffer[4096];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (timedOut) {
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (timedOut) {
        return {false, "the child did not finish within 30 s"};
    }
    if (text.size() < 2 || text.front() != '<' || text.back() != '>') {
        return {false, "the child ended without a result, status " + std::to_string(status)};
    }
    text = text.substr(1, text.size() - 2);
    if (text.rfind("SKIP: ", 0) == 0) {
        return {true, text.substr(6)};
    }
    return {false, text};
}

bool WriteProcFile(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

// Without privileges a user namespace can still own a mount namespace; the
// caller's own ids are mapped so that its files stay its own.
bool EnterUserAndMountNamespace() {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        return false;
    }
    return WriteProcFile("/proc/self/setgroups", "deny") &&
           WriteProcFile("/proc/self/uid_map",
                         std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
           WriteProcFile("/proc/self/gid_map",
                         std::to_string(gid) + " " + std::to_string(gid) + " 1");
}

class HistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/history_test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        dir_ = pattern;
        path_ = dir_ + "/" + kName;
    }

    void TearDown() override {
        std::error_code ignored;
        // Folders a test made unwritable must be writable again to be removed.
        for (auto it = fs::recursive_directory_iterator(dir_, ignored);
             it != fs::recursive_directory_iterator(); it.increment(ignored)) {
            if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
            }
        }
        fs::remove_all(dir_, ignored);
    }

    std::string dir_;
    std::string path_;
};

// ---- Where the file lives ----

TEST(HistoryPath, FollowsXdgStateHomeThenHome) {
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    const std::string passwdHome = entry->pw_dir;
    struct Case {
        const char* xdg;
        const char* home;
        std::string expected;
    };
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
        ScopedEnv xdg("XDG_STATE_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(HistoryFilePath(), c.expected) << "XDG_STATE_HOME=" << (c.xdg ? c.xdg : "(unset)")
                                                 << " HOME=" << (c.home ? c.home : "(unset)");
    }
}

TEST_F(HistoryTest, FirstStartCreatesFoldersAndAnEmptyFile) {
    ASSERT_EQ(::mkdir((dir_ + "/a").c_str(), 0755), 0);
    ::chmod((dir_ + "/a").c_str(), 0755);
    ScopedEnv xdg("XDG_STATE_HOME", (dir_ + "/a/b/c").c_str());
    const std::string path = HistoryFilePath();
    ASSERT_EQ(path, dir_ + "/a/b/c/" + kName);
    {
        ScopedUmask mask(0);
        EnsureHistoryFolder();
    }
    EXPECT_EQ(Mode(dir_ + "/a"), 0755u) << "an existing folder keeps its mode";
    EXPECT_EQ(Mode(dir_ + "/a/b"), 0700u);
    EXPECT_EQ(Mode(dir_ + "/a/b/c"), 0700u);

    EXPECT_FALSE(HistoryFileExists(path));
    {
        ScopedUmask mask(027);
        CreateEmptyHistoryFile(path);
    }
    EXPECT_TRUE(HistoryFileExists(path));
    EXPECT_EQ(Mode(path), 0640u);
    EXPECT_EQ(ReadBytes(path), "");
    EXPECT_EQ(ReadHistoryFile(path), std::vector<std::string>{});
}

TEST_F(HistoryTest, StartUpWithAFileWhereTheFolderShouldBeReportsCannotOpen) {
    WriteBytes(dir_ + "/blocker", "x");
    ScopedEnv xdg("XDG_STATE_HOME", (dir_ + "/blocker/state").c_str());
    const std::string path = HistoryFilePath();
    EnsureHistoryFolder();
    CreateEmptyHistoryFile(path);
    EXPECT_EQ(Outcome([&] { ReadHistoryFile(path); }), "EFOpenError: Cannot open file " + path);
    EXPECT_EQ(ReadBytes(dir_ + "/blocker"), "x");
}

TEST_F(HistoryTest, CreatingTheEmptyFileNeverEmptiesAnExistingOne) {
    WriteBytes(path_, "a\r\n");
    CreateEmptyHistoryFile(path_);
    EXPECT_EQ(ReadBytes(path_), "a\r\n");
}

TEST_F(HistoryTest, ExistsOnlyForAFile) {
    WriteBytes(dir_ + "/file", "");
    ASSERT_EQ(::mkdir((dir_ + "/folder").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("file", (dir_ + "/link-to-file").c_str()), 0);
    ASSERT_EQ(::symlink("folder", (dir_ + "/link-to-folder").c_str()), 0);
    ASSERT_EQ(::symlink("nothing", (dir_ + "/dangling").c_str()), 0);
    const std::pair<const char*, bool> cases[] = {
        {"missing", false},        {"file", true},      {"folder", false}, {"link-to-file", true},
        {"link-to-folder", false}, {"dangling", false},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(HistoryFileExists(dir_ + "/" + name), expected) << name;
    }
}

// ---- Reading and recording ----

TEST_F(HistoryTest, ReadsEntriesByTheLineRules) {
    using Lines = std::vector<std::string>;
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
        EXPECT_EQ(ReadHistoryFile(path_), expected) << testing::PrintToString(bytes);
    }
}

TEST_F(HistoryTest, RecordingAppendsOnlyAbsentAddressesAndRewritesWithCrLf) {
    struct Case {
        std::string before;
        std::vector<std::string> addresses;
        std::string after;
    };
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
        for (const std::string& address : c.addresses) {
            RecordAddress(path_, address);
        }
        EXPECT_EQ(ReadBytes(path_), c.after)
            << testing::PrintToString(c.before) << " + " << testing::PrintToString(c.addresses);
        EXPECT_EQ(ListDir(dir_), std::vector<std::string>{kName});
    }
    WriteBytes(path_, "");
    RecordAddress(path_, "127.0.0.1");
    EXPECT_EQ(fs::file_size(path_), 11u);
}

TEST_F(HistoryTest, LongAndManyEntriesSurviveTheRoundTrip) {
    std::vector<std::string> lines{"", std::string(70000, 'x'), "a"};
    for (int i = 0; i < 20000; ++i) {
        lines.push_back("host-" + std::to_string(i));
    }
    lines.push_back(std::string(200000, 'y'));
    WriteHistoryFile(path_, lines);
    EXPECT_EQ(ReadHistoryFile(path_), lines);
    std::size_t bytes = 0;
    for (const std::string& line : lines) {
        bytes += line.size() + 2;
    }
    EXPECT_EQ(fs::file_size(path_), bytes);
}

// ---- Failures ----

TEST_F(HistoryTest, MissingFileIsReportedAndNotCreatedAgain) {
    WriteBytes(path_, "");
    RecordAddress(path_, "a");
    ASSERT_EQ(ReadBytes(path_), "a\r\n");
    ASSERT_EQ(::unlink(path_.c_str()), 0); // deleted while the program runs

    EXPECT_EQ(Outcome([&] { ReadHistoryFile(path_); }), "EFOpenError: Cannot open file " + path_);
    EXPECT_EQ(Outcome([&] { RecordAddress(path_, "b"); }),
              "EFOpenError: Cannot open file " + path_);
    EXPECT_FALSE(HistoryFileExists(path_));
    EXPECT_EQ(ListDir(dir_), std::vector<std::string>{});
}

TEST_F(HistoryTest, FolderAtThePathIsNoFile) {
    ASSERT_EQ(::mkdir(path_.c_str(), 0700), 0);
    EXPECT_FALSE(HistoryFileExists(path_));
    CreateEmptyHistoryFile(path_);
    EXPECT_EQ(Outcome([&] { ReadHistoryFile(path_); }), "EFOpenError: Cannot open file " + path_);
    EXPECT_EQ(Outcome([&] { RecordAddress(path_, "a"); }),
              "EFOpenError: Cannot open file " + path_);
    EXPECT_EQ(Outcome([&] { WriteHistoryFile(path_, {"a"}); }),
              "EFCreateError: Cannot create file " + path_);
    EXPECT_TRUE(fs::is_directory(path_));
    EXPECT_EQ(ListDir(dir_), std::vector<std::string>{kName});
}

TEST_F(HistoryTest, FifoAtThePathFailsInsteadOfBlocking) {
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    auto read =
        std::async(std::launch::async, [&] { return Outcome([&] { ReadHistoryFile(path_); }); });
    if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Release the blocked reader so the test can end, then report the hang.
        const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) {
            ::close(writer);
        }
        read.wait_for(std::chrono::seconds(5));
        FAIL() << "reading a FIFO blocked";
    }
    EXPECT_EQ(read.get(), "EFOpenError: Cannot open file " + path_);
}

TEST_F(HistoryTest, ReadOnlyFileIsLeftUnchangedWhoeverRuns) {
    WriteBytes(path_, "a\nb");
    ASSERT_EQ(::chmod(path_.c_str(), 0444), 0);
    // Under root this is the case where only the explicit check stops the write.
    EXPECT_EQ(Outcome([&] { RecordAddress(path_, "c"); }),
              "EFCreateError: Cannot create file " + path_)
        << "euid " << ::geteuid();
    EXPECT_EQ(ReadBytes(path_), "a\nb");
    EXPECT_EQ(Mode(path_), 0444u);
    EXPECT_EQ(ListDir(dir_), std::vector<std::string>{kName});
}

TEST_F(HistoryTest, UnwritableFolderIsCannotCreate) {
    const std::string folder = dir_ + "/state";
    const std::string path = folder + "/" + kName;
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    WriteBytes(path, "a\r\n");
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);

    const auto check = [&]() -> std::string {
        const std::string outcome = Outcome([&] { RecordAddress(path, "b"); });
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
    const ChildResult result = RunInChild([&]() -> std::string {
        const gid_t nobody = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) {
            return std::string("SKIP: cannot drop to an unprivileged user: ") +
                   std::strerror(errno);
        }
        if (::access(path.c_str(), R_OK) != 0) {
            return "SKIP: the test folder is not reachable for an unprivileged user (TMPDIR?)";
        }
        return check();
    });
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
    const ChildResult result = RunInChild([&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0 && !EnterUserAndMountNamespace()) {
            return std::string("SKIP: no private mount namespace: ") + std::strerror(errno);
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return std::string("SKIP: cannot make mounts private: ") + std::strerror(errno);
        }
        if (::mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") !=
            0) {
            return std::string("SKIP: mounting a tmpfs is not allowed: ") + std::strerror(errno);
        }
        WriteBytes(path, old);
        const int filler = ::open((disk + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        if (filler < 0) {
            return std::string("cannot create the filler: ") + std::strerror(errno);
        }
        const std::string block(4096, 'f');
        int blocks = 0;
        while (blocks < 1000 && ::write(filler, block.data(), block.size()) > 0) {
            ++blocks;
        }
        const int fillError = errno;
        ::close(filler);
        if (blocks >= 1000 || fillError != ENOSPC) {
            return "the tmpfs did not fill up: " + std::string(std::strerror(fillError));
        }

        const std::string outcome = Outcome([&] { RecordAddress(path, std::string(100000, 'h')); });
        if (outcome != "EWriteError: Stream write error") {
            return "outcome: " + outcome;
        }
        if (ReadBytes(path) != old) {
            return "old file changed: " + testing::PrintToString(ReadBytes(path));
        }
        const std::vector<std::string> expected{"filler", kName};
        if (ListDir(disk) != expected) {
            return "disk holds " + testing::PrintToString(ListDir(disk));
        }
        return "";
    });
    if (result.skipped) {
        GTEST_SKIP() << result.failure;
    }
    EXPECT_EQ(result.failure, "");
}

// ---- What the replace keeps ----

TEST_F(HistoryTest, RewriteKeepsPermissions) {
    WriteBytes(path_, "a\r\n");
    ASSERT_EQ(::chmod(path_.c_str(), 0604), 0);
    RecordAddress(path_, "b");
    EXPECT_EQ(ReadBytes(path_), "a\r\nb\r\n");
    EXPECT_EQ(Mode(path_), 0604u);
    EXPECT_EQ(ListDir(dir_), std::vector<std::string>{kName});
}

TEST_F(HistoryTest, NewFileGetsTheUsualModeForTheUmask) {
    ScopedUmask mask(027);
    WriteHistoryFile(path_, {"a"});
    EXPECT_EQ(ReadBytes(path_), "a\r\n");
    EXPECT_EQ(Mode(path_), 0640u);
}

TEST_F(HistoryTest, RewriteByRootKeepsTheOwner) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "changing a file's owner needs root";
    }
    WriteBytes(path_, "a\r\n");
    ASSERT_EQ(::chown(path_.c_str(), 65534, 65534), 0);
    RecordAddress(path_, "b");
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(ReadBytes(path_), "a\r\nb\r\n");
}

TEST_F(HistoryTest, SymbolicLinkIsWrittenThroughToItsTarget) {
    ASSERT_EQ(::mkdir((dir_ + "/state").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((dir_ + "/real").c_str(), 0700), 0);
    const std::string link = dir_ + "/state/" + kName;
    const std::string target = dir_ + "/real/history.txt";
    for (const std::string& linkText : {target, std::string("../real/history.txt")}) {
        SCOPED_TRACE(linkText);
        WriteBytes(target, "a\n");
        ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
        ::unlink(link.c_str());
        ASSERT_EQ(::symlink(linkText.c_str(), link.c_str()), 0);

        RecordAddress(link, "b");

        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link).string(), linkText);
        EXPECT_EQ(ReadBytes(target), "a\r\nb\r\n");
        EXPECT_EQ(Mode(target), 0600u);
        EXPECT_EQ(ListDir(dir_ + "/state"), std::vector<std::string>{kName});
        EXPECT_EQ(ListDir(dir_ + "/real"), std::vector<std::string>{"history.txt"});
    }
}

TEST_F(HistoryTest, SymbolicLinkLoopIsCannotCreate) {
    ASSERT_EQ(::symlink(kName, path_.c_str()), 0);
    EXPECT_EQ(Outcome([&] { WriteHistoryFile(path_, {"a"}); }),
              "EFCreateError: Cannot create file " + path_);
    EXPECT_TRUE(fs::is_symlink(path_));
}

} // namespace
