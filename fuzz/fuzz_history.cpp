// SPDX-License-Identifier: Apache-2.0
// The address history file read and updated in a private temp folder (in
// memory where the system has a tmpfs). The first
// byte picks the address length and whether the path is a symbolic link; the
// next bytes are the address, the rest the file's content. Entries and the file
// after the update are checked against the reading and writing rules, and the
// update must keep the file's permissions and leave nothing else behind in the
// folder. A link at the path must be refused, with link and target unchanged.
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "link/exception.h"
#include "link/history.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_history: %s\n", what);
    std::abort();
}

// Every update syncs the file and its folder; on a disk that is most of a run,
// so the folder lives in memory (tmpfs) where the system has one.
std::string Base() {
    for (const char* dir : {"/dev/shm", "/run/shm"}) {
        struct statfs fs {};
        if (::statfs(dir, &fs) == 0 && fs.f_type == TMPFS_MAGIC && ::access(dir, W_OK) == 0)
            return dir;
    }
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp == '/' ? tmp : "/tmp";
}

std::string g_folder;

void RemoveFolder() {
    ::unlink((g_folder + "/vomla_temp_IP.txt").c_str());
    ::unlink((g_folder + "/target/history.txt").c_str());
    ::rmdir((g_folder + "/target").c_str());
    ::rmdir(g_folder.c_str());
}

const std::string& Folder() {
    if (g_folder.empty()) {
        std::string tmpl = Base() + "/fuzz_history.XXXXXX";
        if (!::mkdtemp(tmpl.data()))
            Fail("cannot create a temp folder");
        if (::mkdir((tmpl + "/target").c_str(), 0700) != 0)
            Fail("cannot create the link target folder");
        g_folder = tmpl;
        std::atexit(RemoveFolder);
    }
    return g_folder;
}

// Lines end at CR LF, CR or LF; a last line without an end is an entry; an end
// at the very end opens none.
std::vector<std::string> Entries(std::string_view s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\r' && s[i] != '\n')
            continue;
        out.emplace_back(s.substr(start, i - start));
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < s.size())
        out.emplace_back(s.substr(start));
    return out;
}

std::string Slurp(const std::string& path) {
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

void Spit(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        ::close(fd) != 0)
        Fail("cannot write the fixture");
}

std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        Fail("cannot list the folder");
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..")
            names.push_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const bool viaLink = data[0] & 0x80;
    const std::size_t addressLength = std::min<std::size_t>(data[0] & 0x3f, size - 1);
    const std::string address(reinterpret_cast<const char*>(data + 1), addressLength);
    const std::string_view content(reinterpret_cast<const char*>(data + 1 + addressLength),
                                   size - 1 - addressLength);

    const std::string& dir = Folder();
    const std::string path = dir + "/vomla_temp_IP.txt";
    const std::string real = viaLink ? dir + "/target/history.txt" : path;
    ::unlink(path.c_str());
    ::unlink((dir + "/target/history.txt").c_str());
    Spit(real, content);
    ::chmod(real.c_str(), 0640);
    if (viaLink && ::symlink(real.c_str(), path.c_str()) != 0)
        Fail("cannot create the link");

    const TAddressHistory history(path);
    if (viaLink) {
        // A link at the path is never read or written through.
        for (int call = 0; call < 2; ++call) {
            try {
                if (call == 0)
                    history.Load();
                else
                    history.Record(address);
                Fail("a link at the path was read through");
            } catch (const EFOpenError&) {
            }
        }
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            Fail("the link was replaced");
        if (Slurp(real) != content)
            Fail("the link's target changed");
        if (Names(dir) != std::vector<std::string>{"target", "vomla_temp_IP.txt"} ||
            Names(dir + "/target") != std::vector<std::string>{"history.txt"})
            Fail("a refused update left files behind");
        return 0;
    }

    // How a file holding a NUL reads is left open; it must only not break.
    const bool checkEntries = content.find('\0') == std::string_view::npos;
    const std::vector<std::string> before = history.Load();
    if (checkEntries && before != Entries(content))
        Fail("entries differ from the reading rules");

    const std::vector<std::string> given = history.Record(address);

    std::vector<std::string> expected = before;
    if (std::find(expected.begin(), expected.end(), address) == expected.end())
        expected.push_back(address);
    std::string bytes;
    for (const std::string& e : expected)
        bytes += e + "\r\n";
    if (Slurp(real) != bytes)
        Fail("file after the update is not the entries, each followed by CR LF");
    if (given != expected)
        Fail("the update gave other entries than it saved");

    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        Fail("the update lost the file");
    if (::stat(real.c_str(), &st) != 0 || (st.st_mode & 07777) != 0640)
        Fail("the update changed the file's permissions");
    if (Names(dir) != std::vector<std::string>{"target", "vomla_temp_IP.txt"} ||
        !Names(dir + "/target").empty())
        Fail("the update left other files behind");

    // A second update with the same address changes nothing (an address holding
    // a line end reads back as several entries, so it would be appended again).
    if (!checkEntries || address.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        return 0;
    history.Record(address);
    if (Slurp(real) != bytes)
        Fail("a repeated update changed the file");
    return 0;
}
