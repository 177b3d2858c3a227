// SPDX-License-Identifier: Apache-2.0
// Runs referral-server as a child process for the tests, with every wait bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

class ServerProcess {
public:
    // Starts the server with these arguments (the program path is added). With
    // uid set, the child drops to that user and group before exec; with
    // maxFiles set, it may hold at most that many open descriptors.
    explicit ServerProcess(std::vector<std::string> args, std::optional<uid_t> uid = {},
                           std::optional<int> maxFiles = {});
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Waits for "listening on ADDRESS:PORT" and returns the port, or 0 when the
    // server exits or says nothing of the kind in time.
    int WaitListening(std::chrono::milliseconds bound = std::chrono::seconds(10));
    // Waits until stderr holds `count` lines containing `text`.
    bool WaitForLog(const std::string& text, int count = 1,
                    std::chrono::milliseconds bound = std::chrono::seconds(10));
    // All stderr so far.
    const std::string& Log();
    // Waits for the process to end; its exit code, or -1 when it did not end in
    // time or ended by a signal.
    int WaitExit(std::chrono::milliseconds bound = std::chrono::seconds(10));
    bool Signal(int signal);

private:
    void Drain(std::chrono::milliseconds wait);

    pid_t pid_ = -1;
    int stderr_ = -1;
    std::string log_;
    std::optional<int> status_;
};

// Path of the server built alongside the tests.
std::string ServerPath();

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    // Writes a file into the folder and returns its path.
    std::string Write(const std::string& name, const std::string& bytes) const;

private:
    std::string path_;
};
