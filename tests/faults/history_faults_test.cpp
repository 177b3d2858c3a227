// SPDX-License-Identifier: Apache-2.0
// The fault table, file-system side: the address history file missing, a folder,
// a symbolic link, read-only, deleted while the window runs, and two windows updating it one after
// the other. Each row checks the message the user sees, the file's bytes, the
// address list, and that the next Connect still shows the referral.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <optional>
#include <string>
#include <vector>

#include "tests/faults/window_harness.h"
#include "tests/support/line_server.h"

namespace {

class HistoryFaults : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(state_.isValid());
        folder_ = state_.path().toStdString();
        path_ = folder_ + "/vomla_temp_IP.txt";
        server_ = std::make_unique<LineServer>(21, LineServer::Reply(SampleBytes()));
        if (!server_->ok()) {
            GTEST_SKIP() << "port 21: " << server_->error();
        }
    }

    std::string CannotOpen() const { return "Cannot open file " + path_ + "."; }
    std::string CannotCreate() const { return "Cannot create file " + path_ + "."; }

    static void ExpectOneStopBox(const std::vector<SeenBox>& boxes, const std::string& text) {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, text);
        EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
        EXPECT_EQ(boxes[0].buttons.size(), 1u);
    }

    static void ExpectReferralShown(const Window& window) {
        const GridRows grid = window.Grid();
        EXPECT_EQ(grid.at(0).at(0), "REF_I12");
        EXPECT_EQ(grid.at(2).at(1), "Quellmann^Ilse^Marta");
    }

    QTemporaryDir state_;
    std::string folder_;
    std::string path_;
    std::unique_ptr<LineServer> server_;
};

TEST_F(HistoryFaults, MissingAtStartUpIsCreatedEmptyThenRecords) {
    Window window(folder_);
    EXPECT_TRUE(window.StartupBoxes().empty());
    EXPECT_EQ(ReadBytes(path_), "");
    EXPECT_TRUE(window.AddressList().empty());
    EXPECT_EQ(window.form().ComboBox1->Text(), "127.0.0.1");

    EXPECT_TRUE(window.Connect().empty());
    EXPECT_EQ(ReadBytes(path_), "127.0.0.1\r\n");
    EXPECT_EQ(window.AddressList(), std::vector<std::string>{"127.0.0.1"});
}

TEST_F(HistoryFaults, DeletedWhileRunningIsReportedAndNotRecreated) {
    WriteBytes(path_, "127.0.0.1\r\nlocalhost\r\n");
    Window window(folder_);
    ASSERT_EQ(window.AddressList(), (std::vector<std::string>{"127.0.0.1", "localhost"}));
    ASSERT_EQ(::unlink(path_.c_str()), 0);

    for (int attempt = 0; attempt < 2; ++attempt) {
        ExpectOneStopBox(window.Connect("localhost"), CannotOpen());
        ExpectReferralShown(window);
        EXPECT_EQ(ReadBytes(path_), std::nullopt);
        EXPECT_EQ(window.AddressList(), (std::vector<std::string>{"127.0.0.1", "localhost"}));
    }
    EXPECT_EQ(server_->connections(), 2);
}

