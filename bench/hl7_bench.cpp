// SPDX-License-Identifier: Apache-2.0
// HL7 decoding, tooltip text and the definitions' lookups: the sample
// referral's cells, a 1 MiB OBX-5 and a 64 MiB field of escape sequences.
// Prints figures; asserts nothing.
//   hl7_bench SAMPLE.xml
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/median.h"
#include "display/cell_explanations.h"
#include "display/hl7_cell_text.h"
#include "display/hl7_definitions.h"
#include "display/hl7_field_parts.h"
#include "display/hl7_value.h"
#include "display/referral_walk.h"
#include "link/xml_document.h"

namespace {

// The window's tooltip bounds.
constexpr THl7TextBounds kTooltip{40, 3000};

void Row(const char* what, double ms, const std::string& note) {
    std::printf("  %-62s %10.3f ms  %s\n", what, ms, note.c_str());
}

// One grid cell and what the tooltip code needs to know of it. The value is an owned copy; segment
// is empty for the message and segment name cells and names the enclosing segment for a field.
struct Cell {
    int col, row;
    std::string name, value, segment;
};

// The sample's cells with their element names, as the walk writes them.
std::vector<Cell> SampleCells(const IXMLNode& message) {
    std::vector<Cell> cells{{0, 0, message.NodeName(), message.NodeName(), ""}};
    const IXMLNodeList& segments = message.ChildNodes();
    for (int s = 0; s < segments.Count(); ++s) {
        const IXMLNode& segment = segments.Item(s);
        // Row 0 holds the message name, so segment s goes to row s + 1 with its name in column 0,
        // and field f to column f + 1: the first field of the second segment (s = 1, f = 0) lands
        // at column 1, row 2.
        cells.push_back({0, s + 1, segment.NodeName(), segment.NodeName(), ""});
        const IXMLNodeList& fields = segment.ChildNodes();
        for (int f = 0; f < fields.Count(); ++f) {
            cells.push_back({f + 1, s + 1, fields.NameAt(f),
                             std::string(VarToView(fields.ValueAt(f))), segment.NodeName()});
        }
    }
    return cells;
}

// Clinical text with line breaks and the odd escape, `size` bytes.
std::string Observation(std::size_t size) {
    const std::string unit =
        "Exertional chest pain for 3 weeks\\.br\\ECG normal at rest\\F\\ BP 120\\S\\80\\.br\\";
    std::string s;
    s.reserve(size + unit.size());
    while (s.size() < size)
        s += unit;
    // The loop stops at or past the size, so the last unit is cut to make it exact. At 1 MiB,
    // 13797 units of 76 bytes leave 4 bytes over and the text ends in "Exer", outside any escape.
    s.resize(size);
    return s;
}

long PeakMiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // Linux gives ru_maxrss in KiB. It is the high-water mark of the whole process, so it does not
    // fall when a buffer is freed.
    return u.ru_maxrss / 1024;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: hl7_bench SAMPLE.xml\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    TXMLDocument doc;
    doc.LoadFromXML(bytes.str());
    // Takes the last top-level node as the root and its first child as the message, so the file
    // needs a root with a child. The reference points into doc, which has to stay loaded for the
    // rest of the run.
    const IXMLNode& message =
        doc.ChildNodes().Item(doc.ChildNodes().Count() - 1).ChildNodes().Item(0);
    // The delimiters read here also decode the made-up values below, which are written with ^, &
    // and backslash; the sample's MSH has to declare those for them to split and unescape as
    // intended.
    const THl7MessageContext context = ReadHl7MessageContext(message);
    const std::vector<Cell> cells = SampleCells(message);

    std::printf("HL7 decoding and tooltip text (version %s)\n",
                std::string(context.version.Name()).c_str());
    // Every timed body adds to this sum and the last printf reads it, which keeps the compiler
    // from dropping calls whose results are otherwise unused.
    std::size_t sink = 0;
    const double sampleMs = MedianMs(200, [&] {
        for (const Cell& c : cells)
            sink += Hl7CellText(c.name, c.value, context, CellExplanation(c.col, c.row), c.segment,
                                kTooltip)
                        .lines.size();
    });
    Row(("tooltip text of the sample's " + std::to_string(cells.size()) + " cells, all").c_str(),
        sampleMs, "median of 200");
    const double contextMs =
        MedianMs(200, [&] { sink += ReadHl7MessageContext(message).version.Index(); });
    Row("delimiters and version from the sample's MSH", contextMs, "median of 200");

