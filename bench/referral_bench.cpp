// Receipt and load of referral lines of several sizes, side by side with
// `xmllint --noout` on the same files. Every measurement runs in a fresh child
// process, so its peak resident memory (getrusage's ru_maxrss via wait4) is its
// own. Prints one table.
//
//   referral_bench --data DIR [--xmllint PATH]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "display/referral_walk.h"
#include "link/exception.h"
#include "link/tcp_client.h"
#include "link/xml_document.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kMiB = 1024.0 * 1024.0;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::string bytes(std::size_t(in.tellg()), '\0');
    in.seekg(0);
    if (!in.read(bytes.data(), std::streamsize(bytes.size())))
        throw std::runtime_error("cannot read " + path);
    return bytes;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// --- Inputs ------------------------------------------------------------------

std::string Segments(int n) {
    const std::string id = std::to_string(n);
    return "<MSH><MSH.1>|</MSH.1><MSH.2>^~\\&amp;</MSH.2><MSH.4>NORTHVALE GP PRACTICE</MSH.4>"
           "<MSH.7>20261221093015</MSH.7><MSH.9>REF^I12</MSH.9><MSH.10>RFC20261221-" +
           id +
           "</MSH.10><MSH.11>P</MSH.11><MSH.12>2.5</MSH.12></MSH>"
           "<PID><PID.5>Quellmann^Ilse^Marta</PID.5><PID.8>F</PID.8>"
           "<PID.3>NV-" +
           id +
           "^^^NORTHVALE^MR</PID.3><PID.13>(555)555-0147</PID.13></PID>"
           "<OBX><OBX.5>Referred to cardiology: exertional chest pain for 3 weeks, ECG normal "
           "at rest</OBX.5></OBX><AL1><AL1.1>1</AL1.1><AL1.2>DA</AL1.2>"
           "<AL1.3>PCN^Penicillin</AL1.3><AL1.4>SV</AL1.4></AL1>";
}

const char kHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><HL7XML><REF_I12>";
const char kTail[] = "</REF_I12></HL7XML>";

// About 2 KB: one referral with a longer clinical note.
std::string TypicalLine() {
    std::string note = "Referred to cardiology: exertional chest pain for 3 weeks, ECG normal at "
                       "rest. History: hypertension, treated; mild asthma in childhood. ";
    std::string s = std::string(kHead) + Segments(42);
    const std::string obx = "<OBX><OBX.5>";
    s.insert(s.find(obx) + obx.size(),
             note + note + note + note + note + note + note + note + note + note + note + note);
    return s + kTail;
}

// One referral holding as many segment groups as fit in `size` bytes.
std::string ManyElementsLine(std::size_t size) {
    std::string s = kHead;
    s.reserve(size + 4096);
    for (int i = 0; s.size() + 1000 < size; ++i)
        s += Segments(i);
    s += kTail;
    return s;
}

// One field holding `size` bytes of base64 text, as an embedded attachment.
std::string SingleFieldLine(std::size_t size) {
    static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s = std::string(kHead) + "<OBX><OBX.5>";
    const std::size_t end = size - (sizeof kTail - 1) - 20;
    std::uint32_t x = 12345;
    while (s.size() < end) {
        x = x * 1103515245u + 12345u;
        s += b64[(x >> 16) & 63];
    }
    return s + "</OBX.5></OBX>" + kTail;
}

// --- Child processes ---------------------------------------------------------

struct ChildResult {
    int status = 0;
    double wallSeconds = 0;
    double peakMiB = 0;
    std::string out; // its standard output
    std::string err; // its standard error
};

std::string g_scratch; // directory for the figures GNU time writes

