// SPDX-License-Identifier: Apache-2.0
#include "display/referral_walk.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "display/cell_explanations.h"
#include "link/exception.h"
#include "tests/support/sample.h"

namespace {

// One call to SetCell as the tests compare it. Column comes before row here, while the grids below
// index their cells as [row][col]. The defaulted equality compares column, row and text, so two
// lists of writes match only when position, text and order all agree.
struct Write {
    int col;
    int row;
    std::string text;
    bool operator==(const Write&) const = default;
};

// GoogleTest prints a value through this operator when a comparison fails, so a mismatch between
// two lists of writes reads as (1,1,"a") and not as raw bytes. It has to stay in the same
// namespace as Write to be found.
std::ostream& operator<<(std::ostream& os, const Write& w) {
    return os << "(" << w.col << "," << w.row << ",\"" << w.text << "\")";
}

// Records every call that reaches the writer, in order.
class RecordingWriter : public ICellWriter {
public:
    // Copies the characters into a string of its own, so the recorded text does not depend on the
    // document or on the TextValue after the call. No bounds check is made: a write outside the
    // grid is recorded and then shows up as a difference from the expected list.
    void SetCell(int col, int row, TextValue text) override {
        writes.push_back({col, row, std::string(text.View())});
    }
    std::vector<Write> writes;
};

// Behaves like the window's grid: 9 x 5 cells that keep their text.
class GridState : public ICellWriter {
public:
    // Keeps only the latest text of a cell, so unlike RecordingWriter it shows what remains after
    // several walks, not the order in which it came.
    void SetCell(int col, int row, TextValue text) override {
        // A failing ASSERT returns from SetCell before the array is indexed. It leaves only this
        // function, so the walk itself goes on while the test is marked as failed. The macro also
        // requires the function to return void.
        ASSERT_TRUE(col >= 0 && col < kGridColumns && row >= 0 && row < kGridRows)
            << "write outside the grid reached the writer: " << col << "," << row;
        cells[row][col] = text.View();
    }
    std::array<std::array<std::string, kGridColumns>, kGridRows> cells;
};

// Owns the four node pointers that the walk fills in. The tests read these members after
// WalkReferral has returned or thrown, so nodes() has to hand out access to the members
// themselves, and a Refs object must outlive the walk it is passed to. A new one starts with four
// null pointers.
struct Refs {
    IXMLNodePtr hl7, message, segment, field;
    ReferralNodes nodes() { return {hl7, message, segment, field}; }
};

// The index counts from 0 over child nodes of each kind, comments and text included. The walk puts
// the same child in the row or column one higher: a segment at index 1 belongs in row 2.
IXMLNodePtr Child(const IXMLNodePtr& node, int index) {
    return node->ChildNodes().Get(index);
}

// Looks the root up by name because a comment or declaration may stand before it at the top level,
// so index 0 need not be the root element.
IXMLNodePtr Root(const TXMLDocument& doc, const std::string& name) {
    const IXMLNodeList& top = doc.ChildNodes();
    for (int i = 0; i < top.Count(); ++i) {
        if (top.Get(i)->NodeName() == name)
            return top.Get(i);
    }
    // ADD_FAILURE records the failure without returning, which the fatal macros cannot do here
    // because they work only in functions that return void.
    ADD_FAILURE() << "no top-level node " << name;
    return nullptr;
}

// How a walk ends. NullValue stands for a field that is empty or holds only white space;
// NotSingleText for a field holding an element, a CDATA section, or text next to a comment.
enum class Outcome { Completes, NullValue, NotSingleText };

// Both messages are compared as whole strings, so a change in the wording of either error fails
// each case that expects it.
const char* const kNullMessage = "Could not convert variant of type (Null) into type (String)";
const char* const kNotSingleTextMessage = "Element does not contain a single text node";

// Runs the walk and checks which error, if any, came out with which message.
void WalkExpecting(const TXMLDocument& doc, Refs& refs, ICellWriter& grid, Outcome outcome) {
    // The two error cases use a written-out try block because EXPECT_THROW checks the type alone,
    // and the message has to match too. An exception of another type is not caught here; it leaves
    // the helper and fails the test.
    switch (outcome) {
    case Outcome::Completes:
        EXPECT_NO_THROW(WalkReferral(doc, refs.nodes(), grid));
        break;
    case Outcome::NullValue:
        try {
            WalkReferral(doc, refs.nodes(), grid);
            // Reached only when the walk returned normally, so a missing exception is reported and
            // does not pass unnoticed.
            ADD_FAILURE() << "expected EVariantTypeCastError";
        } catch (const EVariantTypeCastError& e) {
            EXPECT_EQ(e.Message(), kNullMessage);
        }
        break;
    case Outcome::NotSingleText:
        try {
            WalkReferral(doc, refs.nodes(), grid);
            ADD_FAILURE() << "expected EXMLDocError";
        } catch (const EXMLDocError& e) {
            EXPECT_EQ(e.Message(), kNotSingleTextMessage);
        }
        break;
    }
}

// ---------------------------------------------------------------------------
// Small documents against the writes that reach the grid and the outcome.

struct WalkCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores only.
    const char* name;
    const char* xml;
    // The complete list of writes in calling order. For a case that ends in an error it holds what
    // was written before the walk stopped.
    std::vector<Write> writes;
    // Rows that leave the outcome out expect the walk to finish without an exception.
    Outcome outcome = Outcome::Completes;
};

// Must stay above kWalkCases, which copies it: objects with dynamic initialization in one source
// file are set up in the order of their definitions. It also serves the cases whose second field
// fails, since only the first field is written by then.
const std::vector<Write> kOneField = {{0, 0, "REF_I12"}, {0, 1, "MSH"}, {1, 1, "a"}};