    // What a check reads of the definitions: each field's facts, and the
    // message grammar node by node.
    const auto fieldFacts = [&] {
        for (const Cell& c : cells) {
            // Message and segment names have no dot and are skipped. "PID.5" splits into segment
            // "PID" and field number 5.
            const auto dot = c.name.find('.');
            if (dot == std::string::npos)
                continue;
            const auto field = FindHl7Field(context.version, c.name.substr(0, dot),
                                            std::atoi(c.name.c_str() + dot + 1));
            sink += field ? static_cast<std::size_t>(field->maxLength + field->maxRepetitions) : 0;
        }
    };
    // One pass is too short to time well, so each run makes 1000; the milliseconds printed are
    // therefore also microseconds per pass.
    const double factsMs = MedianMs(20, [&] {
        for (int i = 0; i < 1000; ++i)
            fieldFacts();
    });
    Row("facts of the sample's fields (FindHl7Field), 1000 times", factsMs, "median of 20");
    int grammarNodes = 0;
    const auto walkGrammar = [&] {
        // Reset on each walk, so the count printed after thousands of walks is that of a single
        // one.
        grammarNodes = 0;
        const auto grammar = FindHl7Grammar(context.version, message.NodeName());
        // Lists still to visit, kept as a stack in place of recursion. Without a grammar for this
        // version and message it stays empty and the count is 0.
        std::vector<THl7Grammar> pending;
        if (grammar)
            pending.push_back(*grammar);
        while (!pending.empty()) {
            // Copied before the pop, which destroys the stack's own element; the pushes below may
            // also move the storage.
            const THl7Grammar list = pending.back();
            pending.pop_back();
            for (const THl7GrammarNode node : list) {
                ++grammarNodes;
                sink += node.Name().size() + static_cast<std::size_t>(node.Min() + node.Max());
                if (!node.Children().Empty())
                    pending.push_back(node.Children());
            }
        }
    };
    const double grammarMs = MedianMs(20, [&] {
        for (int i = 0; i < 1000; ++i)
            walkGrammar();
    });
    Row((message.NodeName() + " grammar, all " + std::to_string(grammarNodes) +
         " nodes, 1000 times")
            .c_str(),
        grammarMs, "median of 20");

    const std::string obx = Observation(1 << 20);
    const double obxDecodeMs =
        MedianMs(20, [&] { sink += DecodeHl7Pieces(obx, context.delimiters).size(); });
    // Bytes per millisecond over 1000 is decimal MB/s: 1048576 bytes in 2 ms print as 524.
    Row("decode a 1 MiB OBX-5 (pieces, unescaped)", obxDecodeMs,
        "median of 20; " + std::to_string(int((1 << 20) / obxDecodeMs / 1000)) + " MB/s");
    const double obxTipMs = MedianMs(20, [&] {
        sink +=
            Hl7CellText("OBX.5", obx, context, CellExplanation(1, 3), "OBX", kTooltip).lines.size();
    });
    Row("tooltip text of the 1 MiB OBX-5 cell (40 lines, 3000 chars)", obxTipMs,
        "median of 20; goal < 50 ms");

    // A field of 10,000 long subcomponents: each part's raw text is a view
    // into the value, so its parts cost its length once, not once per part.
    for (const std::size_t mb : {10u, 60u}) {
        std::string subs = "a^";
        // For 10 this is 10485760 / 10000 = 1048 bytes in each subcomponent, the remainder
        // dropped.
        const std::size_t each = (mb << 20) / 10000;
        for (int i = 0; i < 10000; ++i)
            subs.append(each, 'x').append("&");
        const THl7FieldId pid11{"PID", 11};
        const double partsMs =
            MedianMs(3, [&] { sink += Hl7FieldParts(pid11, subs, context).parts.size(); });
        Row(("parts of a " + std::to_string(mb) + " MB PID-11 of 10,000 subcomponents").c_str(),
            partsMs, "median of 3");
    }

    std::string field;
    {
        // 38 bytes, of which only the x lies outside an escape sequence.
        const std::string unit = "\\F\\\\S\\\\T\\\\R\\\\E\\\\.br\\\\XC3A9\\\\H\\x\\N\\\\Z1\\";
        field.reserve((64u << 20) + unit.size());
        while (field.size() < (64u << 20))
            field += unit;
        // 64 MiB is 1766022 whole units and 28 bytes, so the cut leaves the opening backslash of
        // an escape that is never closed as the last byte.
        field.resize(64u << 20);
    }
    // Declared outside the timed body so that the unescaped copy is still held while the pieces
    // are made, and the peak printed at the end counts both.
    std::string out;
    const double fieldMs = MedianMs(5, [&] {
        out.clear();
        out = Hl7Unescape(field, context.delimiters);
        sink += out.size();
    });
    Row("unescape a 64 MiB field of escape sequences", fieldMs,
        "median of 5; " + std::to_string(int((64u << 20) / fieldMs / 1000)) + " MB/s");
    const double fieldPiecesMs =
        MedianMs(5, [&] { sink += DecodeHl7Pieces(field, context.delimiters).size(); });
    Row("decode the 64 MiB field (pieces)", fieldPiecesMs, "median of 5");
    const double fieldTipMs = MedianMs(
        5, [&] { sink += Hl7CellText("OBX.5", field, context, "", "OBX", kTooltip).lines.size(); });
    Row("tooltip text of the 64 MiB field", fieldTipMs, "median of 5");
    std::printf("  peak %ld MiB (the 64 MiB field, its unescaped copy and its pieces)%s\n",
                PeakMiB(), sink ? "" : " ");
    return 0;
}