// Runs a program under GNU time, which forks it from a small process of its
// own: ru_maxrss survives exec, so a child spawned straight from this large
// process would report this process's peak instead of its own.
ChildResult Run(const std::vector<std::string>& args) {
    const std::string peakFile = g_scratch + "/peak.txt";
    const std::string errFile = g_scratch + "/stderr.txt";
    std::vector<std::string> full = {"/usr/bin/time", "-f", "%M", "-o", peakFile, "--"};
    full.insert(full.end(), args.begin(), args.end());

    int pipeFd[2];
    if (pipe(pipeFd) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFd[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFd[0]);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<char*> argv;
    for (const std::string& a : full)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const auto start = Clock::now();
    pid_t pid;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFd[1]);
    if (rc != 0) {
        close(pipeFd[0]);
        throw std::runtime_error("cannot start /usr/bin/time: " + std::string(std::strerror(rc)));
    }
    ChildResult r;
    char buf[4096];
    for (ssize_t n; (n = read(pipeFd[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        r.out.append(buf, std::size_t(n));
    }
    close(pipeFd[0]);
    while (waitpid(pid, &r.status, 0) < 0 && errno == EINTR) {
    }
    r.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.err = ReadFile(errFile);
    // The last line holds the figure; a line before it tells of a failed command.
    std::istringstream figures(ReadFile(peakFile));
    for (std::string line; std::getline(figures, line);)
        if (!line.empty())
            r.peakMiB = std::atof(line.c_str()) / 1024.0;
    return r;
}

std::string Self() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

// The grid the walk writes into: the cells are kept, as the window keeps them.
class Cells : public ICellWriter {
public:
    void SetCell(int col, int row, std::string text) override {
        cells_[std::size_t(row * kGridColumns + col)] = std::move(text);
    }

private:
    std::string cells_[kGridColumns * kGridRows];
};

// Walks the document into a grid, as Connect does after the load.
void Walk(const TXMLDocument& doc, Cells& grid) {
    IXMLNodePtr hl7, message, segment, field;
    WalkReferral(doc, ReferralNodes{hl7, message, segment, field}, grid);
}

// Child: receive the line `reps` times from the server, load it and walk it;
// prints the median receive and load-and-walk seconds.
int ChildReceive(int port, int reps) {
    std::vector<double> recv, load;
    TXMLDocument doc;
    for (int i = 0; i < reps; ++i) {
        // Each exchange fills an empty grid, as the first Connect does.
        Cells grid;
        TIdTCPClient client;
        client.Host = "127.0.0.1";
        client.Port = port;
        const auto t0 = Clock::now();
        client.Connect();
        std::string line = client.ReadLn();
        client.Disconnect();
        const auto t1 = Clock::now();
        doc.LoadFromXML(line);
        Walk(doc, grid);
        const auto t2 = Clock::now();
        recv.push_back(std::chrono::duration<double>(t1 - t0).count());
        load.push_back(std::chrono::duration<double>(t2 - t1).count());
    }
    std::printf("%.9f %.9f %d\n", Median(recv), Median(load), doc.ChildNodes().Count());
    return 0;
}

// Child: load the file's bytes `reps` times and walk each; prints the median
// load and walk seconds.
int ChildLoad(const std::string& file, int reps) {
    const std::string line = ReadFile(file);
    std::vector<double> load, walk;
    TXMLDocument doc;
    for (int i = 0; i < reps; ++i) {
        Cells grid;
        const auto t0 = Clock::now();
        doc.LoadFromXML(line);
        const auto t1 = Clock::now();
        Walk(doc, grid);
        load.push_back(std::chrono::duration<double>(t1 - t0).count());
        walk.push_back(std::chrono::duration<double>(Clock::now() - t1).count());
    }
    std::printf("%.9f %.9f %d\n", Median(load), Median(walk), doc.ChildNodes().Count());
    return 0;
}

// --- Loopback server ---------------------------------------------------------

// Sends `line` and a line feed to every client, then closes.
class Server {
public:
    explicit Server(std::string line) : line_(std::move(line) + "\n") {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(fd_, 8) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error(std::string("loopback server: ") + std::strerror(errno));
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~Server() {
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    int port() const { return port_; }

private:
    void Serve() {
        while (!stop_) {
            const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            std::size_t sent = 0;
            while (sent < line_.size()) {
                const ssize_t n = send(c, line_.data() + sent, line_.size() - sent, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                sent += std::size_t(n);
            }
            close(c);
        }
    }

    std::string line_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// --- Driver ------------------------------------------------------------------

struct Case {
    std::string name;
    std::string file;
    std::size_t size;
    int reps;
};

std::string Cell(double v, int precision = 1) {
    char b[32];
    std::snprintf(b, sizeof b, "%.*f", precision, v);
    return b;
}

std::string SizeText(std::size_t bytes) {
    if (bytes >= std::size_t(1) << 20)
        return Cell(double(bytes) / kMiB, 0) + " MiB";
    return std::to_string(bytes) + " B";
}

int Drive(const std::string& dataDir, const std::string& xmllint) {
    std::filesystem::create_directories(dataDir);
    g_scratch = dataDir;
    std::vector<Case> cases;
    auto add = [&](std::string name, const std::string& file, std::string bytes, int reps) {
        const std::string path = dataDir + "/" + file;
        WriteFile(path, bytes);
        cases.push_back({std::move(name), path, bytes.size(), reps});
    };
    add("typical referral", "typical.xml", TypicalLine(), 2000);
    add("many small elements", "many-1MiB.xml", ManyElementsLine(std::size_t(1) << 20), 20);
    add("many small elements", "many-16MiB.xml", ManyElementsLine(std::size_t(16) << 20), 5);
    add("many small elements", "many-64MiB.xml", ManyElementsLine(std::size_t(64) << 20), 3);
    add("one 64 MiB field", "field-64MiB.xml", SingleFieldLine(std::size_t(64) << 20), 3);

    const std::string self = Self();
    const double idlePeak = Run({self, "--child-idle"}).peakMiB;

    std::printf("%-20s %8s | %8s %8s %8s %8s %14s %14s | %8s %8s %14s\n", "", "", "receipt", "load",
                "walk", "r+l+w", "peak r+l+w", "peak l+w", "xmllint", "xmllint", "xmllint peak");
    std::printf("%-20s %8s | %8s %8s %8s %8s %14s %14s | %8s %8s %14s\n", "line", "size", "MB/s",
                "MB/s", "ms", "MB/s", "MiB (x line)", "MiB (x line)", "run MB/s", "parse",
                "MiB (x line)");
    std::printf("%s\n", std::string(139, '-').c_str());
    std::vector<std::string> notes;
    for (const Case& c : cases) {
        const double mb = double(c.size) / 1e6;
        const double lineMiB = double(c.size) / kMiB;

        double recv = 0, loadInRecv = 0, peakRecv = 0;
        {
            Server server(ReadFile(c.file));
            const ChildResult r = Run(
                {self, "--child-receive", std::to_string(server.port()), std::to_string(c.reps)});
            if (r.status != 0 || std::sscanf(r.out.c_str(), "%lf %lf", &recv, &loadInRecv) != 2)
                throw std::runtime_error("receipt child failed for " + c.file + ": " + r.err);
            peakRecv = r.peakMiB;
        }
        double load = 0, walk = 0;
        const ChildResult l = Run({self, "--child-load", c.file, std::to_string(c.reps)});
        if (l.status != 0 || std::sscanf(l.out.c_str(), "%lf %lf", &load, &walk) != 2)
            throw std::runtime_error("load child failed for " + c.file + ": " + l.err);

        std::vector<double> runTimes, parseTimes;
        double lintPeak = 0;
        std::string lintError;
        const int lintReps = c.size < (std::size_t(1) << 20) ? 20 : 3;
        for (int i = 0; i < lintReps; ++i) {
            const ChildResult x = Run({xmllint, "--noout", "--timing", c.file});
            if ((!WIFEXITED(x.status) || WEXITSTATUS(x.status) != 0) && lintError.empty())
                lintError = x.err.substr(0, x.err.find('\n'));
            runTimes.push_back(x.wallSeconds);
            if (const auto at = x.err.find("Parsing took "); at != std::string::npos)
                parseTimes.push_back(std::atof(x.err.c_str() + at + 13) / 1000.0);
            lintPeak = std::max(lintPeak, x.peakMiB);
        }
        if (!lintError.empty())
            notes.push_back(c.file + ": xmllint failed: " + lintError);

        auto peak = [&](double mib) {
            return Cell(mib, 1) + " (" + Cell(mib / lineMiB, lineMiB < 1 ? 0 : 1) + ")";
        };
        const double parse = Median(parseTimes);
        std::printf("%-20s %8s | %8s %8s %8s %8s %14s %14s | %8s %8s %14s%s\n", c.name.c_str(),
                    SizeText(c.size).c_str(), Cell(mb / recv).c_str(), Cell(mb / load).c_str(),
                    Cell(walk * 1000, 3).c_str(), Cell(mb / (recv + loadInRecv)).c_str(),
                    peak(peakRecv).c_str(), peak(l.peakMiB).c_str(),
                    Cell(mb / Median(runTimes)).c_str(), parse > 0 ? Cell(mb / parse).c_str() : "-",
                    peak(lintPeak).c_str(), lintError.empty() ? "" : " *");
    }
    std::printf(
        "\nMB/s: 10^6 bytes of the line per second (median of repeated runs). receipt: connect,\n"
        "read the line and close, from a loopback server, through TIdTCPClient; load: "
        "LoadFromXML;\nwalk: the referral into a 9 x 5 grid; r+l+w: all three. peak: ru_maxrss "
        "of a fresh\nprocess (GNU time); peak r+l+w: a process that receives, loads and walks; "
        "peak l+w: one\nthat reads the file, loads and walks it; each walk fills an empty grid "
        "(a later\nConnect also holds the cells it overwrites). A process that does nothing "
        "peaks at %.1f MiB.\nxmllint: `xmllint --noout --timing FILE`; "
        "run: its whole run\n(start, read, parse, free); parse: the time it reports for "
        "parsing.\n",
        idlePeak);
    for (const std::string& n : notes)
        std::printf("* %s\n", n.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        if (!args.empty() && args[0] == "--child-idle")
            return 0;
        if (args.size() == 3 && args[0] == "--child-receive")
            return ChildReceive(std::stoi(args[1]), std::stoi(args[2]));
        if (args.size() == 3 && args[0] == "--child-load")
            return ChildLoad(args[1], std::stoi(args[2]));
        std::string data, xmllint = "/usr/bin/xmllint";
        for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
            if (args[i] == "--data")
                data = args[i + 1];
            else if (args[i] == "--xmllint")
                xmllint = args[i + 1];
        }
        if (data.empty()) {
            std::fprintf(stderr, "usage: referral_bench --data DIR [--xmllint PATH]\n");
            return 2;
        }
        return Drive(data, xmllint);
    } catch (const Exception& e) {
        std::fprintf(stderr, "referral_bench: %s\n", e.Message().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "referral_bench: %s\n", e.what());
    }
    return 1;
}
