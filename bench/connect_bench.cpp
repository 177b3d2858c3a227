// SPDX-License-Identifier: Apache-2.0
// Connect to grid filled: TForm1::Button1Click end to end (connect to port 21 on
// loopback, read the sample referral, load, walk into the grid, record the
// address) against a local line server. Port 21 needs root or
// cap_net_bind_service; without it the benchmark is skipped with the reason.
// Offscreen unless QT_QPA_PLATFORM says otherwise. Prints figures only.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "link/exception.h"
#include "shell/Client_unit.h"
#include "shell/application.h"
#include "shell/scale_factor.h"
#include "tests/support/line_server.h"

namespace {

std::string SampleLine() {
    std::ifstream in(REFERRAL_SOURCE_DIR "/samples/referral.xml", std::ios::binary);
    std::string line{std::istreambuf_iterator<char>(in), {}};
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    return line + "\n";
}

void BM_ConnectToGridFilled(benchmark::State& state) {
    const std::string line = SampleLine();
    // Every connection gets the same reply; the last script repeats.
    LineServer server(21, LineServer::Reply(line));
    if (!server.ok()) {
        state.SkipWithError(("port 21: " + server.error()).c_str());
        return;
    }
    // Arg 0: the history on tmpfs, so the figure is the exchange, the load, the
    // walk and the paint; arg 1: on the build's disk, adding the history's
    // flush-to-disk (fsync of the file and its folder) that every Connect ends with.
    const bool onDisk = state.range(0) != 0;
    if (!onDisk && !QDir(QStringLiteral("/dev/shm")).exists()) {
        state.SkipWithError("no tmpfs at /dev/shm");
        return;
    }
    QTemporaryDir history(onDisk ? QDir::tempPath() + QStringLiteral("/connect_bench-XXXXXX")
                                 : QStringLiteral("/dev/shm/connect_bench-XXXXXX"));
    ::setenv("XDG_STATE_HOME", history.path().toLocal8Bit().constData(), 1);
    std::unique_ptr<TForm1> form(new TForm1);
    form->show();
    form->ComboBox1->SetText("127.0.0.1");
    for (auto _ : state) {
        try {
            form->Button1Click(form->Button1);
        } catch (const Exception& error) {
            state.SkipWithError(("Connect failed: " + error.Message()).c_str());
            break;
        }
        // Painting the written cells is part of "filled".
        QApplication::processEvents();
    }
    if (form->StringGrid1->Cell(0, 0) != "REF_I12") {
        state.SkipWithError("the grid was not filled");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(line.size()));
    state.counters["line_bytes"] = static_cast<double>(line.size());
}
BENCHMARK(BM_ConnectToGridFilled)
    ->ArgName("history_on_disk")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    PrepareProcessEnvironment();
    TApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