// A column comes from the child's position in its segment, not from the number in its name. In
// NonPassingFieldsKeepTheirColumns the children are a comment, MSH.1, ZZZ, text, MSH.4, zzz and
// MSH.7 at positions 1 to 7, so the three fields land in columns 2, 5 and 7. Rows follow the same
// rule among a message's children.
const WalkCase kWalkCases[] = {
    {"OneField", "<HL7XML><REF_I12><MSH><MSH.1>a</MSH.1></MSH></REF_I12></HL7XML>", kOneField},
    {"WhiteSpaceBetweenElements",
     "<HL7XML> <REF_I12>\t<MSH>  <MSH.1>a</MSH.1> </MSH> </REF_I12> </HL7XML>", kOneField},
    {"DeclarationCommentAndPiBeforeRoot",
     "<?xml version=\"1.0\"?><!-- hub --><?route x?><HL7XML><REF_I12><MSH><MSH.1>a</MSH.1></MSH>"
     "</REF_I12></HL7XML><!-- after -->",
     kOneField},
    {"DefaultNamespaceKeepsNames",
     "<HL7XML xmlns=\"urn:hl7-org:v2xml\"><REF_I12><MSH><MSH.1>a</MSH.1></MSH></REF_I12></HL7XML>",
     kOneField},
    {"AttributesAreNotChildren",
     "<HL7XML v=\"1\"><REF_I12 id=\"7\"><MSH s=\"x\"><MSH.1 t=\"y\">a</MSH.1></MSH></REF_I12>"
     "</HL7XML>",
     kOneField},
    {"EmptyMessage", "<HL7XML><REF_I12/></HL7XML>", {{0, 0, "REF_I12"}}},
    {"EmptySegment",
     "<HL7XML><REF_I12><MSH/></REF_I12></HL7XML>",
     {{0, 0, "REF_I12"}, {0, 1, "MSH"}}},

    // Every child takes up a position, whatever its kind.
    {"CommentBeforeSegmentShiftsRows",
     "<HL7XML><REF_I12><!--c--><MSH><MSH.1>a</MSH.1></MSH><PID><PID.5>p</PID.5></PID></REF_I12>"
     "</HL7XML>",
     {{0, 0, "REF_I12"}, {0, 2, "MSH"}, {1, 2, "a"}, {0, 3, "PID"}, {1, 3, "p"}}},
    {"PiBeforeSegmentShiftsRows",
     "<HL7XML><REF_I12><?pi data?><MSH><MSH.1>a</MSH.1></MSH></REF_I12></HL7XML>",
     {{0, 0, "REF_I12"}, {0, 2, "MSH"}, {1, 2, "a"}}},
    {"TextBeforeSegmentShiftsRows",
     "<HL7XML><REF_I12>x<MSH><MSH.1>a</MSH.1></MSH></REF_I12></HL7XML>",
     {{0, 0, "REF_I12"}, {0, 2, "MSH"}, {1, 2, "a"}}},
    {"OtherElementBeforeSegmentShiftsRowsAndIsNotEntered",
     "<HL7XML><REF_I12><ZZZ><MSH.1>z</MSH.1></ZZZ><MSH><MSH.1>a</MSH.1></MSH></REF_I12></HL7XML>",
     {{0, 0, "REF_I12"}, {0, 2, "MSH"}, {1, 2, "a"}}},
    {"NonPassingFieldsKeepTheirColumns",
     "<HL7XML><REF_I12><MSH><!--c--><MSH.1>a</MSH.1><ZZZ>z</ZZZ>t<MSH.4>d</MSH.4><zzz/>"
     "<MSH.7>g</MSH.7></MSH></REF_I12></HL7XML>",
     {{0, 0, "REF_I12"}, {0, 1, "MSH"}, {2, 1, "a"}, {5, 1, "d"}, {7, 1, "g"}}},
    {"MessageChildrenBeforeTheMessageDoNotCount",
     "<HL7XML><!--c--><ZZZ/><REF_I12><MSH><MSH.1>a</MSH.1></MSH></REF_I12></HL7XML>", kOneField},

    // Root and message names are exact and case-sensitive.
    {"RootLowerCase", "<hl7xml><REF_I12><MSH><MSH.1>a</MSH.1></MSH></REF_I12></hl7xml>", {}},
    {"RootWithPrefix",
     "<h:HL7XML xmlns:h=\"urn:hl7-org:v2xml\"><REF_I12><MSH><MSH.1>a</MSH.1></MSH></REF_I12>"
     "</h:HL7XML>",
     {}},
    {"RootLonger", "<HL7XMLX><REF_I12><MSH><MSH.1>a</MSH.1></MSH></REF_I12></HL7XMLX>", {}},
    {"RootShorter", "<HL7XM><REF_I12><MSH><MSH.1>a</MSH.1></MSH></REF_I12></HL7XM>", {}},
    {"MessageLonger", "<HL7XML><REF_I12X><MSH><MSH.1>a</MSH.1></MSH></REF_I12X></HL7XML>", {}},
    {"MessageShorter", "<HL7XML><REF_I1><MSH><MSH.1>a</MSH.1></MSH></REF_I1></HL7XML>", {}},
    {"MessageLowerCase", "<HL7XML><ref_i12><MSH><MSH.1>a</MSH.1></MSH></ref_i12></HL7XML>", {}},
    {"MessageWithPrefix",
     "<HL7XML xmlns:h=\"urn:x\"><h:REF_I12><MSH><MSH.1>a</MSH.1></MSH></h:REF_I12></HL7XML>",
     {}},
    {"MessageNotDirectlyUnderRoot",
     "<HL7XML><ZZZ><REF_I12><MSH><MSH.1>a</MSH.1></MSH></REF_I12></ZZZ></HL7XML>",
     {}},
    {"RootWithoutChildren", "<HL7XML/>", {}},

    // The segment test: first three characters, case-sensitive, at both levels.
    {"SegmentNameGoesOn",
     "<HL7XML><REF_I12><MSHX><MSH.1>a</MSH.1></MSHX></REF_I12></HL7XML>",
     {{0, 0, "REF_I12"}, {0, 1, "MSHX"}, {1, 1, "a"}}},
    {"SegmentLowerCaseOrShortTakesRowOnly",
     "<HL7XML><REF_I12><msh><MSH.1>x</MSH.1></msh><MS/><A/><PID><PID.5>p</PID.5></PID></REF_I12>"
     "</HL7XML>",
     {{0, 0, "REF_I12"}, {0, 4, "PID"}, {1, 4, "p"}}},
    {"AllFourSegmentPrefixes",
     "<HL7XML><REF_I12><AL1.x/><OBX9/><PID_/><MSH-/></REF_I12></HL7XML>",
     {{0, 0, "REF_I12"}, {0, 1, "AL1.x"}, {0, 2, "OBX9"}, {0, 3, "PID_"}, {0, 4, "MSH-"}}},
    {"FieldOfAnySegmentPrefixPasses",
     "<HL7XML><REF_I12><PID><MSH.1>m</MSH.1><OBX.5>o</OBX.5><AL1.1>l</AL1.1><PID.5>p</PID.5>"
     "<pid.8>x</pid.8><PI>x</PI><ZZZ.1>x</ZZZ.1><PIDX>q</PIDX></PID></REF_I12></HL7XML>",
     {{0, 0, "REF_I12"},
      {0, 1, "PID"},
      {1, 1, "m"},
      {2, 1, "o"},
      {3, 1, "l"},
      {4, 1, "p"},
      {8, 1, "q"}}},

    // Values reach the grid as the node model gives them (UTF-8), untrimmed.
    {"ValueTextUnchanged",
     "<HL7XML><REF_I12><MSH><MSH.1>a&amp;b &lt;c&gt;</MSH.1><MSH.2>^~\\&amp;</MSH.2>"
     "<MSH.4>Ren\xC3\xA9"
     "e &#x20AC;</MSH.4></MSH></REF_I12></HL7XML>",
     {{0, 0, "REF_I12"},
      {0, 1, "MSH"},
      {1, 1, "a&b <c>"},
      {2, 1, "^~\\&"},
      {3, 1,
       "Ren\xC3\xA9"
       "e \xE2\x82\xAC"}}},
    {"Latin1DocumentArrivesAsUtf8",
     "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><HL7XML><REF_I12><PID><PID.5>Ren\xE9"
     "e</PID.5></PID></REF_I12></HL7XML>",
     {{0, 0, "REF_I12"},
      {0, 1, "PID"},
      {1, 1,
       "Ren\xC3\xA9"
       "e"}}},

    // Positions beyond the grid: walked, but never written.
    {"FieldPositionEightAndLaterDropped",
     "<HL7XML><REF_I12><MSH><MSH.1>1</MSH.1><MSH.2>2</MSH.2><MSH.3>3</MSH.3><MSH.4>4</MSH.4>"
     "<MSH.5>5</MSH.5><MSH.6>6</MSH.6><MSH.7>7</MSH.7><MSH.8>8</MSH.8><MSH.9>9</MSH.9>"
     "<MSH.10>10</MSH.10></MSH></REF_I12></HL7XML>",
     {{0, 0, "REF_I12"},
      {0, 1, "MSH"},
      {1, 1, "1"},
      {2, 1, "2"},
      {3, 1, "3"},
      {4, 1, "4"},
      {5, 1, "5"},
      {6, 1, "6"},
      {7, 1, "7"},
      {8, 1, "8"}}},
    {"SegmentPositionFourAndLaterDropped",
     "<HL7XML><REF_I12><MSH><MSH.1>m</MSH.1></MSH><PID><PID.5>p</PID.5></PID><OBX><OBX.5>o</OBX.5>"
     "</OBX><AL1><AL1.1>l</AL1.1></AL1><AL1><AL1.1>x</AL1.1></AL1><MSH><MSH.1>y</MSH.1></MSH>"
     "</REF_I12></HL7XML>",
     {{0, 0, "REF_I12"},
      {0, 1, "MSH"},
      {1, 1, "m"},
      {0, 2, "PID"},
      {1, 2, "p"},
      {0, 3, "OBX"},
      {1, 3, "o"},
      {0, 4, "AL1"},
      {1, 4, "l"}}},
    // A segment beyond the grid is still walked, so its bad field still stops the walk.
    {"EmptyFieldBeyondGridStillFails",
     "<HL7XML><REF_I12><MSH><MSH.1>m</MSH.1></MSH><!--1--><!--2--><!--3--><PID><PID.5/></PID>"
     "</REF_I12></HL7XML>",
     {{0, 0, "REF_I12"}, {0, 1, "MSH"}, {1, 1, "m"}},
     Outcome::NullValue},

    // Two messages: both written in turn, the later one wins where both reach.
    {"TwoMessages",
     "<HL7XML><REF_I12><MSH><MSH.1>a</MSH.1><MSH.2>b</MSH.2></MSH></REF_I12><!--c-->"
     "<REF_I12><!--c--><MSH><MSH.1>z</MSH.1></MSH></REF_I12></HL7XML>",
     {{0, 0, "REF_I12"},
      {0, 1, "MSH"},
      {1, 1, "a"},
      {2, 1, "b"},
      {0, 0, "REF_I12"},
      {0, 2, "MSH"},
      {1, 2, "z"}}},

    // Field values that are not a single non-empty text stop the walk at once.
    {"EmptyFieldSelfClosing",
     "<HL7XML><REF_I12><MSH><MSH.1>a</MSH.1><MSH.2/><MSH.4>d</MSH.4></MSH><PID/></REF_I12>"
     "</HL7XML>",
     kOneField, Outcome::NullValue},
    {"EmptyFieldWithEndTag",
     "<HL7XML><REF_I12><MSH><MSH.1>a</MSH.1><MSH.2></MSH.2><MSH.4>d</MSH.4></MSH></REF_I12>"
     "</HL7XML>",
     kOneField, Outcome::NullValue},
    {"WhiteSpaceOnlyField",
     "<HL7XML><REF_I12><MSH><MSH.1>a</MSH.1><MSH.2> \t </MSH.2><MSH.4>d</MSH.4></MSH></REF_I12>"
     "</HL7XML>",
     kOneField, Outcome::NullValue},
    {"NestedElementInField",
     "<HL7XML><REF_I12><MSH><MSH.1>a</MSH.1><MSH.2><HD.1>x</HD.1></MSH.2><MSH.4>d</MSH.4></MSH>"
     "</REF_I12></HL7XML>",
     kOneField, Outcome::NotSingleText},
    {"TextAndCommentInField",
     "<HL7XML><REF_I12><MSH><MSH.1>a</MSH.1><MSH.2>x<!--c--></MSH.2></MSH></REF_I12></HL7XML>",
     kOneField, Outcome::NotSingleText},
    {"CDataInField",
     "<HL7XML><REF_I12><MSH><MSH.1>a</MSH.1><MSH.2><![CDATA[x]]></MSH.2></MSH></REF_I12>"
     "</HL7XML>",
     kOneField, Outcome::NotSingleText},
    // Non-passing elements are never read, whatever they hold.
    {"BadContentInNonPassingElementIgnored",
     "<HL7XML><REF_I12><MSH><ZZZ/><zzz><a/></zzz><MSH.3>c</MSH.3></MSH><OBX><X/></OBX></REF_I12>"
     "</HL7XML>",
     {{0, 0, "REF_I12"}, {0, 1, "MSH"}, {3, 1, "c"}, {0, 2, "OBX"}}},
};

