// SPDX-License-Identifier: Apache-2.0
// What the file tests of link/ share: a private folder per test, byte-exact
// fixtures, and a forked child for what needs another user or a mount namespace
// of its own (a full disk).
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

void WriteBytes(const std::string& path, const std::string& bytes);
// The file's bytes (links followed), "<missing>", or "<not a file>" for a
// folder, FIFO or device (never opened).
std::string ReadBytes(const std::string& path);
// The names in a folder, sorted.
std::vector<std::string> ListDir(const std::string& dir);
// Permission bits, or 0xFFFFFFFF when there is nothing at the path.
unsigned Mode(const std::string& path);

// Sets or unsets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask);
    ~ScopedUmask();
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t old_;
};

// Runs `body` in a forked child, bounded by 30 s. The body returns "" on
// success, "SKIP: <reason>" or a failure text.
struct ChildResult {
    bool skipped = false;
    std::string failure;
};
ChildResult RunInChild(const std::function<std::string()>& body);

// In a child: mounts a tmpfs of 64 KiB on `folder` in a mount namespace of the
// child's own, then runs `body`. Returns "SKIP: ..." where no private mount is
// possible.
std::string OnTinyDisk(const std::string& folder, const std::function<std::string()>& body);
// Fills the file system of `folder` with the file "filler"; "" once it is full.
std::string FillDisk(const std::string& folder);

// In a child: drops to the user nobody, then runs `body`. Returns "SKIP: ..."
// where that is not possible or the test folder is out of its reach.
std::string AsNobody(const std::string& reachable, const std::function<std::string()>& body);

// A private folder per test, removed afterwards (made writable first).
class FileTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string dir_;
};
