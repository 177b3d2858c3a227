// SPDX-License-Identifier: Apache-2.0
// Receipt, load and walk of referral lines of several sizes, and beside them,
// on the same files in the same run, the floors and peers: libxml2's SAX2 parser
// with empty callbacks, pugixml's load, `xmllint --noout`, and receipt in large
// and in 1 KiB chunks; and a sequential sketch of the whole exchange (receive in
// 1 MiB pieces, then one SAX2 pass applying the walk's rules). Every measurement
// runs in a fresh child process, so its peak resident memory (GNU time's
// ru_maxrss) is its own. Prints three tables.
//
//   referral_bench --data DIR [--xmllint PATH]
//   referral_bench --data DIR --against OTHER_BENCH [--rounds N]
//     load and walk only, beside another build of this program, in turns
//   referral_bench --data DIR --exchange ROUNDS
//     the exchange of the long lines beside the sequential sketch only, in turns
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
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
#include <string_view>
#include <thread>
#include <vector>

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <netinet/tcp.h>

#ifdef REFERRAL_BENCH_PUGIXML
#include <pugixml.hpp>
#endif

#include "display/referral_walk.h"
#include "link/arriving_load.h"
#include "link/exception.h"
#include "link/tcp_client.h"
#include "link/xml_blank.h"
#include "link/xml_document.h"

// Handed to `posix_spawn` so that the children run with this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// Used for sizes and memory only. The rates divide by 10^6 instead, so MB/s and MiB in the tables
// are different units.
constexpr double kMiB = 1024.0 * 1024.0;

// Opens the file at its end so that `tellg` gives the size, then rewinds and reads it in one call.
// This needs a regular, seekable file. An empty file gives an empty string, while a failed open or
// a short read throws.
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

// Truncates whatever is there, so input files left by an earlier run in the same directory are
// replaced.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// Takes a copy, so sorting leaves the caller's values in the order they were measured. An even
// count gives the upper middle value: 20 values give index 10. Empty input gives 0, which `Drive`
// relies on when xmllint reported no parse time.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// --- Inputs ------------------------------------------------------------------