TEST_F(HistoryFaults, FolderAtThePathIsReportedAtStartUpAndOnConnect) {
    ASSERT_EQ(::mkdir(path_.c_str(), 0700), 0);
    Window window(folder_);
    ASSERT_EQ(window.StartupBoxes().size(), 1u);
    EXPECT_EQ(window.StartupBoxes()[0].text, CannotOpen());
    EXPECT_EQ(window.StartupBoxes()[0].buttons.size(), 1u);
    EXPECT_TRUE(window.AddressList().empty());
    EXPECT_EQ(window.form().ComboBox1->Text(), "127.0.0.1");

    ExpectOneStopBox(window.Connect(), CannotOpen());
    ExpectReferralShown(window);
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// A link at the path is never followed, wherever it points: the link is a file
// that cannot be opened, and neither it nor its target changes.
TEST_F(HistoryFaults, SymbolicLinkAtThePathIsReportedAtStartUpAndOnConnectAndLeftAlone) {
    const std::string target = folder_ + "/passwd";
    const std::string bytes = "root:x:0:0:root:/root:/bin/bash\n";
    WriteBytes(target, bytes);
    ASSERT_EQ(::symlink(target.c_str(), path_.c_str()), 0);
    Window window(folder_);
    ASSERT_EQ(window.StartupBoxes().size(), 1u);
    EXPECT_EQ(window.StartupBoxes()[0].text, CannotOpen());
    EXPECT_TRUE(window.AddressList().empty());

    ExpectOneStopBox(window.Connect(), CannotOpen());
    ExpectReferralShown(window);
    EXPECT_TRUE(window.AddressList().empty());
    char linkText[4096] = {};
    ASSERT_GT(::readlink(path_.c_str(), linkText, sizeof linkText - 1), 0);
    EXPECT_EQ(std::string(linkText), target);
    EXPECT_EQ(ReadBytes(target), bytes);
}

// Another program in the middle of its update for longer than the window waits.
TEST_F(HistoryFaults, LockHeldByAnotherProgramIsReportedAndTheFileUntouched) {
    const std::string bytes = "127.0.0.1\r\n";
    WriteBytes(path_, bytes);
    Window window(folder_);
    ASSERT_TRUE(window.StartupBoxes().empty()) << "start-up reads without the lock";
    const int other = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);

    ExpectOneStopBox(window.Connect("localhost"),
                     "Cannot lock file " + path_ + ": another program keeps it locked.");
    ExpectReferralShown(window);
    EXPECT_EQ(ReadBytes(path_), bytes);
    EXPECT_EQ(window.AddressList(), std::vector<std::string>{"127.0.0.1"});

    ::close(other);
    EXPECT_TRUE(window.Connect("localhost").empty());
    EXPECT_EQ(ReadBytes(path_), bytes + "localhost\r\n");
}

TEST_F(HistoryFaults, ReadOnlyFileIsLeftUnchanged) {
    const std::string bytes = "127.0.0.1\r\nold-host\r\n";
    WriteBytes(path_, bytes);
    ASSERT_EQ(::chmod(path_.c_str(), 0444), 0);
    Window window(folder_);
    ASSERT_TRUE(window.StartupBoxes().empty());

    // A new address and a known one: the file is rewritten in both cases, so both fail.
    for (const char* host : {"localhost", "127.0.0.1"}) {
        ExpectOneStopBox(window.Connect(host), CannotCreate());
        ExpectReferralShown(window);
        EXPECT_EQ(ReadBytes(path_), bytes);
        EXPECT_EQ(window.AddressList(), (std::vector<std::string>{"127.0.0.1", "old-host"}));
    }
    // Made writable again, the next Connect records.
    ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
    EXPECT_TRUE(window.Connect("localhost").empty());
    EXPECT_EQ(ReadBytes(path_), bytes + "localhost\r\n");
}

TEST_F(HistoryFaults, TwoWindowsUpdatingOneAfterTheOtherLoseNothing) {
    WriteBytes(path_, "first-run\r\n");
    Window one(folder_);
    Window two(folder_);
    EXPECT_TRUE(one.Connect("127.0.0.1").empty());
    EXPECT_TRUE(two.Connect("localhost").empty());
    EXPECT_EQ(ReadBytes(path_), "first-run\r\n127.0.0.1\r\nlocalhost\r\n");
    EXPECT_EQ(two.AddressList(), (std::vector<std::string>{"first-run", "127.0.0.1", "localhost"}));
    // The first window sees the second's entry at its next update.
    EXPECT_TRUE(one.Connect("127.0.0.1").empty());
    EXPECT_EQ(ReadBytes(path_), "first-run\r\n127.0.0.1\r\nlocalhost\r\n");
    EXPECT_EQ(one.AddressList(), (std::vector<std::string>{"first-run", "127.0.0.1", "localhost"}));
}

} // namespace
