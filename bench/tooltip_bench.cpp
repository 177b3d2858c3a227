// SPDX-License-Identifier: Apache-2.0
// Resting the mouse on a cell until its tooltip shows: the grid of a walked
// referral whose OBX-5 is 1 MiB long, the cell described as the window
// describes it. Prints figures; asserts nothing.
//   tooltip_bench        (QT_QPA_PLATFORM picks the platform; offscreen when unset)
#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "display/grid_shape.h"
#include "display/referral_reading.h"
#include "display/referral_walk.h"
#include "link/xml_document.h"
#include "shell/grid_metrics.h"
#include "shell/string_grid.h"

namespace {

// Splits the output of the walk in two: the grid gets the text of a cell and the reading gets its
// node, under the same column and row, so a description can later draw on both. It holds
// references, so the grid and the reading must outlive it.
class Writer : public ICellWriter {
public:
    Writer(TStringGrid& grid, TReferralReading& cells) : grid_(grid), cells_(cells) {}
    void SetCell(int col, int row, TextValue text) override {
        grid_.SetCell(col, row, std::move(text));
    }
    void SetCellNode(int col, int row, const IXMLNode& node) override {
        cells_.NoteCell(col, row, node);
    }

private:
    TStringGrid& grid_;
    TReferralReading& cells_;
};

// Needs at least one run, since the last line indexes into the samples.
double MedianMs(TStringGrid& grid, int col, int row, int runs) {
    std::vector<double> ms;
    const QPoint at = grid.CellRect(col, row).center();
    for (int i = 0; i < runs; ++i) {
        // The request to hide the earlier tip and any pending events are dealt with before the
        // clock starts, which keeps their cost out of the figure.
        QToolTip::hideText();
        QApplication::processEvents();
        QHelpEvent rest(QEvent::ToolTip, at, grid.mapToGlobal(at));
        const auto t0 = std::chrono::steady_clock::now();
        // sendEvent returns after the handler has run, so visibility can be asked at once. The
        // event is sent directly, so the time a resting mouse waits before a tip is not counted.
        QApplication::sendEvent(&grid, &rest);
        const bool shown = QToolTip::isVisible();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
        if (!shown) {
            std::fprintf(stderr, "tooltip_bench: no tooltip over (%d, %d)\n", col, row);
            std::exit(1);
        }
    }
    std::sort(ms.begin(), ms.end());
    // With an even count this is the upper of the two middle values: for 20 runs, index 10, the
    // eleventh smallest.
    return ms[ms.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt picks its platform while this object is built, so the variable has to be set before it.
    QApplication app(argc, argv);
    TStringGrid grid;
    grid.SetColWidths(std::vector<int>(kGridColWidths.begin(), kGridColWidths.end()));
    grid.SetRowHeights(std::vector<int>(kGridRowHeights.begin(), kGridRowHeights.end()));
    grid.resize(873, 137);
    grid.show();
    TReferralReading cells;
    grid.OnCellDescription = [&](int col, int row, THl7TextBounds bounds) {
        return JoinHl7Lines(cells.CellText(col, row, grid.CellView(col, row), bounds).lines);
    };

    const std::string unit = "Exertional chest pain for 3 weeks, ECG normal at rest; ";
    std::string obx;
    while (obx.size() < (1u << 20))
        obx += unit;
    // The 55-byte unit overshoots: 19,066 copies make 1,048,630 bytes, cut here to 1,048,576. The
    // unit has no markup characters, so the cut cannot break the XML.
    obx.resize(1u << 20);
    const std::string line =
        "<HL7XML><REF_I12><MSH><MSH.1>|</MSH.1><MSH.2>^~\\&amp;</MSH.2></MSH>"
        "<PID><PID.5>Quellmann^Ilse^Marta</PID.5></PID><OBX><OBX.5>" +
        obx + "</OBX.5></OBX><AL1><AL1.1>1</AL1.1><AL1.2>DA</AL1.2></AL1></REF_I12></HL7XML>";
    TXMLDocument doc;
    doc.LoadFromXML(line);
    cells.SetDocument(doc);
    IXMLNodePtr hl7, message, segment, field;
    Writer writer(grid, cells);
    WalkReferral(doc, {hl7, message, segment, field}, writer);

    std::printf("  %-62s %10.3f ms  median of 20; goal < 50 ms\n",
                "tooltip shown over the 1 MiB OBX-5 cell (grid, offscreen)",
                MedianMs(grid, 1, 3, 20));
    // The short cell goes through the same steps, giving a baseline for the long one.
    std::printf("  %-62s %10.3f ms  median of 20\n", "tooltip shown over PID-5 (grid, offscreen)",
                MedianMs(grid, 1, 2, 20));
    return 0;
}