std::string Segments(int n) {
    // The number goes into MSH.10 and PID.3, so repeated groups differ in their text: 42 gives
    // `RFC20261221-42` and `NV-42^^^NORTHVALE^MR`.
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

// The opening and closing that each generated line puts around its segments. They are arrays, so
// `sizeof kTail - 1` is the length of the text without its terminator.
const char kHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><HL7XML><REF_I12>";
const char kTail[] = "</REF_I12></HL7XML>";

// About 2 KB: one referral with a longer clinical note.
std::string TypicalLine() {
    std::string note = "Referred to cardiology: exertional chest pain for 3 weeks, ECG normal at "
                       "rest. History: hypertension, treated; mild asthma in childhood. ";
    std::string s = std::string(kHead) + Segments(42);
    const std::string obx = "<OBX><OBX.5>";
    // Puts twelve copies of the note right after the opening OBX.5 tag, in front of the text
    // `Segments` already placed there, so the field grows but the element structure stays the
    // same.
    s.insert(s.find(obx) + obx.size(),
             note + note + note + note + note + note + note + note + note + note + note + note);
    return s + kTail;
}

// One referral holding as many segment groups as fit in `size` bytes.
std::string ManyElementsLine(std::size_t size) {
    std::string s = kHead;
    s.reserve(size + 4096);
    // One group is well under 1000 bytes, so the margin leaves room for the last group and the
    // tail. The finished line is always shorter than `size`, by less than 1000 bytes.
    for (int i = 0; s.size() + 1000 < size; ++i)
        s += Segments(i);
    s += kTail;
    return s;
}

// One field holding `size` bytes of base64 text, as an embedded attachment.
std::string SingleFieldLine(std::size_t size) {
    static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s = std::string(kHead) + "<OBX><OBX.5>";
    // Leaves room for `kTail` and 20 bytes more, of which the closing tags take 14, so the line
    // ends 6 bytes short of `size`: 64 MiB gives 67108858 bytes. `size` must exceed that
    // allowance, since the unsigned subtraction would wrap.
    const std::size_t end = size - (sizeof kTail - 1) - 20;
    std::uint32_t x = 12345;
    while (s.size() < end) {
        // A linear congruential generator with a fixed seed, so every run writes the same file.
        // The unsigned product wraps modulo 2^32. The letter is picked from bits 16 to 21, because
        // the lowest bits of such a generator repeat after very short periods.
        x = x * 1103515245u + 12345u;
        s += b64[(x >> 16) & 63];
    }
    return s + "</OBX.5></OBX>" + kTail;
}

// --- Child processes ---------------------------------------------------------

struct ChildResult {
    // The raw status from `waitpid`, not an exit code. Zero means a normal exit with code 0, which
    // is what the drivers test for; anything finer needs `WIFEXITED` and `WEXITSTATUS`.
    int status = 0;
    double wallSeconds = 0;
    double peakMiB = 0;
    std::string out; // its standard output
    std::string err; // its standard error
};

// `MakeCases` sets this, so it has to run before the first `Run`. Each `Run` overwrites the same
// two files in it, so only one may be in progress at a time.
std::string g_scratch; // directory for the figures GNU time writes

// Runs a program under GNU time, which forks it from a small process of its
// own: ru_maxrss survives exec, so a child spawned straight from this large
// process would report this process's peak instead of its own.
ChildResult Run(const std::vector<std::string>& args) {
    const std::string peakFile = g_scratch + "/peak.txt";
    const std::string errFile = g_scratch + "/stderr.txt";
    // `%M` is the peak resident size in KiB. `-o` sends it to a file of its own, so it doesn't mix
    // with the measured program's stderr, and `--` ends the options of GNU time before the
    // program's own arguments begin.
    std::vector<std::string> full = {"/usr/bin/time", "-f", "%M", "-o", peakFile, "--"};
    full.insert(full.end(), args.begin(), args.end());

    int pipeFd[2];
    if (pipe(pipeFd) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFd[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFd[0]);
    // Standard error goes to a file rather than a second pipe, so there is only one stream to
    // drain and the child can't block on the other.
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<char*> argv;
    // The pointers refer to the strings in `full`, which must stay unchanged until the spawn has
    // returned.
    for (const std::string& a : full)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const auto start = Clock::now();
    pid_t pid;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its copy of the write end, otherwise the read loop below would
    // never see the end of the output.
    close(pipeFd[1]);
    // `posix_spawn` returns the error number itself, so the message is built from `rc` and not
    // from `errno`.
    if (rc != 0) {
        close(pipeFd[0]);
        throw std::runtime_error("cannot start /usr/bin/time: " + std::string(std::strerror(rc)));
    }
    ChildResult r;
    char buf[4096];
    // The output is read to its end before the wait. The other way round, a child that filled the
    // pipe would block while this process waited for it to exit.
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
    // Covers the start of GNU time and of the program as well as its work. Only the xmllint
    // figures use it; the other children time themselves and print the result.
    r.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.err = ReadFile(errFile);
    // The last line holds the figure; a line before it tells of a failed command.
    std::istringstream figures(ReadFile(peakFile));
    // Each non-empty line overwrites the figure before it, so the last one wins. After a failed
    // command the text line reads as 0 and the number that follows replaces it: 5120 gives 5.0
    // MiB.
    for (std::string line; std::getline(figures, line);)
        if (!line.empty())
            r.peakMiB = std::atof(line.c_str()) / 1024.0;
    return r;
}

// Resolves to the running binary's real path, so the children are this same build whatever
// `argv[0]` or the working directory may be.
std::string Self() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

// The grid the walk writes into: the cells are kept, as the window keeps them.
class Cells : public ICellWriter {
public:
    void SetCell(int col, int row, TextValue text) override {
        // Cells are stored row by row: with 9 columns, column 2 of row 3 is index 29. There is no
        // range check, so the walk must stay within `kGridColumns` and `kGridRows`.
        cells_[std::size_t(row * kGridColumns + col)] = std::move(text);
    }

private:
    TextValue cells_[kGridColumns * kGridRows];
};

// Walks the document into a grid, as Connect does after the load.
void Walk(const TXMLDocument& doc, Cells& grid) {
    // `WalkReferral` takes these four as places for the nodes it visits. Nothing here needs them
    // afterwards, so they end with the call.
    IXMLNodePtr hl7, message, segment, field;
    WalkReferral(doc, ReferralNodes{hl7, message, segment, field}, grid);
}

// Child: receive the line `reps` times from the server, load it and walk it;
// prints the median receive and load-and-walk seconds.
int ChildReceive(int port, int reps) {
    std::vector<double> recv, load;
    // Declared outside the loop, so from the second repetition on each receipt happens while the
    // previous document is still in memory. With `reps` at 1 there is no earlier document, and
    // `Drive` uses the difference for its two peak columns.
    TXMLDocument doc;
    for (int i = 0; i < reps; ++i) {
        // Each exchange fills an empty grid, as the first Connect does.
        Cells grid;
        TIdTCPClient client;
        client.Host = "127.0.0.1";
        client.Port = port;
        // The receive time runs from before `Connect` to after `Disconnect`, so it includes
        // setting up and closing the connection. The load time that follows includes the walk.
        // Destroying the grid and the client falls outside both.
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

// Child: the exchange as Connect runs it, `reps` times: the receipt with the
// load beside it (ReceiveAndLoad), the document swapped in, the walk. Prints the
// median seconds of the whole and from the line's last byte to the filled grid.
// The document before is released after the grid is filled, as the window
// releases it at the end of the Connect.
int ChildArriving(int port, int reps) {
    std::vector<double> whole, tail;
    TXMLDocument doc;
    for (int i = 0; i < reps; ++i) {
        Cells grid;
        TIdTCPClient client;
        client.Port = port;
        TXMLDocument loaded;
        const auto t0 = Clock::now();
        TArrivingLoad got = ReceiveAndLoad(client, "127.0.0.1", loaded, nullptr);
        if (got.receiptError)
            std::rethrow_exception(got.receiptError);
        if (got.loadError)
            std::rethrow_exception(got.loadError);
        if (!got.loaded)
            throw std::runtime_error("arriving: no line");
        doc.Swap(loaded);
        Walk(doc, grid);
        const auto t1 = Clock::now();
        whole.push_back(std::chrono::duration<double>(t1 - t0).count());
        tail.push_back(std::chrono::duration<double>(t1 - got.receivedAt).count());
    }
    std::printf("%.9f %.9f %d\n", Median(whole), Median(tail), doc.ChildNodes().Count());
    return 0;
}

// Child: load the file's bytes `reps` times and walk each; prints the median
// load and walk seconds.
int ChildLoad(const std::string& file, int reps) {
    // The file is read once, before any timing, so the figures hold no disk access. `t1` ends the
    // load and starts the walk, and the grid is destroyed only after the second reading.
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

// --- Floors and peers ---------------------------------------------------------

void Ignore(void*, const xmlChar*, int) {}
// The three `int` parameters are counts of namespaces, attributes and defaulted attributes. The
// signatures of these stubs must match libxml2's SAX2 callback types exactly, because they are
// assigned straight into the handler.
void IgnoreStart(void*, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**, int,
                 int, const xmlChar**) {}
void IgnoreEnd(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}
void IgnoreText(void*, const xmlChar*) {}
void IgnorePi(void*, const xmlChar*, const xmlChar*) {}

// Child: libxml2's SAX2 parser with empty callbacks over the file's bytes, the
// floor of any loader built on it; prints the median seconds.
int ChildSax(const std::string& file, int reps) {
    const std::string line = ReadFile(file);
    xmlSAXHandler h;
    std::memset(&h, 0, sizeof h);
    // Fills the handler with libxml2's own SAX2 callbacks, which build a tree. The assignments
    // have to come after this call: they replace the callbacks for elements, text, comments and
    // the like, so that the content is parsed without nodes being made for it.
    xmlSAXVersion(&h, 2);
    h.startElementNs = IgnoreStart;
    h.endElementNs = IgnoreEnd;
    h.characters = Ignore;
    h.ignorableWhitespace = Ignore;
    h.cdataBlock = Ignore;
    h.comment = IgnoreText;
    h.processingInstruction = IgnorePi;
    h.reference = IgnoreText;
    // Null handlers keep the parser from printing messages. The outcome is still available through
    // the return code.
    h.warning = nullptr;
    h.error = nullptr;
    h.fatalError = nullptr;
    std::vector<double> times;
    int rc = 0;
    for (int i = 0; i < reps; ++i) {
        const auto t0 = Clock::now();
        // The length parameter is an `int`, so the input must stay below 2 GiB; the largest
        // generated line is 64 MiB.
        rc = xmlSAXUserParseMemory(&h, nullptr, line.data(), int(line.size()));
        times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    std::printf("%.9f %d\n", Median(times), rc);
    return 0;
}

// Child: pugixml's load of the file's bytes (its default options); prints the
// median seconds.
int ChildPugi(const std::string& file, int reps) {
#ifdef REFERRAL_BENCH_PUGIXML
    const std::string line = ReadFile(file);
    std::vector<double> times;
    bool ok = true;
    for (int i = 0; i < reps; ++i) {
        // A new document for each repetition, created before the clock starts and destroyed after
        // it stops, so only the load is timed. `load_buffer` parses a copy of the bytes, so `line`
        // can be used again.
        pugi::xml_document doc;
        const auto t0 = Clock::now();
        // The load stands on the left of `&&`, so it still runs after an earlier failure, and one
        // failure is enough to keep `ok` false.
        ok = doc.load_buffer(line.data(), line.size()) && ok;
        times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    std::printf("%.9f %d\n", Median(times), ok ? 0 : 1);
    return 0;
#else
    (void)file;
    (void)reps;
    // Built without pugixml, the child exits with 3. `Drive` takes the non-zero status as "no
    // figure" and prints dashes in the pugixml columns.
    return 3;
#endif
}

// Child: connect, receive the line in `chunk`-byte receives into a buffer that
// grows without being cleared, stop at the line feed, close: the floor of a
// receipt. Prints the median seconds.
int ChildReceiveFloor(int port, std::size_t chunk, int reps) {
    std::vector<double> times;
    std::size_t got = 0;
    for (int i = 0; i < reps; ++i) {
        const auto t0 = Clock::now();
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(std::uint16_t(port));
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error(std::string("receipt floor: ") + std::strerror(errno));
        // The capacity starts at no less than one chunk and no less than 64 KiB. Because it is
        // never smaller than a chunk, a single doubling below always makes room for the next
        // receive.
        std::size_t cap = std::max<std::size_t>(chunk, 1 << 16), size = 0;
        char* buf = static_cast<char*>(std::malloc(cap));
        for (;;) {
            // `recv` is always offered a whole chunk, so the buffer grows once less than that is
            // free. In 1 KiB chunks the first 64 KiB take at least 64 receives before the step to
            // 128 KiB; in 1 MiB chunks the first partial receive already leads to 2 MiB.
            if (cap - size < chunk) {
                cap *= 2;
                buf = static_cast<char*>(std::realloc(buf, cap));
            }
            if (!buf)
                throw std::runtime_error("receipt floor: out of memory");
            const ssize_t n = recv(fd, buf + size, chunk, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            // Only the bytes that just arrived are searched, so the line is scanned once in total
            // however many receives it takes.
            const void* lf = std::memchr(buf + size, '\n', std::size_t(n));
            size += std::size_t(n);
            if (lf)
                break;
        }
        shutdown(fd, SHUT_WR);
        close(fd);
        got = size;
        std::free(buf);
        times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    std::printf("%.9f %zu\n", Median(times), got);
    return 0;
}

// --- Sequential sketch ---------------------------------------------------------

// The walk's rules applied straight from SAX2 events, with no node model: the
// lower bound of a client that first receives the line, then parses it once.
// A position counts every child as the document does: elements, CDATA sections,
// comments and the text runs that are not only white space.
class SketchWalk {
public:
    explicit SketchWalk(Cells& grid) : grid_(grid) {}

    void Start(const char* name) {
        EndText();
        const int pos = positions_.empty() ? 0 : positions_.back()++;
        const int depth = int(positions_.size()); // 0: a top-level node
        const std::string_view n(name);
        bool passes = false;
        if (depth == 0)
            passes = n == "HL7XML";
        else if (depth == 1)
            passes = path_[0] && n == "REF_I12";
        else if (depth <= 3)
            passes = path_[depth - 1] && PassesSegmentTest(std::string(n));
        if (passes && depth == 1)
            grid_.SetCell(0, 0, TextValue(n));
        if (passes && depth == 2) {
            segmentPos_ = pos;
            if (pos + 1 < kGridRows)
                grid_.SetCell(0, pos + 1, TextValue(n));
        }
        if (passes && depth == 3) {
            fieldPos_ = pos;
            value_ = std::string();
        }
        if (depth < 4)
            path_[depth] = passes;
        positions_.push_back(0);
        text_.push_back(kNoText);
    }

    void End() {
        EndText();
        positions_.pop_back();
        text_.pop_back();
        const int depth = int(positions_.size());
        if (depth == 3 && path_[3] && fieldPos_ + 1 < kGridColumns && segmentPos_ + 1 < kGridRows)
            grid_.SetCell(fieldPos_ + 1, segmentPos_ + 1, TextValue(std::move(value_)));
        if (depth < 4)
            path_[depth] = false;
    }

    void Text(const char* text, int len) {
        if (positions_.empty())
            return;
        char& run = text_.back();
        if (run == kNoText)
            run = kBlankText;
        if (run == kBlankText && !IsXmlBlank(std::string_view(text, std::size_t(len)))) {
            run = kInkText;
            ++positions_.back();
        }
        // The value of a field is its text child, kept only where the grid shows it.
        if (positions_.size() == 4 && path_[3])
            value_.append(text, std::size_t(len));
    }

    // A child of another kind: it ends the text run before it.
    void Other() {
        EndText();
        if (!positions_.empty())
            ++positions_.back();
    }

private:
    enum : char { kNoText, kBlankText, kInkText };

    void EndText() {
        if (!text_.empty())
            text_.back() = kNoText;
    }

    Cells& grid_;
    std::vector<int> positions_; // per open element: children seen so far
    std::vector<char> text_;     // per open element: the text run it is in
    bool path_[4] = {};          // per depth: the open element passes the walk's test
    int segmentPos_ = 0, fieldPos_ = 0;
    std::string value_;
};

void SketchStart(void* ctx, const xmlChar* name, const xmlChar*, const xmlChar*, int,
                 const xmlChar**, int, int, const xmlChar**) {
    static_cast<SketchWalk*>(ctx)->Start(reinterpret_cast<const char*>(name));
}
void SketchEnd(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    static_cast<SketchWalk*>(ctx)->End();
}
void SketchText(void* ctx, const xmlChar* text, int len) {
    static_cast<SketchWalk*>(ctx)->Text(reinterpret_cast<const char*>(text), len);
}
void SketchCData(void* ctx, const xmlChar*, int) {
    static_cast<SketchWalk*>(ctx)->Other();
}
void SketchComment(void* ctx, const xmlChar*) {
    static_cast<SketchWalk*>(ctx)->Other();
}
void SketchPi(void* ctx, const xmlChar*, const xmlChar*) {
    static_cast<SketchWalk*>(ctx)->Other();
}

// Child: connect, receive the line in 1 MiB receives into a growing buffer,
// close, then one SAX2 pass applying the walk's rules into a grid. Prints the
// median seconds of the whole and of the pass (the time from the line's last
// byte to the filled grid).
int ChildSketch(int port, int reps) {
    constexpr std::size_t kPiece = std::size_t(1) << 20;
    xmlSAXHandler h;
    std::memset(&h, 0, sizeof h);
    // Only these callbacks: libxml2's own SAX2 ones would take the walk for
    // their parser context.
    h.initialized = XML_SAX2_MAGIC;
    h.startElementNs = SketchStart;
    h.endElementNs = SketchEnd;
    h.characters = SketchText;
    h.ignorableWhitespace = SketchText;
    h.cdataBlock = SketchCData;
    h.comment = SketchComment;
    h.processingInstruction = SketchPi;
    std::vector<double> whole, pass;
    int rc = 0;
    for (int i = 0; i < reps; ++i) {
        Cells grid;
        const auto t0 = Clock::now();
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(std::uint16_t(port));
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error(std::string("sketch: ") + std::strerror(errno));
        // Grown by realloc, which moves a large block's pages instead of copying.
        std::size_t cap = kPiece, size = 0;
        char* line = static_cast<char*>(std::malloc(cap));
        for (;;) {
            if (line && cap - size < kPiece) {
                char* grown = static_cast<char*>(std::realloc(line, cap * 2));
                if (!grown)
                    std::free(line);
                line = grown;
                cap *= 2;
            }
            if (!line)
                throw std::runtime_error("sketch: out of memory");
            const ssize_t n = recv(fd, line + size, kPiece, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            const void* lf = std::memchr(line + size, '\n', std::size_t(n));
            size += std::size_t(n);
            if (lf) {
                size = std::size_t(static_cast<const char*>(lf) - line);
                break;
            }
        }
        shutdown(fd, SHUT_WR);
        close(fd);
        const auto t1 = Clock::now();
        SketchWalk walk(grid);
        rc = xmlSAXUserParseMemory(&h, &walk, line, int(size));
        const auto t2 = Clock::now();
        std::free(line);
        whole.push_back(std::chrono::duration<double>(t2 - t0).count());
        pass.push_back(std::chrono::duration<double>(t2 - t1).count());
    }
    std::printf("%.9f %.9f %d\n", Median(whole), Median(pass), rc);
    return 0;
}

// --- Loopback server ---------------------------------------------------------

// Sends `line` and a line feed to every client, then closes.
class Server {
public:
    // The port is left at 0, so the system picks a free one and `getsockname` reads it back for
    // `port()`. The constructor returns with the socket already listening, so a client can connect
    // at once. The thread starts last, when the line, the socket and the port are all set.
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
    // `stop_` is set before the shutdown. On Linux the shutdown makes a blocked `accept4` return
    // with an error, `Serve` then leaves its loop, and the join can finish.
    ~Server() {
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    int port() const { return port_; }

private:
    // Serves clients one after another on a single thread, which is enough because the drivers run
    // one child at a time. A failed accept other than an interrupted one ends the thread.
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
                // One send may take only part of a long line, hence the loop over `sent`.
                // `MSG_NOSIGNAL` turns a client that has already closed into an error return,
                // where SIGPIPE would end the whole benchmark.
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
    // One input line and how to measure it. `size` is the file's length in bytes, without the line
    // feed the server adds, and `reps` is how often a child repeats the work within one process.
    std::string name;
    std::string file;
    std::size_t size;
    int reps;
};

// Formats with a fixed number of decimals: 0.987 with precision 2 gives "0.99".
std::string Cell(double v, int precision = 1) {
    char b[32];
    std::snprintf(b, sizeof b, "%.*f", precision, v);
    return b;
}

// From 1 MiB up the size is rounded to whole MiB, so a line a few hundred bytes short of 16 MiB
// shows as "16 MiB". The line built for 1 MiB falls just below the threshold and is shown in
// bytes.
std::string SizeText(std::size_t bytes) {
    if (bytes >= std::size_t(1) << 20)
        return Cell(double(bytes) / kMiB, 0) + " MiB";
    return std::to_string(bytes) + " B";
}

// Writes the input files into `dataDir`.
std::vector<Case> MakeCases(const std::string& dataDir) {
    // The directory is created first because both the inputs and the files of `Run` go there.
    std::filesystem::create_directories(dataDir);
    g_scratch = dataDir;
    std::vector<Case> cases;
    auto add = [&](std::string name, const std::string& file, std::string bytes, int reps) {
        const std::string path = dataDir + "/" + file;
        WriteFile(path, bytes);
        cases.push_back({std::move(name), path, bytes.size(), reps});
    };
    // Repetitions fall as the lines grow, so the small line gets enough samples for a steady
    // median and the 64 MiB ones don't dominate the run. The three lines of many elements share a
    // name and are told apart by their size.
    add("typical referral", "typical.xml", TypicalLine(), 2000);
    add("many small elements", "many-1MiB.xml", ManyElementsLine(std::size_t(1) << 20), 20);
    add("many small elements", "many-16MiB.xml", ManyElementsLine(std::size_t(16) << 20), 5);
    add("many small elements", "many-64MiB.xml", ManyElementsLine(std::size_t(64) << 20), 3);
    add("one 64 MiB field", "field-64MiB.xml", SingleFieldLine(std::size_t(64) << 20), 3);
    return cases;
}

// Load and walk of this build (new) beside another build of the benchmark (old),
// on the same files in the same run: the two take turns, each round in the
// other order, so that neither profits from a warmer machine.
int DriveAgainst(const std::string& dataDir, const std::string& other, int rounds) {
    const std::vector<Case> cases = MakeCases(dataDir);
    const std::string self = Self();
    // Both builds on one processor, so neither gains by where it was placed.
    const int cpu = sched_getcpu();
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    // Spawned processes inherit the affinity, so pinning this process pins the children of both
    // builds. If it fails, the run goes on unpinned and the heading leaves the processor out.
    const bool pinned = cpu >= 0 && sched_setaffinity(0, sizeof one, &one) == 0;
    std::printf("Load and walk, this build (new) beside %s (old), %d rounds in turn%s\n",
                other.c_str(), rounds,
                pinned ? (", both on processor " + std::to_string(cpu)).c_str() : "");
    const char* row = "%-20s %8s | %8s %8s %7s %7s | %8s %8s %7s %7s | %8s %8s\n";
    std::printf(row, "", "", "load", "", "", "", "walk", "", "", "", "peak l+w", "");
    std::printf(row, "line", "size", "old MB/s", "new MB/s", "new/old", "best", "old ms", "new ms",
                "new/old", "best", "old MiB", "new MiB");
    std::printf("%s\n", std::string(122, '-').c_str());
    for (const Case& c : cases) {
        std::vector<double> load[2], walk[2], peak[2], loadRatio, walkRatio;
        for (int round = 0; round < rounds; ++round) {
            for (int turn = 0; turn < 2; ++turn) {
                // Round 0 runs old then new, round 1 new then old, and so on.
                const int which = (round + turn) % 2; // 0: old, 1: new
                // The other build has to accept `--child-load` with a file and a count, and print
                // the load and walk seconds first. Any further output is ignored.
                const ChildResult r =
                    Run({which ? self : other, "--child-load", c.file, std::to_string(c.reps)});
                double l = 0, w = 0;
                if (r.status != 0 || std::sscanf(r.out.c_str(), "%lf %lf", &l, &w) != 2)
                    throw std::runtime_error("load child failed for " + c.file + ": " + r.err);
                load[which].push_back(l);
                walk[which].push_back(w);
                peak[which].push_back(r.peakMiB);
            }
            // The machine's pace drifts (other jobs share it); within a round both
            // builds meet the same, so the ratio is taken round by round.
            loadRatio.push_back(load[0].back() / load[1].back());
            // Both turns of the round are done here, so `back()` is this round's figure for either
            // build.
            walkRatio.push_back(walk[0].back() / walk[1].back());
        }
        const double mb = double(c.size) / 1e6;
        const double lo = Median(load[0]), ln = Median(load[1]);
        const double wo = Median(walk[0]), wn = Median(walk[1]);
        // The smallest time is the best. The vectors are never empty, because `main` keeps
        // `rounds` at 1 or more.
        auto best = [](const std::vector<double>& v) {
            return *std::min_element(v.begin(), v.end());
        };
        std::printf(row, c.name.c_str(), SizeText(c.size).c_str(), Cell(mb / lo).c_str(),
                    Cell(mb / ln).c_str(), Cell(Median(loadRatio), 2).c_str(),
                    Cell(best(load[0]) / best(load[1]), 2).c_str(), Cell(wo * 1000, 3).c_str(),
                    Cell(wn * 1000, 3).c_str(), Cell(Median(walkRatio), 2).c_str(),
                    Cell(best(walk[0]) / best(walk[1]), 2).c_str(), Cell(Median(peak[0])).c_str(),
                    Cell(Median(peak[1])).c_str());
    }
    std::printf("\nMB/s: 10^6 bytes of the line per second; ms: one walk into an empty grid; "
                "each the median\nover the rounds of each round's median. new/old: the median "
                "over the rounds of the old\nbuild's time over the new one's in that round (above "
                "1: the new build is faster); best:\nthe old build's best round over the new "
                "one's, the figure other jobs on the machine disturb least.\npeak l+w: ru_maxrss "
                "of a process that reads the "
                "file, loads and walks it repeatedly.\n");
    return 0;
}

// The exchange beside the sequential sketch only, `rounds` rounds in turn: each
// round runs both (each in a fresh child, `reps` exchanges, the median), in the
// other order the round after, and the ratio is taken round by round, since
// the machine's pace drifts between rounds but rarely within one.
int DriveExchange(const std::string& dataDir, int rounds) {
    const std::vector<Case> cases = MakeCases(dataDir);
    const std::string self = Self();
    std::printf("The exchange beside the sequential sketch, %d rounds in turn\n", rounds);
    const char* row = "%-20s %8s | %9s %9s | %6s %6s %6s | %9s %9s\n";
    std::printf(row, "", "", "ours ms", "sketch ms", "x", "best", "worst", "tail ms", "sk. tail");
    std::printf("%s\n", std::string(96, '-').c_str());
    for (const Case& c : cases) {
        if (c.size < (std::size_t(1) << 20))
            continue;
        Server server(ReadFile(c.file));
        const std::string port = std::to_string(server.port());
        std::vector<double> ours, sketch, oursTail, sketchTail, ratio;
        for (int round = 0; round < rounds; ++round) {
            for (int turn = 0; turn < 2; ++turn) {
                const bool mine = (round + turn) % 2 == 0;
                const ChildResult r = Run({self, mine ? "--child-arriving" : "--child-sketch", port,
                                           std::to_string(c.reps)});
                double whole = 0, tail = 0;
                if (r.status != 0 || std::sscanf(r.out.c_str(), "%lf %lf", &whole, &tail) != 2)
                    throw std::runtime_error("exchange child failed for " + c.file + ": " + r.err);
                (mine ? ours : sketch).push_back(whole);
                (mine ? oursTail : sketchTail).push_back(tail);
            }
            ratio.push_back(ours.back() / sketch.back());
        }
        std::printf(row, c.name.c_str(), SizeText(c.size).c_str(),
                    Cell(Median(ours) * 1000).c_str(), Cell(Median(sketch) * 1000).c_str(),
                    Cell(Median(ratio), 2).c_str(),
                    Cell(*std::min_element(ratio.begin(), ratio.end()), 2).c_str(),
                    Cell(*std::max_element(ratio.begin(), ratio.end()), 2).c_str(),
                    Cell(Median(oursTail) * 1000).c_str(), Cell(Median(sketchTail) * 1000).c_str());
    }
    std::printf(
        "\nx: the median over the rounds of ours over the sketch's in that round (at most 1 "
        "is the aim);\nbest, worst: the lowest and highest round. tail: from the line's "
        "last byte to the filled grid.\n");
    return 0;
}

int Drive(const std::string& dataDir, const std::string& xmllint) {
    const std::vector<Case> cases = MakeCases(dataDir);

    const std::string self = Self();
    const double idlePeak = Run({self, "--child-idle"}).peakMiB;

    std::printf("%-20s %8s | %8s %8s %8s %8s %14s %14s %14s\n", "", "", "receipt", "load", "walk",
                "r+l+w", "peak r+l+w", "peak again", "peak l+w");
    std::printf("%-20s %8s | %8s %8s %8s %8s %14s %14s %14s\n", "line", "size", "MB/s", "MB/s",
                "ms", "MB/s", "MiB (x line)", "MiB (x line)", "MiB (x line)");
    std::printf("%s\n", std::string(115, '-').c_str());
    std::vector<std::string> notes, peerRows, sketchRows;
    for (const Case& c : cases) {
        const double mb = double(c.size) / 1e6;
        const double lineMiB = double(c.size) / kMiB;
        auto peak = [&](double mib) {
            return Cell(mib, 1) + " (" + Cell(mib / lineMiB, lineMiB < 1 ? 0 : 1) + ")";
        };
        // Our figure over its figure: above 1 we are faster (or, for memory, larger).
        auto ratio = [](double ours, double theirs) {
            return theirs > 0 && ours > 0 ? Cell(ours / theirs, 2) : std::string("-");
        };

        double recv = 0, loadInRecv = 0, peakRecv = 0, peakAgain = 0, floorBig = 0, floorKiB = 0;
        double sketchWhole = 0, sketchPass = 0, sketchPeak = 0;
        double arrivingWhole = 0, arrivingTail = 0, arrivingPeak = 0;
        {
            Server server(ReadFile(c.file));
            const std::string port = std::to_string(server.port());
            const ChildResult r = Run({self, "--child-receive", port, std::to_string(c.reps)});
            if (r.status != 0 || std::sscanf(r.out.c_str(), "%lf %lf", &recv, &loadInRecv) != 2)
                throw std::runtime_error("receipt child failed for " + c.file + ": " + r.err);
            peakAgain = r.peakMiB;
            const ChildResult once = Run({self, "--child-receive", port, "1"});
            if (once.status != 0)
                throw std::runtime_error("receipt child failed for " + c.file + ": " + once.err);
            peakRecv = once.peakMiB;
            const ChildResult big = Run({self, "--child-receive-floor", port,
                                         std::to_string(1 << 20), std::to_string(c.reps)});
            const ChildResult small =
                Run({self, "--child-receive-floor", port, "1024", std::to_string(c.reps)});
            const ChildResult ar = Run({self, "--child-arriving", port, std::to_string(c.reps)});
            if (ar.status != 0 ||
                std::sscanf(ar.out.c_str(), "%lf %lf", &arrivingWhole, &arrivingTail) != 2)
                throw std::runtime_error("arriving child failed for " + c.file + ": " + ar.err);
            const ChildResult arOnce = Run({self, "--child-arriving", port, "1"});
            if (arOnce.status != 0)
                throw std::runtime_error("arriving child failed for " + c.file + ": " + arOnce.err);
            arrivingPeak = arOnce.peakMiB;
            const ChildResult sk = Run({self, "--child-sketch", port, std::to_string(c.reps)});
            int sketchRc = 0;
            if (sk.status != 0 ||
                std::sscanf(sk.out.c_str(), "%lf %lf %d", &sketchWhole, &sketchPass, &sketchRc) !=
                    3 ||
                sketchRc != 0)
                throw std::runtime_error("sketch child failed for " + c.file + ": " + sk.err);
            sketchPeak = sk.peakMiB;
            if (big.status != 0 || std::sscanf(big.out.c_str(), "%lf", &floorBig) != 1 ||
                small.status != 0 || std::sscanf(small.out.c_str(), "%lf", &floorKiB) != 1)
                throw std::runtime_error("receipt floor failed for " + c.file + ": " + big.err +
                                         small.err);
        }
        double load = 0, walk = 0;
        const ChildResult l = Run({self, "--child-load", c.file, std::to_string(c.reps)});
        if (l.status != 0 || std::sscanf(l.out.c_str(), "%lf %lf", &load, &walk) != 2)
            throw std::runtime_error("load child failed for " + c.file + ": " + l.err);

        double sax = 0;
        const ChildResult x = Run({self, "--child-sax", c.file, std::to_string(c.reps)});
        if (x.status != 0 || std::sscanf(x.out.c_str(), "%lf", &sax) != 1)
            throw std::runtime_error("SAX2 child failed for " + c.file + ": " + x.err);
        double pugi = 0;
        int pugiRc = 0;
        const ChildResult pg = Run({self, "--child-pugixml", c.file, std::to_string(c.reps)});
        if (pg.status == 0 &&
            (std::sscanf(pg.out.c_str(), "%lf %d", &pugi, &pugiRc) != 2 || pugiRc != 0))
            throw std::runtime_error("pugixml child failed for " + c.file + ": " + pg.err);

        std::vector<double> runTimes, parseTimes;
        double lintPeak = 0;
        std::string lintError;
        const int lintReps = c.size < (std::size_t(1) << 20) ? 20 : 3;
        for (int i = 0; i < lintReps; ++i) {
            const ChildResult lint = Run({xmllint, "--noout", "--timing", c.file});
            if ((!WIFEXITED(lint.status) || WEXITSTATUS(lint.status) != 0) && lintError.empty())
                lintError = lint.err.substr(0, lint.err.find('\n'));
            runTimes.push_back(lint.wallSeconds);
            if (const auto at = lint.err.find("Parsing took "); at != std::string::npos)
                parseTimes.push_back(std::atof(lint.err.c_str() + at + 13) / 1000.0);
            lintPeak = std::max(lintPeak, lint.peakMiB);
        }
        if (!lintError.empty())
            notes.push_back(c.file + ": xmllint failed: " + lintError);

        std::printf("%-20s %8s | %8s %8s %8s %8s %14s %14s %14s\n", c.name.c_str(),
                    SizeText(c.size).c_str(), Cell(mb / recv).c_str(), Cell(mb / load).c_str(),
                    Cell(walk * 1000, 3).c_str(), Cell(mb / (recv + loadInRecv)).c_str(),
                    peak(peakRecv).c_str(), peak(peakAgain).c_str(), peak(l.peakMiB).c_str());

        const double ourLw = mb / (load + walk), ourRecv = mb / recv;
        const double parse = Median(parseTimes), lintRun = mb / Median(runTimes);
        char row[512];
        std::snprintf(row, sizeof row,
                      "%-20s %8s | %7s %5s | %7s %5s %12s %5s | %7s %7s %5s %12s %5s | %7s %5s | "
                      "%7s %5s%s",
                      c.name.c_str(), SizeText(c.size).c_str(), Cell(mb / sax).c_str(),
                      ratio(ourLw, mb / sax).c_str(),
                      pg.status == 0 ? Cell(mb / pugi).c_str() : "-",
                      pg.status == 0 ? ratio(ourLw, mb / pugi).c_str() : "-",
                      pg.status == 0 ? peak(pg.peakMiB).c_str() : "-",
                      pg.status == 0 ? ratio(l.peakMiB, pg.peakMiB).c_str() : "-",
                      parse > 0 ? Cell(mb / parse).c_str() : "-", Cell(lintRun).c_str(),
                      parse > 0 ? ratio(ourLw, mb / parse).c_str() : "-", peak(lintPeak).c_str(),
                      ratio(l.peakMiB, lintPeak).c_str(), Cell(mb / floorBig).c_str(),
                      ratio(ourRecv, mb / floorBig).c_str(), Cell(mb / floorKiB).c_str(),
                      ratio(ourRecv, mb / floorKiB).c_str(), lintError.empty() ? "" : " *");
        peerRows.push_back(row);
        // Ours over the sketch's: at most 1 is the aim for time.
        std::snprintf(row, sizeof row, "%-20s %8s | %9s %9s %6s | %9s %9s | %14s %14s %6s",
                      c.name.c_str(), SizeText(c.size).c_str(), Cell(arrivingWhole * 1000).c_str(),
                      Cell(sketchWhole * 1000).c_str(), ratio(arrivingWhole, sketchWhole).c_str(),
                      Cell(arrivingTail * 1000).c_str(), Cell(sketchPass * 1000).c_str(),
                      peak(arrivingPeak).c_str(), peak(sketchPeak).c_str(),
                      ratio(arrivingPeak, sketchPeak).c_str());
        sketchRows.push_back(row);
    }
    std::printf(
        "\nMB/s: 10^6 bytes of the line per second (median of repeated runs). receipt: connect,\n"
        "read the line and close, from a loopback server, through TIdTCPClient; load: "
        "LoadFromXML;\nwalk: the referral into a 9 x 5 grid; r+l+w: all three. peak: ru_maxrss "
        "of a fresh\nprocess (GNU time); peak r+l+w: a process that receives, loads and walks "
        "once; "
        "peak again:\none that does so repeatedly, so each receipt runs beside the document "
        "before it (as a\nlater Connect does); peak l+w: one that reads the file, loads and "
        "walks it. Each walk\nfills an empty grid (a later Connect also holds the cells it "
        "overwrites). A process\nthat does nothing peaks at %.1f MiB.\n",
        idlePeak);

    std::printf("\nFloors and peers, same files, same run\n");
    std::printf("%-20s %8s | %-13s | %-32s | %-40s | %-13s | %-13s\n", "", "", "libxml2 SAX2",
                "pugixml load", "xmllint --noout", "recv 1 MiB", "recv 1 KiB");
    std::printf("%-20s %8s | %7s %5s | %7s %5s %12s %5s | %7s %7s %5s %12s %5s | %7s %5s | %7s "
                "%5s\n",
                "line", "size", "MB/s", "l+w", "MB/s", "l+w", "MiB (x line)", "mem", "parse", "run",
                "l+w", "MiB (x line)", "mem", "MB/s", "rcpt", "MB/s", "rcpt");
    std::printf("%s\n", std::string(151, '-').c_str());
    for (const std::string& r : peerRows)
        std::printf("%s\n", r.c_str());
    std::printf(
        "\nEach peer's own figure, then ours over its: l+w: our load and walk MB/s over its MB/s "
        "(above 1:\nwe are faster); mem: our peak l+w over its peak (below 1: we need less); "
        "rcpt: our receipt\nMB/s over its MB/s. libxml2 SAX2: xmlSAXUserParseMemory with empty "
        "callbacks, the floor of\nany loader on libxml2. pugixml: xml_document::load_buffer, "
        "default options (bench only).\nxmllint: `xmllint --noout --timing FILE`; parse: the time "
        "it reports for parsing; run: its\nwhole run (start, read, parse, free). recv: connect, "
        "receive the line in 1 MiB or 1 KiB\nreceives into a buffer that grows without being "
        "cleared, close: the floor of a receipt.\n");
    for (const std::string& n : notes)
        std::printf("* %s\n", n.c_str());

    std::printf("\nBeside a sequential sketch of the same work, same files, same run\n");
    std::printf("%-20s %8s | %-26s | %-19s | %-37s\n", "", "", "receipt + load + walk",
                "last byte to grid", "peak");
    std::printf("%-20s %8s | %9s %9s %6s | %9s %9s | %14s %14s %6s\n", "line", "size", "ours ms",
                "sketch ms", "x", "ours ms", "sketch ms", "ours MiB (x)", "sketch MiB (x)", "x");
    std::printf("%s\n", std::string(115, '-').c_str());
    for (const std::string& r : sketchRows)
        std::printf("%s\n", r.c_str());
    std::printf(
        "\nsketch: connect, receive the whole line in 1 MiB receives, close, then one libxml2 "
        "SAX2 pass\n(xmlSAXUserParseMemory) that applies the walk's rules straight into a "
        "9 x 5 grid, no node model.\nours: the exchange as Connect runs it (ReceiveAndLoad: the "
        "load reads the line while it\narrives, on a thread of its own; then the walk). x: ours "
        "over the sketch's (time: at most 1\nis the aim; peak: ru_maxrss of a process that does "
        "it once, x line in brackets).\nlast byte to grid: from the end of the receipt to the "
        "filled grid, each the median.\n");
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
        if (args.size() == 3 && args[0] == "--child-arriving")
            return ChildArriving(std::stoi(args[1]), std::stoi(args[2]));
        if (args.size() == 3 && args[0] == "--child-load")
            return ChildLoad(args[1], std::stoi(args[2]));
        if (args.size() == 3 && args[0] == "--child-sax")
            return ChildSax(args[1], std::stoi(args[2]));
        if (args.size() == 3 && args[0] == "--child-pugixml")
            return ChildPugi(args[1], std::stoi(args[2]));
        if (args.size() == 3 && args[0] == "--child-sketch")
            return ChildSketch(std::stoi(args[1]), std::stoi(args[2]));
        if (args.size() == 4 && args[0] == "--child-receive-floor")
            return ChildReceiveFloor(std::stoi(args[1]), std::size_t(std::stoul(args[2])),
                                     std::stoi(args[3]));
        std::string data, xmllint = "/usr/bin/xmllint", against;
        int rounds = 5, exchange = 0;
        for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
            if (args[i] == "--data")
                data = args[i + 1];
            else if (args[i] == "--xmllint")
                xmllint = args[i + 1];
            else if (args[i] == "--against")
                against = args[i + 1];
            else if (args[i] == "--exchange")
                exchange = std::max(1, std::stoi(args[i + 1]));
            else if (args[i] == "--rounds")
                rounds = std::max(1, std::stoi(args[i + 1]));
        }
        if (data.empty()) {
            std::fprintf(stderr, "usage: referral_bench --data DIR [--xmllint PATH]\n"
                                 "       referral_bench --data DIR --against OTHER_BENCH "
                                 "[--rounds N]\n");
            return 2;
        }
        if (exchange > 0)
            return DriveExchange(data, exchange);
        if (!against.empty())
            return DriveAgainst(data, against, rounds);
        return Drive(data, xmllint);
    } catch (const Exception& e) {
        std::fprintf(stderr, "referral_bench: %s\n", e.Message().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "referral_bench: %s\n", e.what());
    }
    return 1;
}
