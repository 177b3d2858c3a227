// SPDX-License-Identifier: Apache-2.0
// A loopback listener whose accept queue is full: it never accepts, and Linux
// drops every further SYN to it, so a connect to it waits as for a host that
// does not answer (the kernel's retries, about two minutes). For tests of the
// connect bound without packet filters.
//
//   FullBacklog host(21);
//   if (!host.ok()) GTEST_SKIP() << host.error();
//   ... connect to 127.0.0.1:host.port(): no answer ...
#pragma once

#include <string>
#include <vector>

class FullBacklog {
public:
    // Port 0 takes any free port.
    explicit FullBacklog(int port = 0);
    ~FullBacklog();
    FullBacklog(const FullBacklog&) = delete;
    FullBacklog& operator=(const FullBacklog&) = delete;

    // False when the listener could not be made, or its queue did not fill.
    bool ok() const noexcept { return error_.empty(); }
    const std::string& error() const noexcept { return error_; }
    int port() const noexcept { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> fillers_; // connections that fill the queue, never accepted
    std::string error_;
};