// GoogleTest picks this up when it prints the parameter of a failed case; without it the struct
// would be shown as a dump of its bytes.
void PrintTo(const WalkCase& c, std::ostream* os) {
    *os << c.name;
}

class WalkTable : public testing::TestWithParam<WalkCase> {};

// The writes are compared after an expected error as well, which checks that nothing was written
// past the failing field and that nothing before it was lost.
TEST_P(WalkTable, WritesAndOutcome) {
    const WalkCase& c = GetParam();
    TXMLDocument doc;
    doc.LoadFromXML(c.xml);
    Refs refs;
    RecordingWriter grid;
    WalkExpecting(doc, refs, grid, c.outcome);
    EXPECT_EQ(grid.writes, c.writes);
}

INSTANTIATE_TEST_SUITE_P(Documents, WalkTable, testing::ValuesIn(kWalkCases),
                         [](const testing::TestParamInfo<WalkCase>& info) {
                             // Uses the case name in place of a running number, so a single row
                             // can be selected with a test filter and keeps its name when rows are
                             // added above it.
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// The sample referrals.

const std::vector<Write> kSampleWrites = {
    {0, 0, "REF_I12"},
    {0, 1, "MSH"},
    {1, 1, "|"},
    {2, 1, "^~\\&"},
    {3, 1, "NORTHVALE GP PRACTICE"},
    {4, 1, "20261221093015"},
    {5, 1, "REF^I12"},
    {6, 1, "RFC20261221-0042"},
    {7, 1, "P"},
    {8, 1, "2.5"},
    {0, 2, "PID"},
    {1, 2, "Quellmann^Ilse^Marta"},
    {2, 2, "F"},
    {3, 2, "NV-0048213^^^NORTHVALE^MR"},
    {4, 2, "(555)555-0147"},
    {0, 3, "OBX"},
    {1, 3, "Referred to cardiology: exertional chest pain for 3 weeks, ECG normal at rest"},
    {0, 4, "AL1"},
    {1, 4, "1"},
    {2, 4, "DA"},
    {3, 4, "PCN^Penicillin"},
    {4, 4, "SV"},
};

// Checks the sample twice: first as an ordered list of 22 writes, then cell by cell against the
// explanations, so the sample and the explanation table cannot drift apart unnoticed.
TEST(SampleReferral, FillsExactlyTheLayout) {
    TXMLDocument doc;
    doc.LoadFromXML(SampleLine("referral.xml"));
    Refs refs;
    RecordingWriter grid;
    WalkReferral(doc, refs.nodes(), grid);
    EXPECT_EQ(grid.writes, kSampleWrites);

    // The cells filled are exactly the cells that have an explanation.
    for (int row = 0; row < kGridRows; ++row) {
        for (int col = 0; col < kGridColumns; ++col) {
            // Counts the writes instead of noting that one happened, so a cell written twice fails
            // too.
            int written = 0;
            for (const Write& w : grid.writes)
                written += (w.col == col && w.row == row) ? 1 : 0;
            // An empty explanation marks a cell that the layout leaves unused; such a cell must
            // have no write, and a cell with an explanation must have exactly one.
            EXPECT_EQ(written, *CellExplanation(col, row) != '\0' ? 1 : 0)
                << "cell " << col << "," << row;
        }
    }
}

TEST(SampleReferral, IsOneLineEndingInOneLineFeed) {
    const char* const names[] = {"referral.xml",
                                 "referral-comment-before-msh.xml",
                                 "referral-two-messages.xml",
                                 "referral-empty-field.xml",
                                 "referral-nested-component.xml",
                                 "referral-latin1.xml"};
    for (const char* name : names) {
        const std::string bytes = SampleBytes(name);
        // Needed before the next check: for an empty file size() - 1 wraps round to the value of
        // npos, which is also what find returns when there is no line feed, so the comparison
        // would pass.
        ASSERT_FALSE(bytes.empty()) << name;
        // The first line feed being the last byte proves both that there is one and that there is
        // no other.
        EXPECT_EQ(bytes.find('\n'), bytes.size() - 1) << name;
        EXPECT_EQ(bytes.find('\r'), std::string::npos) << name;
        EXPECT_EQ(bytes.find('\0'), std::string::npos) << name;
    }
}

// Applies a change to the expected sample writes.
std::vector<Write> SampleWith(std::initializer_list<Write> replaced) {
    // Starts from a copy of the sample and replaces texts by position, so the order and number of
    // writes stay the same. A replacement for a cell the sample does not write matches nothing and
    // is dropped without notice; it cannot add a write.
    std::vector<Write> writes = kSampleWrites;
    for (const Write& r : replaced) {
        for (Write& w : writes) {
            if (w.col == r.col && w.row == r.row)
                w.text = r.text;
        }
    }
    return writes;
}

// Takes its first list by value, so appending to it leaves the caller's list unchanged. Repeated
// positions are kept, as two messages write the same cells in turn.
std::vector<Write> Concat(std::vector<Write> a, const std::vector<Write>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Gives the writes made before a walk stopped. The count must not exceed the 22 sample writes. The
// first ten are the message name, MSH and its eight fields, so 11 ends with the PID name and 12
// with PID-5.
std::vector<Write> FirstWrites(size_t n) {
    return {kSampleWrites.begin(), kSampleWrites.begin() + static_cast<std::ptrdiff_t>(n)};
}

// A sample file with the writes and the ending expected of it. The outcome has no default value
// here, so each row names it.
struct SampleCase {
    const char* file;
    std::vector<Write> writes;
    Outcome outcome;
};

std::vector<Write> ShiftedDown() {
    // One row lower; the AL1 row falls off the grid.
    std::vector<Write> writes;
    // Builds the writes for a comment in front of MSH. The message name does not depend on a
    // position and stays in row 0, while MSH, PID and OBX move from rows 1, 2 and 3 to 2, 3 and 4.
    // AL1 would need row 5, and the grid ends at row 4.
    for (const Write& w : kSampleWrites) {
        if (w.row == 0)
            writes.push_back(w);
        else if (w.row + 1 < kGridRows)
            writes.push_back({w.col, w.row + 1, w.text});
    }
    return writes;
}

void PrintTo(const SampleCase& c, std::ostream* os) {
    *os << c.file;
}

class SampleTable : public testing::TestWithParam<SampleCase> {};

// Does for whole sample files what WalkTable does for the small inline documents, including the
// comparison of writes after an error.
TEST_P(SampleTable, WritesAndOutcome) {
    const SampleCase& c = GetParam();
    TXMLDocument doc;
    doc.LoadFromXML(SampleLine(c.file));
    Refs refs;
    RecordingWriter grid;
    WalkExpecting(doc, refs, grid, c.outcome);
    EXPECT_EQ(grid.writes, c.writes);
}

// In the case with two messages the second one starts again at (0, 0), so 44 writes are expected.
// Cells that SampleWith does not name, such as MSH-11 with "P", are expected to hold the same text
// in both messages.
INSTANTIATE_TEST_SUITE_P(
    Samples, SampleTable,
    testing::Values(
        SampleCase{"referral-comment-before-msh.xml", ShiftedDown(), Outcome::Completes},
        SampleCase{
            "referral-two-messages.xml",
            Concat(kSampleWrites, SampleWith({{4, 1, "20261221094522"},
                                              {6, 1, "RFC20261221-0043"},
                                              {1, 2, "Brandauer^Tobias"},
                                              {2, 2, "M"},
                                              {3, 2, "NV-0051977^^^NORTHVALE^MR"},
                                              {1, 3,
                                               "Referred to dermatology: changing pigmented lesion "
                                               "on the left forearm"},
                                              {2, 4, "FA"},
                                              {3, 4, "PNT^Peanut"},
                                              {4, 4, "MO"}})),
            Outcome::Completes},
        // PID-8 is empty: MSH, the PID name and PID-5 are already written.
        SampleCase{"referral-empty-field.xml", FirstWrites(12), Outcome::NullValue},
        // PID-5 holds components: stops right after the PID name.
        SampleCase{"referral-nested-component.xml", FirstWrites(11), Outcome::NotSingleText},
        SampleCase{"referral-latin1.xml",
                   SampleWith({{1, 2,
                                "Lef\xC3\xA8vre^Ren\xC3\xA9"
                                "e"}}),
                   Outcome::Completes}),
    [](const testing::TestParamInfo<SampleCase>& info) {
        // Turns the file name into a valid test name: it stops at the first dot and replaces
        // hyphens, which test names may not contain. "referral-two-messages.xml" becomes
        // "referral_two_messages". The dot ends the loop, so each file name in the table must have
        // one.
        std::string name;
        for (const char* p = info.param.file; *p != '.'; ++p)
            name += (*p == '-') ? '_' : *p;
        return name;
    });

// ---------------------------------------------------------------------------
// The walk across receipts: it clears nothing itself and overwrites only what it
// reaches (the window clears the grid before each walk, so that it shows one
// document; these pin what the walk alone does).

TEST(GridAcrossReceipts, ShorterSecondReceiptLeavesLaterColumns) {
    GridState grid;
    Refs refs;
    TXMLDocument doc;
    doc.LoadFromXML(SampleLine("referral.xml"));
    WalkReferral(doc, refs.nodes(), grid);
    // A copy by value, so it keeps the state after the first walk while the second walk changes
    // the grid.
    const auto first = grid.cells;

    doc.LoadFromXML("<HL7XML><REF_I12><MSH><MSH.1>#</MSH.1><MSH.2>$</MSH.2><MSH.4>NEW</MSH.4>"
                    "</MSH></REF_I12></HL7XML>");
    WalkReferral(doc, refs.nodes(), grid);

    auto expected = first;
    // Indexed by row and then column. MSH.4 is the third child of its segment, so "NEW" belongs in
    // column 3, whatever its name says.
    expected[1][1] = "#";
    expected[1][2] = "$";
    expected[1][3] = "NEW";
    EXPECT_EQ(grid.cells, expected);
    // Implied by the comparison above, but names the point of the test: the version from the first
    // receipt remains, as the second has no eighth field.
    EXPECT_EQ(grid.cells[1][8], "2.5");
}

TEST(GridAcrossReceipts, ShiftedReceiptKeepsEarlierRowOne) {
    GridState grid;
    Refs refs;
    TXMLDocument doc;
    doc.LoadFromXML(SampleLine("referral.xml"));
    WalkReferral(doc, refs.nodes(), grid);
    const auto first = grid.cells;

    doc.LoadFromXML(SampleLine("referral-comment-before-msh.xml"));
    WalkReferral(doc, refs.nodes(), grid);

    for (int col = 0; col < kGridColumns; ++col) {
        // The comment takes position 1, so the second walk writes nothing in row 1 and the header
        // of the first receipt remains there.
        EXPECT_EQ(grid.cells[1][col], first[1][col]) << "row 1 col " << col;
        // Rows 2..4 now hold the rows that were one higher.
        for (int row = 2; row < kGridRows; ++row) {
            // An empty text here means that the first walk did not write the cell, so the shifted
            // walk does not reach the cell below it either. For example, row 4 takes "OBX" and its
            // text in columns 0 and 1, but keeps "DA" from the old AL1 row in column 2.
            const std::string& shifted = first[row - 1][col];
            EXPECT_EQ(grid.cells[row][col], shifted.empty() ? first[row][col] : shifted)
                << "row " << row << " col " << col;
        }
    }
}

TEST(GridAcrossReceipts, FailedWalkKeepsWhatItWrote) {
    GridState grid;
    Refs refs;
    TXMLDocument doc;
    doc.LoadFromXML(SampleLine("referral.xml"));
    WalkReferral(doc, refs.nodes(), grid);
    const auto first = grid.cells;

    doc.LoadFromXML("<HL7XML><REF_I12><MSH><MSH.1>#</MSH.1><MSH.2/><MSH.4>NEW</MSH.4></MSH>"
                    "</REF_I12></HL7XML>");
    // The document itself loads; the error comes from reading the empty MSH.2 during the walk.
    // MSH.1 has been written by then, and MSH.4 is not reached.
    EXPECT_THROW(WalkReferral(doc, refs.nodes(), grid), EVariantTypeCastError);

    auto expected = first;
    expected[1][1] = "#";
    EXPECT_EQ(grid.cells, expected);
}

// Keeps what the walk hands it, as the window's grid does.
class KeepingGrid : public ICellWriter {
public:
    // Stores the TextValue itself and not a copy of its characters, unlike the writers above. Only
    // this way can the test tell whether a kept value holds on to the document it came from.
    void SetCell(int col, int row, TextValue text) override { cells[row][col] = std::move(text); }
    std::array<std::array<TextValue, kGridColumns>, kGridRows> cells;
};

// A long value that the next receipt does not reach stays whole in its cell,
// and the cell keeps that text alone: the document it came from goes.
TEST(GridAcrossReceipts, LongValueOutlivesItsDocument) {
    // 2 << 20 is 2,097,152 bytes.
    std::string attachment(2 << 20, 'Q');
    // Puts a changing letter at each 61st byte, so that a shifted or repeated stretch of the text
    // would not compare equal. Index 0 gets 'a', and index 61 gets 'j', as 61 % 26 is 9.
    for (std::size_t i = 0; i < attachment.size(); i += 61)
        attachment[i] = char('a' + i % 26);
    KeepingGrid grid;
    Refs refs;
    TXMLDocument doc;
    doc.LoadFromXML("<HL7XML><REF_I12><MSH><MSH.1>|</MSH.1></MSH><OBX><OBX.5>" + attachment +
                    "</OBX.5></OBX></REF_I12></HL7XML>");
    WalkReferral(doc, refs.nodes(), grid);
    // A weak pointer watches the first root without keeping it alive. It has to be taken before
    // the second walk, which replaces refs.hl7.
    const std::weak_ptr<const IXMLNode> first = refs.hl7;
    // Comparing inside ASSERT_TRUE keeps a mismatch from printing two texts of this size, as the
    // EQ macros would.
    ASSERT_TRUE(grid.cells[2][1].View() == attachment);

    // This document has a passing node at all four levels, so the second walk replaces each
    // pointer in refs. A level without one would keep its old node, and the check for expiry could
    // no longer point to the cells.
    doc.LoadFromXML("<HL7XML><REF_I12><MSH><MSH.1>#</MSH.1></MSH></REF_I12></HL7XML>");
    WalkReferral(doc, refs.nodes(), grid);
    EXPECT_TRUE(first.expired()) << "a cell keeps the document it came from";
    EXPECT_EQ(grid.cells[1][1].View(), "#");
    EXPECT_EQ(grid.cells[2][0].View(), "OBX");
    EXPECT_TRUE(grid.cells[2][1].View() == attachment);
}

TEST(GridAcrossReceipts, DocumentWithoutReferralChangesNothing) {
    GridState grid;
    Refs refs;
    TXMLDocument doc;
    doc.LoadFromXML(SampleLine("referral.xml"));
    WalkReferral(doc, refs.nodes(), grid);
    const auto first = grid.cells;

    // The three documents fail at different places: a root in the wrong case, a message name that
    // is too long, and no HL7XML root at all. They share one grid, and as each must leave it equal
    // to the first state, their order does not matter.
    for (const char* xml : {"<hl7xml><REF_I12><MSH><MSH.1>x</MSH.1></MSH></REF_I12></hl7xml>",
                            "<HL7XML><REF_I12X><MSH><MSH.1>x</MSH.1></MSH></REF_I12X></HL7XML>",
                            "<!--only--><other/>"}) {
        doc.LoadFromXML(xml);
        EXPECT_NO_THROW(WalkReferral(doc, refs.nodes(), grid)) << xml;
        EXPECT_EQ(grid.cells, first) << xml;
    }
}

// ---------------------------------------------------------------------------
// The node references.

TEST(NodeReferences, EndOnTheLastPassingNodeAtEachLevel) {
    TXMLDocument doc;
    doc.LoadFromXML("<!--c--><HL7XML><REF_I12><MSH><MSH.1>a</MSH.1></MSH></REF_I12><REF_I12>"
                    "<PID><PID.5>p</PID.5><PID.8>s</PID.8><ZZZ/></PID><ZZZ/></REF_I12><ZZZ/>"
                    "</HL7XML>");
    Refs refs;
    RecordingWriter grid;
    WalkReferral(doc, refs.nodes(), grid);

    const IXMLNodePtr root = Root(doc, "HL7XML");
    // The second message is at index 1. The ZZZ elements after the passing nodes, at each of the
    // three levels below, must not take over the references.
    const IXMLNodePtr secondMessage = Child(root, 1);
    const IXMLNodePtr pid = Child(secondMessage, 0);
    EXPECT_EQ(refs.hl7, root);
    EXPECT_EQ(refs.message, secondMessage);
    EXPECT_EQ(refs.segment, pid);
    EXPECT_EQ(refs.field, Child(pid, 1));
    EXPECT_EQ(refs.field->NodeName(), "PID.8");
}

TEST(NodeReferences, LevelsWhereNothingPassedKeepEarlierNodes) {
    TXMLDocument first;
    first.LoadFromXML(SampleLine("referral.xml"));
    Refs refs;
    RecordingWriter grid;
    WalkReferral(first, refs.nodes(), grid);
    // Copies the four pointers, which keeps the sample's nodes alive. That also makes the
    // comparisons below reliable: a node of a later document cannot be given the address of one
    // that still exists.
    const Refs before = refs;
    ASSERT_TRUE(before.hl7 && before.message && before.segment && before.field);

    // No flag for the field is needed: none of the documents has a passing field, so the earlier
    // field must survive in each case.
    struct Case {
        const char* xml;
        bool hl7, message, segment; // which levels get a new node
    };
    const Case cases[] = {
        {"<other><REF_I12/></other>", false, false, false},
        {"<HL7XML><REF_I1/></HL7XML>", true, false, false},
        {"<HL7XML><REF_I12><msh/></REF_I12></HL7XML>", true, true, false},
        {"<HL7XML><REF_I12><MSH><ZZZ/></MSH></REF_I12></HL7XML>", true, true, true},
    };
    for (const Case& c : cases) {
        // Each case starts from the sample's references again, so the nodes found in one case do
        // not affect the next.
        refs = before;
        TXMLDocument doc;
        doc.LoadFromXML(c.xml);
        WalkReferral(doc, refs.nodes(), grid);
        EXPECT_EQ(refs.hl7 != before.hl7, c.hl7) << c.xml;
        EXPECT_EQ(refs.message != before.message, c.message) << c.xml;
        EXPECT_EQ(refs.segment != before.segment, c.segment) << c.xml;
        EXPECT_EQ(refs.field, before.field) << c.xml;
    }
    // Kept nodes stay readable after their document has been replaced.
    first.LoadFromXML("<x/>");
    // After the last case the field still points to the final field of the sample, although that
    // document has been replaced and the other three references have moved on.
    EXPECT_EQ(refs.field->NodeName(), "AL1.4");
    EXPECT_EQ(VarToStr(refs.field->NodeValue()), "SV");
}

TEST(NodeReferences, FailingFieldIsHeld) {
    const struct {
        const char* sample;
        // Counts from 0 among the children of PID. In the first sample PID-5 is good and PID-8 at
        // index 1 fails; in the second PID-5 at index 0 fails itself.
        int fieldIndex; // of the failing field within PID
    } cases[] = {{"referral-empty-field.xml", 1}, {"referral-nested-component.xml", 0}};
    for (const auto& [sample, fieldIndex] : cases) {
        TXMLDocument doc;
        doc.LoadFromXML(SampleLine(sample));
        Refs refs;
        RecordingWriter grid;
        // Accepts either error, as the two samples fail in different ways; SampleTable checks
        // which one comes out, and with which message.
        EXPECT_ANY_THROW(WalkReferral(doc, refs.nodes(), grid)) << sample;
        ASSERT_TRUE(refs.field && refs.segment) << sample;
        const IXMLNodePtr pid = Child(Child(Root(doc, "HL7XML"), 0), 1);
        EXPECT_EQ(refs.segment, pid) << sample;
        EXPECT_EQ(refs.field, Child(pid, fieldIndex)) << sample;
    }
}

// Snapshots the references at every write, to see when each is assigned.
class SnapshotWriter : public ICellWriter {
public:
    // Must be given the same Refs object that the walk fills; with another one the snapshots would
    // show only null pointers.
    explicit SnapshotWriter(Refs& refs) : refs_(refs) {}
    void SetCell(int col, int row, TextValue text) override {
        // Runs while the walk is inside SetCell and copies the pointers, so each entry keeps the
        // references as they stood at that write, whatever the walk assigns later.
        seen.push_back(
            {Write{col, row, std::string(text.View())}, refs_.message, refs_.segment, refs_.field});
    }
    struct Seen {
        Write write;
        IXMLNodePtr message, segment, field;
    };
    std::vector<Seen> seen;

private:
    Refs& refs_;
};

TEST(NodeReferences, AssignedRelativeToTheirWrites) {
    TXMLDocument doc;
    doc.LoadFromXML("<HL7XML><REF_I12><MSH><MSH.1>a</MSH.1></MSH><PID><PID.5>p</PID.5></PID>"
                    "</REF_I12><REF_I12><OBX><OBX.5>o</OBX.5></OBX></REF_I12></HL7XML>");
    const IXMLNodePtr root = Root(doc, "HL7XML");
    // The expected nodes are fetched before the walk, so the test compares the walk's references
    // with nodes it found on its own path through the document.
    const IXMLNodePtr m1 = Child(root, 0), m2 = Child(root, 1);
    const IXMLNodePtr msh = Child(m1, 0), pid = Child(m1, 1), obx = Child(m2, 0);
    const IXMLNodePtr a = Child(msh, 0), p = Child(pid, 0), o = Child(obx, 0);

    Refs refs;
    SnapshotWriter grid(refs);
    WalkReferral(doc, refs.nodes(), grid);

    // MessageNode after (0, 0); SegmentNode after column 0; FieldNode before the value.
    const struct {
        // The entries for the second message show that references are not reset between messages:
        // its write to (0, 0) still sees m1, pid and p, and the write of "OBX" sees m2 but still
        // the old segment and field.
        Write write;
        IXMLNodePtr message, segment, field;
    } expected[] = {
        {{0, 0, "REF_I12"}, nullptr, nullptr, nullptr},
        {{0, 1, "MSH"}, m1, nullptr, nullptr},
        {{1, 1, "a"}, m1, msh, a},
        {{0, 2, "PID"}, m1, msh, a},
        {{1, 2, "p"}, m1, pid, p},
        {{0, 0, "REF_I12"}, m1, pid, p},
        {{0, 1, "OBX"}, m2, pid, p},
        {{1, 1, "o"}, m2, obx, o},
    };
    // Fatal on purpose: the loop below indexes both lists with one counter and would read past the
    // end of the shorter one.
    ASSERT_EQ(grid.seen.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(grid.seen[i].write, expected[i].write) << "write " << i;
        EXPECT_EQ(grid.seen[i].message, expected[i].message) << "write " << i;
        EXPECT_EQ(grid.seen[i].segment, expected[i].segment) << "write " << i;
        EXPECT_EQ(grid.seen[i].field, expected[i].field) << "write " << i;
    }
}

} // namespace

namespace {

// Segments and fields past the grid's edge write nothing but still take the
// references: the grid writer and the caller see them as if each had been
// assigned when found.
TEST(NodeReferences, NodesPastTheGridStillTakeTheReferences) {
    std::string msh = "<MSH>";
    // Ten fields go two past the last column, 8, so MSH.9 and MSH.10 are walked but not written.
    for (int i = 1; i <= 10; ++i)
        msh += "<MSH." + std::to_string(i) + ">m" + std::to_string(i) + "</MSH." +
               std::to_string(i) + ">";
    msh += "</MSH>";
    // X1 to X3 do not pass but use up rows 2 to 4. PID and OBX would then need rows 5 and 6, both
    // past the last row, so neither they nor their fields are written.
    const std::string firstMessage = "<REF_I12>" + msh +
                                     "<X1/><X2/><X3/><PID><PID.5>p</PID.5></PID>"
                                     "<OBX><OBX.5>o</OBX.5><OBX.6>q</OBX.6></OBX></REF_I12>";
    TXMLDocument doc;
    doc.LoadFromXML("<HL7XML>" + firstMessage + "<REF_I12><AL1><AL1.1>a</AL1.1></AL1></REF_I12>" +
                    "</HL7XML>");
    const IXMLNodePtr root = Root(doc, "HL7XML");
    const IXMLNodePtr m1 = Child(root, 0), m2 = Child(root, 1);
    const IXMLNodePtr obx = Child(m1, 5), al1 = Child(m2, 0);

    Refs refs;
    SnapshotWriter grid(refs);
    WalkReferral(doc, refs.nodes(), grid);
    // 0,0; MSH and its first eight fields; then the second message's writes.
    ASSERT_EQ(grid.seen.size(), 1 + 1 + 8 + 3u);
    // The first message makes ten writes, at indexes 0 to 9, so index 10 is the first write of the
    // second message and the first chance for the writer to see what the unwritten nodes left
    // behind.
    const auto& secondMessage = grid.seen[10];
    EXPECT_EQ(secondMessage.write, (Write{0, 0, "REF_I12"}));
    EXPECT_EQ(secondMessage.message, m1);
    EXPECT_EQ(secondMessage.segment, obx);
    // OBX.6, the last field walked, is seen here although no write was made for it or for its
    // segment.
    EXPECT_EQ(secondMessage.field, Child(obx, 1));
    // Index 11 is the write of "AL1" in column 0. The segment reference changes only after that
    // write, so it still names the OBX.
    EXPECT_EQ(grid.seen[11].segment, obx);
    EXPECT_EQ(refs.message, m2);
    EXPECT_EQ(refs.segment, al1);
    EXPECT_EQ(refs.field, Child(al1, 0));

    // A failing field past the grid is held, with its segment.
    TXMLDocument failing;
    failing.LoadFromXML("<HL7XML><REF_I12>" + msh +
                        "<X1/><X2/><X3/><PID><PID.5>p</PID.5><PID.8/></PID></REF_I12></HL7XML>");
    // MSH and the three X elements come first, so PID is at index 4, which stands for row 5 and
    // lies past the grid.
    const IXMLNodePtr pid = Child(Child(Root(failing, "HL7XML"), 0), 4);
    // Starts with null pointers, so whatever it holds afterwards was assigned by this walk.
    Refs held;
    RecordingWriter writes;
    WalkExpecting(failing, held, writes, Outcome::NullValue);
    // The fields of PID add nothing to the ten writes, as their row is past the grid; the error
    // from PID.8 still comes out.
    EXPECT_EQ(writes.writes.size(), 1 + 1 + 8u);
    EXPECT_EQ(held.segment, pid);
    EXPECT_EQ(held.field, Child(pid, 1));
}

} // namespace

namespace {

// Records which node each write came from, paired with the write.
class NodeWriter : public ICellWriter {
public:
    void SetCell(int col, int row, TextValue text) override {
        writes.push_back({col, row, std::string(text.View())});
    }
    // Expects to be called after SetCell for the same cell, and checks this against the last
    // recorded write. The other writers in these tests do not override it.
    void SetCellNode(int col, int row, const IXMLNode& node) override {
        // Returns before back() is called on an empty list, which would be undefined behaviour.
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.back().col, col);
        EXPECT_EQ(writes.back().row, row);
        // Stores a plain pointer that owns nothing, so the document must stay loaded until the
        // nodes have been compared.
        nodes.push_back(&node);
    }
    std::vector<Write> writes;
    std::vector<const IXMLNode*> nodes;
};

// Each cell names its node: the message for (0, 0), the segment for column 0,
// the field elsewhere; nothing for a node past the grid or a failing field.
TEST(CellNodes, EachWriteNamesItsNode) {
    TXMLDocument doc;
    doc.LoadFromXML("<HL7XML><REF_I12><!--c--><MSH><MSH.1>a</MSH.1><X/><MSH.3>b</MSH.3></MSH>"
                    "<PID><PID.5>p</PID.5><PID.8/></PID></REF_I12></HL7XML>");
    const IXMLNodePtr message = Child(Root(doc, "HL7XML"), 0);
    const IXMLNodePtr msh = Child(message, 1), pid = Child(message, 2);

    Refs refs;
    NodeWriter grid;
    WalkExpecting(doc, refs, grid, Outcome::NullValue);
    // The comment takes row 1, so MSH is in row 2 and PID in row 3. X takes column 2, which puts
    // MSH.3 in column 3.
    const std::vector<Write> writes = {{0, 0, "REF_I12"}, {0, 2, "MSH"}, {1, 2, "a"},
                                       {3, 2, "b"},       {0, 3, "PID"}, {1, 3, "p"}};
    const std::vector<const IXMLNode*> nodes = {message.get(),       msh.get(),
                                                Child(msh, 0).get(), Child(msh, 2).get(),
                                                pid.get(),           Child(pid, 0).get()};
    EXPECT_EQ(grid.writes, writes);
    // Six nodes for six writes: the empty PID.8 reports neither, since the walk stops before
    // writing it.
    EXPECT_EQ(grid.nodes, nodes);
    // The failing field is still held by the reference, so a caller can find it there even though
    // no cell names it.
    EXPECT_EQ(refs.field, Child(pid, 1));
}

} // namespace
