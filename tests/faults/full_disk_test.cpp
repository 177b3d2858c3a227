// SPDX-License-Identifier: Apache-2.0
// The fault table's full-disk row: the history folder is a tiny tmpfs, filled up,
// in a mount namespace of this process alone. The update must report "Stream
// write error", keep the old file whole, and record again once there is room.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>

#include "shell/application.h"
#include "shell/scale_factor.h"
#include "tests/faults/window_harness.h"
#include "tests/support/line_server.h"

namespace {

std::string g_noNamespace; // why the row cannot run, if it cannot

// Writes until the file system refuses; true when it did with ENOSPC.
bool Fill(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const std::string block(4096, 'f');
    for (;;) {
        const ssize_t n = ::write(fd, block.data(), block.size());
        if (n < 0) {
            const bool full = errno == ENOSPC;
            ::close(fd);
            return full;
        }
        if (n < static_cast<ssize_t>(block.size())) {
            continue; // the last few bytes; the next write reports ENOSPC
        }
    }
}

TEST(HistoryFaults, FullDiskKeepsTheOldFileWhole) {
    if (!g_noNamespace.empty()) {
        GTEST_SKIP() << g_noNamespace;
    }
    LineServer server(21, LineServer::Reply(SampleBytes()));
    if (!server.ok()) {
        GTEST_SKIP() << "port 21: " << server.error();
    }
    QTemporaryDir mountPoint;
    ASSERT_TRUE(mountPoint.isValid());
    const std::string folder = mountPoint.path().toStdString();
    ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k,mode=0700"), 0)
        << std::strerror(errno);
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{folder};
    const std::string path = folder + "/vomla_temp_IP.txt";
    const std::string bytes = "127.0.0.1\r\nold-host\r\n";
    {
        Window window(folder);
        ASSERT_TRUE(window.StartupBoxes().empty());
        WriteBytes(path, bytes);
        ASSERT_TRUE(Fill(folder + "/filler")) << "tmpfs did not fill up";

        const std::vector<SeenBox> boxes = window.Connect("localhost");
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Stream write error.");
        EXPECT_EQ(boxes[0].buttons.size(), 1u);
        EXPECT_EQ(window.Grid().at(2).at(1), "Quellmann^Ilse^Marta");
        EXPECT_EQ(ReadBytes(path), bytes);

        ASSERT_EQ(::unlink((folder + "/filler").c_str()), 0);
        EXPECT_TRUE(window.Connect("localhost").empty());
        EXPECT_EQ(ReadBytes(path), bytes + "localhost\r\n");
        EXPECT_EQ(window.AddressList(),
                  (std::vector<std::string>{"127.0.0.1", "old-host", "localhost"}));
    }
}

} // namespace

int main(int argc, char** argv) {
    // The namespace must be entered while the process has one thread.
    if (::unshare(CLONE_NEWNS) != 0) {
        g_noNamespace = std::string("no private mount namespace: ") + std::strerror(errno);
    } else if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        g_noNamespace = std::string("cannot make mounts private: ") + std::strerror(errno);
    }
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS(); // needs no application, hence no display
    }
    PrepareProcessEnvironment();
    TApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
