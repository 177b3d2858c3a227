// SPDX-License-Identifier: Apache-2.0
// The one decomposition of a field's value, as a table: each value's parts one
// a line, "depth node | name | shown", and the reading of a whole document.
#include <gtest/gtest.h>

#include <string>

#include "display/hl7_field_parts.h"
#include "display/referral_reading.h"
#include "display/referral_walk.h"
#include "link/xml_document.h"

namespace {

// Checks how a field's raw value is broken into named parts, and how a whole referral document is
// read into messages, fields and grid cells. The first half parses a field name, decomposes a
// value under a message context and flattens the tree of parts into text rows, so one string
// comparison covers nesting, names and decoded text. The second half loads XML, hands it to a
// reading and, where cells matter, runs the walk afterwards so that the reading learns which node
// each cell shows. A field's context supplies delimiters and version, so the same value can give
// other parts in another message.
THl7MessageContext InVersion(std::string_view version) {
    THl7MessageContext c;
    c.version = ResolveHl7Version(version);
    return c;
}

// The parts as lines: two spaces per level, node, name, shown text.
std::string Rows(const THl7FieldParts& parts) {
    std::string out;
    std::vector<int> depth;
    for (const THl7FieldPart& p : parts.parts) {
        // A part's depth is its parent's depth plus one, looked up by the parent's index, so a
        // parent has to stand before its children in the list. A negative parent marks a top-level
        // part. For a^b&c~d the indices 0, 2 and 3 are repetition 1, component 2 and subcomponent
        // b, at depths 0, 1 and 2.
        depth.push_back(p.parent < 0 ? 0 : depth[std::size_t(p.parent)] + 1);
        out += std::string(std::size_t(depth.back()) * 2, ' ') + p.node + " | " + p.name + " | " +
               p.shown + "\n";
    }
    // The flag becomes a row of its own, so a row table also fails when a decomposition that
    // should be complete reports that parts were left out.
    if (parts.more)
        out += "more\n";
    return out;
}

// Takes the field name as text and dereferences the parse result unchecked, so a name in the table
// must have the segment-dot-number form.
std::string Rows(std::string_view name, std::string_view value,
                 const THl7MessageContext& context = {}, std::string_view valueType = {}) {
    return Rows(Hl7FieldParts(*ParseHl7FieldName(name), value, context, valueType));
}

TEST(Hl7FieldParts, ValuesAsRows) {
    THl7MessageContext custom;
    custom.delimiters = Hl7DelimitersFrom("#", "$*\\!");
    // An empty valueType means that no type was given for the value. It matters for OBX.5, whose
    // own definition leaves the type open: with CE the parts get CE names, while an empty or
    // unknown type falls back to numbered components.
    const struct {
        const char* name;
        const char* value;
        THl7MessageContext context;
        const char* valueType;
        const char* rows;
    } cases[] = {
        {"PID.5",
         "Quellmann^Ilse\\T\\Marta",
         {},
         "",
         "XPN.1 | Family Name | Quellmann\nXPN.2 | Given Name | Ilse&Marta\n"},
        {"PID.3",
         "NV-1^^^NORTHVALE^MR~X-2",
         {},
         "",
         "PID.3[1] | Repetition 1 | \n  CX.1 | ID Number | NV-1\n  CX.4 | Assigning Authority | "
         "NORTHVALE\n"
         "  CX.5 | Identifier Type Code | MR = Medical record number\n"
         "PID.3[2] | Repetition 2 | \n  CX.1 | ID Number | X-2\n"},
        {"PID.11",
         "Main St&12^^Town",
         {},
         "",
         "XAD.1 | Street Address | \n  SAD.1 | Street or Mailing Address | Main St\n"
         "  SAD.2 | Street Name | 12\nXAD.3 | City | Town\n"},
        {"AL1.3", "PCN^Penicillin", {}, "", "CE.1 | Identifier | PCN\nCE.2 | Text | Penicillin\n"},
        // A value without delimiters is one part, named where the type is composite.
        {"PID.8", "F", {}, "", "PID.8.1 |  | F = Female\n"},
        {"MSH.7", "20261221093015", {}, "", "TS.1 | Time | 2026-12-21 09:30:15\n"},
        {"PID.19", "123^45", {}, "", "PID.19.1 | Component 1 | 123\nPID.19.2 | Component 2 | 45\n"},
        {"ZZZ.1",
         "a^b&c~d",
         {},
         "",
         "ZZZ.1[1] | Repetition 1 | \n  ZZZ.1.1 | Component 1 | a\n  ZZZ.1.2 | Component 2 | \n"
         "    ZZZ.1.2.1 | Subcomponent 1 | b\n    ZZZ.1.2.2 | Subcomponent 2 | c\n"
         "ZZZ.1[2] | Repetition 2 | \n  ZZZ.1.1 | Component 1 | d\n"},
        {"PID.5", "Q$I!J*K$M", custom, "",
         "PID.5[1] | Repetition 1 | \n  XPN.1 | Family Name | Q\n  XPN.2 | Given Name | \n"
         "    XPN.2.1 | Subcomponent 1 | I\n    XPN.2.2 | Subcomponent 2 | J\n"
         "PID.5[2] | Repetition 2 | \n  XPN.1 | Family Name | K\n  XPN.2 | Given Name | M\n"},
        // A field's table belongs to the component the type binds it to: from
        // 2.6 on, PID-5's 0200 is XPN.7's, not the family name's.
        {"PID.5", "L^Ilse", InVersion("2.6"), "",
         "XPN.1 | Family Name | L\nXPN.2 | Given Name | Ilse\n"},
        {"PID.5", "L", InVersion("2.9"), "", "XPN.1 | Family Name | L\n"},
        {"PID.5", "A^B^^^^^L", InVersion("2.6"), "",
         "XPN.1 | Family Name | A\nXPN.2 | Given Name | B\nXPN.7 | Name Type Code | L = Legal "
         "Name\n"},
        // A coded type's table is still its identifier's.
        {"AL1.4", "SV", InVersion("2.6"), "", "CWE.1 | Identifier | SV = Severe\n"},
        // OBX-5 takes its type from OBX-2.
        {"OBX.5",
         "PCN^Penicillin",
         {},
         "CE",
         "CE.1 | Identifier | PCN\nCE.2 | Text | Penicillin\n"},
        {"OBX.5", "20261221", {}, "DT", "OBX.5.1 |  | 2026-12-21\n"},
        {"OBX.5", "a^b", {}, "", "OBX.5.1 | Component 1 | a\nOBX.5.2 | Component 2 | b\n"},
        {"OBX.5", "a^b", {}, "NOPE", "OBX.5.1 | Component 1 | a\nOBX.5.2 | Component 2 | b\n"},
        // The encoding characters say which delimiter each is.
        {"MSH.1", "|", {}, "", "MSH.1 |  | | field separator\n"},
        {"MSH.1", "|x", {}, "", "MSH.1 |  | |x\n"},
        {"MSH.2",
         "^~\\&",
         {},
         "",
         "^ |  | ^ component separator\n~ |  | ~ repetition separator\n"
         "\\ |  | \\ escape character\n& |  | & subcomponent separator\n"},
        {"MSH.2", "^~\\&#", InVersion("2.7"), "",
         "^ |  | ^ component separator\n~ |  | ~ repetition separator\n"
         "\\ |  | \\ escape character\n& |  | & subcomponent separator\n# |  | # truncation "
         "character\n"},
        {"MSH.2",
         "^~\\&#",
         {},
         "",
         "^ |  | ^ component separator\n~ |  | ~ repetition separator\n"
         "\\ |  | \\ escape character\n& |  | & subcomponent separator\n# |  | #\n"},
        {"MSH.2", "^~\\", {}, "", "^ |  | ^\n~ |  | ~\n\\ |  | \\\n"},
        // Empty pieces and pieces that decode to nothing give no parts.
        {"PID.5", "^^~\\H\\", {}, "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Rows(c.name, c.value, c.context, c.valueType), c.rows)
            << c.name << " " << c.value;
}

// The raw text of a part keeps its inner delimiters and has to point into the caller's string,
// which must therefore outlive the parts. That is why the value is a named string here and not a
// temporary.
TEST(Hl7FieldParts, RawTextsAreViewsIntoTheValue) {
    const std::string value = "a&b^c~d";
    const THl7FieldParts parts =
        Hl7FieldParts(*ParseHl7FieldName("ZZZ.1"), value, THl7MessageContext());
    ASSERT_EQ(parts.parts.size(), 7u);
    // Parts come parent first, in reading order: repetition a&b^c, its component a&b, the
    // subcomponents a and b, then component c. The second repetition gives d twice, once for the
    // repetition and once for its single component.
    const char* const expected[] = {"a&b^c", "a&b", "a", "b", "c", "d", "d"};
    for (std::size_t i = 0; i < parts.parts.size(); ++i) {
        const std::string_view raw = parts.parts[i].raw;
        EXPECT_EQ(raw, expected[i]) << i;
        // Equal text alone would also pass for a copy, so the pointers are checked to lie within
        // the value's own storage.
        EXPECT_TRUE(raw.data() >= value.data() &&
                    raw.data() + raw.size() <= value.data() + value.size())
            << i;
    }
    // Headings are parts that only group others: here the first repetition and the component that
    // is split into a and b.
    EXPECT_TRUE(parts.parts[0].heading && parts.parts[1].heading);
    EXPECT_EQ(parts.parts[2].kind, THl7FieldPart::Kind::Subcomponent);
    EXPECT_EQ(parts.parts[2].dataType, "");
    EXPECT_FALSE(parts.standsAlone);
}

// The two limits act differently: the part limit drops further parts and sets a flag on the whole
// result, while the byte limit shortens the shown text of a single part and marks that part.
TEST(Hl7FieldParts, Bounds) {
    std::string many;
    // Twenty components against a limit of five: exactly five parts are kept and the flag reports
    // the rest.
    for (int i = 0; i < 20; ++i)
        many += "a^";
    THl7PartBounds bounds;
    bounds.maxParts = 5;
    THl7FieldParts parts = Hl7FieldParts(*ParseHl7FieldName("ZZZ.1"), many, {}, {}, bounds);
    EXPECT_EQ(parts.parts.size(), 5u);
    EXPECT_TRUE(parts.more);
    // A part decoded only so far is cut, and not read as its type.
    bounds = {};
    // Four bytes of Female leave Fema. Such a fragment must not be looked up as a code or date,
    // because a shortened text could match a value that was not sent.
    bounds.maxShownBytes = 4;
    parts = Hl7FieldParts(*ParseHl7FieldName("PID.8"), "Female", {}, {}, bounds);
    ASSERT_EQ(parts.parts.size(), 1u);
    EXPECT_TRUE(parts.parts[0].cut);
    EXPECT_EQ(parts.parts[0].shown, "Fema");
    EXPECT_TRUE(parts.standsAlone);
    // With default bounds the single letter fits whole, so the part is not cut and carries table
    // 1, the one that turns F into Female.
    parts = Hl7FieldParts(*ParseHl7FieldName("PID.8"), "F", {});
    EXPECT_FALSE(parts.parts[0].cut);
    EXPECT_EQ(parts.parts[0].table, 1);
    // A test on the raw text before any decomposition: PID-5 needs a delimiter in its value to
    // qualify. MSH-1 does not qualify although its value is the field separator itself, whereas
    // MSH-2 does, since each of its characters becomes a part.
    EXPECT_TRUE(Hl7MayHaveParts(*ParseHl7FieldName("PID.5"), "a^b", THl7Delimiters()));
    EXPECT_FALSE(Hl7MayHaveParts(*ParseHl7FieldName("PID.5"), "ab", THl7Delimiters()));
    EXPECT_FALSE(Hl7MayHaveParts(*ParseHl7FieldName("MSH.1"), "|", THl7Delimiters()));
    EXPECT_TRUE(Hl7MayHaveParts(*ParseHl7FieldName("MSH.2"), "^~\\&", THl7Delimiters()));
}

// One lookup serves segments, fields, components, message structures and groups, told apart by the
// form of the element name. An unknown name gives an empty text, not an error.
TEST(Hl7FieldParts, ElementNames) {
    const THl7Version v;
    const struct {
        const char* name;
        const char* hl7;
    } cases[] = {
        {"PID.5", "Patient Name"},
        {"XPN.1", "Family Name"},
        {"FN.1", "Surname"},
        {"MSH", "Message Header"},
        {"REF_I12", "Patient referral"},
        {"REF_I12.PROVIDER_CONTACT", "Provider contact"},
        {"REF_I12.OBSERVATION", "Observation"},
        {"ZZZ_Z99.GROUP", ""},
        {"PID.999", ""},
        {"HL7XML", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Hl7ElementName(v, c.name), c.hl7) << c.name;
    // The namespace prefix has to go before the lookup, as the definitions are keyed by the bare
    // name.
    EXPECT_EQ(Hl7LocalName("h:REF_I12"), "REF_I12");
    // Groups as each version names them; a group needs a known structure.
    EXPECT_EQ(Hl7ElementName(ResolveHl7Version("2.7.1"), "REF_I12.PROVIDER_CONTACT"),
              "Provider Contact");
    // The same structure has differently named groups across versions: PROVIDER is looked up in
    // 2.3, PROVIDER_CONTACT in the default version and in 2.7.1, where the capitals differ too.
    EXPECT_EQ(Hl7ElementName(ResolveHl7Version("2.3"), "REF_I12.PROVIDER"), "Provider");
    EXPECT_EQ(Hl7ElementName(v, "REF_I12.NO_SUCH_GROUP"), "");
    EXPECT_EQ(FindHl7Group(v, "REF_I12", "PROVIDER_CONTACT"),
              std::optional<std::string_view>("Provider contact"));
}

// ---- The reading of a whole document ----

struct Cells : ICellWriter {
    // Held by reference, so the reading must outlive the writer. Cell texts are dropped and only
    // nodes are passed on, which is all the reading needs to tie a cell to its field.
    TReferralReading& reading;
    explicit Cells(TReferralReading& r) : reading(r) {}
    void SetCell(int, int, TextValue) override {}
    void SetCellNode(int col, int row, const IXMLNode& node) override {
        reading.NoteCell(col, row, node);
    }
};

// Writes each field as its name, message index, occurrence and, in parentheses, column and row. A
// negative column means that no cell shows the field, and the coordinates are then left out.
std::string Describe(const TReferralReading& reading) {
    std::string out;
    for (const TReferralField& f : reading.Fields()) {
        out +=
            f.Id().Text() + " m" + std::to_string(f.message) + " #" + std::to_string(f.occurrence);
        if (f.col >= 0)
            out += " (" + std::to_string(f.col) + "," + std::to_string(f.row) + ")";
        out += "\n";
    }
    return out;
}

TEST(ReferralReading, TheServersEncoding) {
    TXMLDocument doc;
    doc.LoadFromXML("<HL7XML><REF_I12><MSH><MSH.1>#</MSH.1><MSH.2>$*!@</MSH.2><MSH.12>2.3</MSH.12>"
                    "</MSH><OBX><OBX.2>CE</OBX.2><OBX.5>a$b</OBX.5></OBX><OBX><OBX.5>c</OBX.5>"
                    "<!--x--><NTE.3>n</NTE.3></OBX></REF_I12></HL7XML>");
    TReferralReading reading;
    // The document has to be set before the walk, so that the messages and fields exist when the
    // walk reports its cells.
    reading.SetDocument(doc);
    Cells cells(reading);
    IXMLNodePtr hl7, message, segment, field;
    WalkReferral(doc, {hl7, message, segment, field}, cells);
    // NTE-3 occurs once but is expected as number 2: it sits in the second OBX element, and its
    // number goes with that element. It also has no coordinates, so a field can be listed without
    // a cell.
    EXPECT_EQ(Describe(reading),
              "MSH-1 m0 #1 (1,1)\nMSH-2 m0 #1 (2,1)\nMSH-12 m0 #1 (3,1)\nOBX-2 m0 #1 (1,2)\n"
              "OBX-5 m0 #1 (2,2)\nOBX-5 m0 #2 (1,3)\nNTE-3 m0 #2\n");
    ASSERT_EQ(reading.Messages().size(), 1u);
    EXPECT_EQ(reading.Messages()[0].context.delimiters.component, '$');
    EXPECT_EQ(reading.Messages()[0].context.version.Name(), "2.3");
    // Index 4 is the first OBX-5, after three MSH fields and OBX-2. The cell must give back this
    // very node, hence the comparison of addresses.
    const IXMLNode& obx5 = *reading.Fields()[4].element;
    EXPECT_EQ(reading.CellNode(2, 2), &obx5);
    EXPECT_EQ(reading.ValueTypeOf(obx5), "CE");
    // The second OBX has no OBX-2 of its own, and the CE of the segment before it must not carry
    // over.
    EXPECT_EQ(reading.ValueTypeOf(*reading.Fields()[5].element), "");
    EXPECT_EQ(reading.ContextOf(obx5).delimiters, reading.Messages()[0].context.delimiters);
    EXPECT_EQ(reading.ContextOf(obx5).version, reading.Messages()[0].context.version);
    // The OBX-5 cell's tooltip reads the value as OBX-2's type.
    EXPECT_EQ(JoinHl7Lines(reading.CellText(2, 2, "a$b", {}).lines),
              "OBX-5 Observation Value (CE)\n"
              "The box below explains this place as PID-8 Administrative sex; the server sent "
              "OBX-5 here.\n"
              "Identifier: a\nText: b");
    EXPECT_EQ(reading.CellNode(5, 4), nullptr);
    // A negative column has to be answered with null instead of being used as an index.
    EXPECT_EQ(reading.CellNode(-1, 0), nullptr);
}

// Here the message is the root element, in a default namespace, with segments inside groups and
// components as elements. The fields must still come out in document order, as one message.
TEST(ReferralReading, TheStandardEncoding) {
    TXMLDocument doc;
    doc.LoadFromXML(
        "<REF_I12 xmlns=\"urn:hl7-org:v2xml\"><MSH><MSH.1>|</MSH.1><MSH.12>2.6</MSH.12>"
        "</MSH><REF_I12.PROVIDER_CONTACT><PRD><PRD.1>RP</PRD.1></PRD></REF_I12.PROVIDER_CONTACT>"
        "<PID><PID.5><XPN.1><FN.1>Q</FN.1></XPN.1></PID.5></PID>"
        "<REF_I12.PROVIDER_CONTACT><PRD><PRD.1>RT</PRD.1></PRD></REF_I12.PROVIDER_CONTACT>"
        "</REF_I12>");
    TReferralReading reading;
    reading.SetDocument(doc);
    // The two PRD segments sit in separate groups but are numbered 1 and 2, so the count runs
    // through the message and does not restart in each group.
    EXPECT_EQ(Describe(reading),
              "MSH-1 m0 #1\nMSH-12 m0 #1\nPRD-1 m0 #1\nPID-5 m0 #1\nPRD-1 m0 #2\n");
    // Goes from PID-5 through XPN.1 to FN.1. The context must be found from an element this deep,
    // not just from a field or segment.
    const IXMLNode& fn1 = reading.Fields()[3].element->ChildNodes().Item(0).ChildNodes().Item(0);
    EXPECT_EQ(fn1.NodeName(), "FN.1");
    EXPECT_EQ(reading.ContextOf(fn1).version.Name(), "2.6");
    // Nothing was walked: no cells.
    EXPECT_EQ(reading.CellNode(0, 0), nullptr);
    EXPECT_TRUE(reading.CellText(0, 0, "REF_I12", {}).lines.empty());
}

} // namespace
