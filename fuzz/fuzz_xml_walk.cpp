// SPDX-License-Identifier: Apache-2.0
// A received line loaded as an XML document and walked into a recording grid,
// as Connect does. Beyond crashes and sanitizer reports it checks that a failed
// load leaves no document, that loading is repeatable, that the node model
// answers consistently for every node the walk can reach, and that the
// document's reading agrees with the walk.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "display/referral_reading.h"
#include "display/referral_walk.h"
#include "link/exception.h"
#include "link/xml_document.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_xml_walk: %s\n", what);
    std::abort();
}

struct RecordingGrid : ICellWriter {
    std::vector<std::tuple<int, int, std::string>> writes;
    TReferralReading* reading = nullptr;
    void SetCell(int col, int row, TextValue text) override {
        writes.emplace_back(col, row, text.View());
    }
    void SetCellNode(int col, int row, const IXMLNode& node) override {
        reading->NoteCell(col, row, node);
    }
};

// The document's reading agrees with the walk: a field's cell holds its
// element, and every written cell can be described.
void CheckReading(const TReferralReading& reading, const RecordingGrid& grid) {
    for (const TReferralField& f : reading.Fields()) {
        if (f.col >= 0 && reading.CellNode(f.col, f.row) != f.element)
            Fail("a field's cell holds another node");
        if (f.message < 0 || f.message >= static_cast<int>(reading.Messages().size()))
            Fail("a field of no message");
        (void)reading.ContextOf(*f.element);
        (void)reading.ValueTypeOf(*f.element);
    }
    for (const auto& [col, row, value] : grid.writes) {
        if (!reading.CellNode(col, row))
            Fail("a written cell without its node");
        (void)reading.CellText(col, row, value, THl7TextBounds{8, 400});
    }
}

// What one load and walk gave, for comparing two runs of the same bytes.
struct Result {
    bool loaded = false;
    bool empty = true;
    std::string error; // message of the load's or the walk's error
    std::vector<std::tuple<int, int, std::string>> writes;
    bool operator==(const Result&) const = default;
};

// Visits every node below `list` (bounded by the parser's own depth limit) and
// asks each for its name, kind and value, as the walk may, and for its place
// and attributes, as a view of the tree does. `parent` owns `list`.
void Visit(const IXMLNodeList& list, const IXMLNode* parent, int depth) {
    if (depth > 300)
        Fail("node tree deeper than the parser allows");
    const int count = list.Count();
    if (count < 0)
        Fail("negative child count");
    for (int i = 0; i < count; ++i) {
        IXMLNodePtr node = list.Get(i);
        if (!node)
            Fail("null node inside the list's count");
        (void)node->NodeName().size();
        (void)node->NodeType();
        if (&node->ChildNodes() != &node->ChildNodes())
            Fail("a node gave two different child lists");
        try {
            (void)node->NodeValue();
        } catch (const EXMLDocError&) {
        }
        if (node->IndexInParent() != i || node->ParentNode() != parent)
            Fail("a node names another place than the list it was read from");
        const int attributes = node->AttributeCount();
        if (attributes < 0 || (attributes > 0 && node->NodeType() != TNodeType::Element))
            Fail("a node that is no element has attributes");
        for (int a = 0; a < attributes; ++a)
            if (node->AttributeName(a).empty())
                Fail("an attribute without a name");
        Visit(node->ChildNodes(), node.get(), depth + 1);
    }
    for (int bad : {-1, count}) {
        try {
            (void)list.Get(bad);
            Fail("an index outside the list did not throw");
        } catch (const EXMLDocError&) {
        }
    }
}

Result LoadAndWalk(std::string_view bytes, IXMLNodePtr& keep) {
    Result r;
    TXMLDocument doc;
    try {
        doc.LoadFromXML(bytes);
    } catch (const EDOMParseError& e) {
        if (doc.Active() || !doc.IsEmptyDoc() || doc.ChildNodes().Count() != 0)
            Fail("a failed load left a document");
        r.error = e.Message();
        if (r.error.empty())
            Fail("parse error without a message");
        return r;
    }
    r.loaded = true;
    r.empty = doc.IsEmptyDoc();
    if (!doc.Active())
        Fail("a successful load left no document");
    if (r.empty)
        return r;
    Visit(doc.ChildNodes(), nullptr, 0);

    IXMLNodePtr hl7, message, segment, field;
    RecordingGrid grid;
    TReferralReading reading;
    reading.SetDocument(doc);
    grid.reading = &reading;
    try {
        WalkReferral(doc, {hl7, message, segment, field}, grid);
    } catch (const EXMLDocError& e) {
        r.error = e.Message();
    } catch (const EVariantTypeCastError& e) {
        r.error = e.Message();
    }
    CheckReading(reading, grid);
    r.writes = std::move(grid.writes);
    keep = field ? field : segment ? segment : message ? message : hl7;
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    IXMLNodePtr kept;
    const Result first = LoadAndWalk(bytes, kept);
    // A node held by the window outlives its document.
    if (kept) {
        (void)kept->NodeName().size();
        Visit(kept->ChildNodes(), kept.get(), 0);
    }
    IXMLNodePtr unused;
    if (!(LoadAndWalk(bytes, unused) == first))
        Fail("the same bytes loaded and walked twice gave different results");
    // The text reaching the parser ends at the first NUL.
    const std::size_t nul = bytes.find('\0');
    if (nul != std::string_view::npos && !(LoadAndWalk(bytes.substr(0, nul), unused) == first))
        Fail("bytes after a NUL changed the result");
    return 0;
}
