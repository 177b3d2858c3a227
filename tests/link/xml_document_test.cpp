// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "link/exception.h"
#include "link/xml_document.h"

using namespace std::string_literals;

namespace {

// One line per node kind, so a table can say what a document holds:
// element `name(children)`, `#text="..."`, `#comment="..."`, `#cdata-section="..."`,
// processing instruction `?target="data"`, doctype `!name`, entity reference `&name`.
std::string Describe(const IXMLNodeList& list);

// Works together with the list overload: this one writes a single node and hands its children to
// the other, which calls back for each child. The prefix characters mark the kinds whose names
// alone would look like an element's.
std::string Describe(const IXMLNode& node) {
    std::string out;
    switch (node.NodeType()) {
    case TNodeType::ProcessingInstruction:
        out = "?";
        break;
    case TNodeType::DocumentType:
        out = "!";
        break;
    case TNodeType::EntityReference:
        out = "&";
        break;
    default:
        break;
    }
    out += node.NodeName();
    // An element is not asked for its value, because NodeValue throws when its content is anything
    // but a single text. Its text still shows, as a #text child.
    if (node.NodeType() != TNodeType::Element) {
        // A null value leaves out the ="..." part, so a comment without content prints as #comment
        // and a doctype as its name only.
        if (const Variant v = node.NodeValue())
            out += "=\"" + *v + "\"";
    }
    if (node.ChildNodes().Count() > 0)
        out += "(" + Describe(node.ChildNodes()) + ")";
    return out;
}

// Joins the nodes with one space, in document order. An empty list gives an empty string.
std::string Describe(const IXMLNodeList& list) {
    std::string out;
    for (int i = 0; i < list.Count(); ++i) {
        if (i)
            out += " ";
        out += Describe(*list.Get(i));
    }
    return out;
}

// Returns the parse error's message and checks on the way that the failed load left the document
// inactive and empty. If the load succeeds, the test is marked failed and the result is an empty
// string, which matches none of the expected messages.
std::string LoadFailure(std::string_view xml) {
    TXMLDocument doc;
    try {
        doc.LoadFromXML(xml);
    } catch (const EDOMParseError& e) {
        EXPECT_FALSE(doc.Active());
        EXPECT_TRUE(doc.IsEmptyDoc());
        return e.Message();
    }
    ADD_FAILURE() << "loaded without error: " << Describe(doc.ChildNodes());
    return {};
}

// One element per level with the innermost one empty: Nested(2) gives <a><a></a></a>.
std::string Nested(int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i)
        s += "<a>";
    for (int i = 0; i < levels; ++i)
        s += "</a>";
    return s;
}

std::string Repeat(std::string_view piece, int times) {
    std::string s;
    for (int i = 0; i < times; ++i)
        s += piece;
    return s;
}

struct TreeCase {
    const char* what;
    std::string xml;
    std::string tree;
    // GoogleTest finds this friend by argument lookup and prints the short description as the test
    // parameter instead of the whole struct.
    friend void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.what; }
};

class LoadTree : public testing::TestWithParam<TreeCase> {};

TEST_P(LoadTree, GivesTheseNodes) {
    const TreeCase& c = GetParam();
    TXMLDocument doc;
    doc.LoadFromXML(c.xml);
    EXPECT_TRUE(doc.Active());
    EXPECT_FALSE(doc.IsEmptyDoc());
    EXPECT_EQ(Describe(doc.ChildNodes()), c.tree) << c.what;
}

// The row with a NUL needs the s suffix: a std::string made from a plain literal would stop at the
// NUL and lose the text behind it. In the row with a byte order mark and an ISO-8859-1
// declaration, C3 and A9 are read as two characters, so two bytes become four. The depth row
// expects 1 + 255 + 1 = 257 elements, of which all but the innermost open a bracket, hence 256
// closing ones.
INSTANTIATE_TEST_SUITE_P(
    Documents, LoadTree,
    testing::Values(
        TreeCase{"the expected referral form",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?><HL7XML><REF_I12><MSH><MSH.1>|</MSH.1>"
                 "<MSH.2>^~\\&amp;</MSH.2></MSH><PID><PID.5>Doe^John</PID.5></PID><OBX><OBX.5>"
                 "note</OBX.5></OBX><AL1><AL1.1>1</AL1.1></AL1></REF_I12></HL7XML>",
                 "HL7XML(REF_I12(MSH(MSH.1(#text=\"|\") MSH.2(#text=\"^~\\&\")) "
                 "PID(PID.5(#text=\"Doe^John\")) OBX(OBX.5(#text=\"note\")) "
                 "AL1(AL1.1(#text=\"1\"))))"},
        TreeCase{"top-level comments, PIs and the doctype in document order; no declaration node",
                 "<?xml version=\"1.0\"?><!--a--><?app run now?><!DOCTYPE HL7XML SYSTEM "
                 "\"none.dtd\"><HL7XML/><!--z--><?end?>",
                 "#comment=\"a\" ?app=\"run now\" !HL7XML HL7XML #comment=\"z\" ?end"},
        TreeCase{"prefixes stay in names; default namespaces change nothing",
                 "<h:HL7XML xmlns:h=\"urn:x\"><REF_I12 xmlns=\"urn:y\"><h:MSH a=\"1\"/></REF_I12>"
                 "</h:HL7XML>",
                 "h:HL7XML(REF_I12(h:MSH))"},
        TreeCase{"a prefix declared on an ancestor", "<r xmlns:p=\"urn:p\"><p:f p:a=\"1\"/></r>",
                 "r(p:f)"},
        TreeCase{"comments and PIs of the internal subset belong to the doctype",
                 "<!DOCTYPE a [<!--c--><?p d?>]><a/>", "!a a"},
        TreeCase{"entity references in attribute values add no nodes",
                 "<!DOCTYPE a SYSTEM \"x.dtd\"><a b=\"&e;\"><c d=\"&f;\"/></a>", "!a a(c)"},
        TreeCase{"nor do they in an attribute default of the subset",
                 "<!DOCTYPE a SYSTEM \"x.dtd\" [<!ATTLIST a b CDATA \"&u;\">]><a>&v;</a>",
                 "!a a(&v)"},
        TreeCase{"white space between elements and in blank elements is dropped",
                 "<r>\n\t <a>x</a> \r\n <b> </b>\t<c>\r\n</c>  </r>", "r(a(#text=\"x\") b c)"},
        TreeCase{"xml:space does not keep blank text",
                 "<r xml:space=\"preserve\"> <a xml:space=\"preserve\">  </a> </r>", "r(a)"},
        TreeCase{"a blank character reference is blank text", "<a>&#32;&#9;&#10;&#13;</a>", "a"},
        TreeCase{"text with other characters keeps its blanks", "<a> x\t</a><!-- -->",
                 "a(#text=\" x\t\") #comment=\" \""},
        TreeCase{"a no-break space is not blank", "<a>\xC2\xA0</a>", "a(#text=\"\xC2\xA0\")"},
        TreeCase{"blank CDATA is kept, markup inside CDATA is text",
                 "<a><![CDATA[ ]]><![CDATA[<b>&amp;</b>]]></a>",
                 "a(#cdata-section=\" \" #cdata-section=\"<b>&amp;</b>\")"},
        TreeCase{"adjacent CDATA sections stay apart and an empty one keeps its place",
                 "<a><![CDATA[x]]><![CDATA[]]><![CDATA[y]]></a>",
                 "a(#cdata-section=\"x\" #cdata-section #cdata-section=\"y\")"},
        TreeCase{"mixed content in order", "<a>x<!--c-->y<?p d?>z<b/> </a>",
                 "a(#text=\"x\" #comment=\"c\" #text=\"y\" ?p=\"d\" #text=\"z\" b)"},
        TreeCase{"empty comment and PI without data have no value", "<a><!----><?p?></a>",
                 "a(#comment ?p)"},
        TreeCase{"predefined entities and character references merge into one text",
                 "<a>&lt;&#x41;&#66;&gt;&quot;&apos;&amp;</a>", "a(#text=\"<AB>\"'&\")"},
        TreeCase{"an internal entity stays a reference node, never expanded",
                 "<!DOCTYPE r [<!ENTITY who \"<b>x</b>y\">]><r>hi &who;!<c>&who;</c></r>",
                 "!r r(#text=\"hi \" &who #text=\"!\" c(&who))"},
        TreeCase{"a reference to an entity declared outside is a node",
                 "<!DOCTYPE r SYSTEM \"outside.dtd\"><r>&somewhere;</r>", "!r r(&somewhere)"},
        TreeCase{"a UTF-8 byte order mark", "\xEF\xBB\xBF<a>\xC3\xA9</a>", "a(#text=\"\xC3\xA9\")"},
        TreeCase{"after a UTF-8 byte order mark the declaration still decides",
                 "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xC3\xA9</a>",
                 "a(#text=\"\xC3\x83\xC2\xA9\")"},
        TreeCase{"ISO-8859-1 decodes to UTF-8",
                 "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><\xE9 \xE9=\"\xE9\">\xE9</\xE9>",
                 "\xC3\xA9(#text=\"\xC3\xA9\")"},
        TreeCase{"windows-1252 decodes to UTF-8",
                 "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\x80\xE9\x93</a>",
                 "a(#text=\"\xE2\x82\xAC\xC3\xA9\xE2\x80\x9C\")"},
        TreeCase{"ISO-8859-2 decodes to UTF-8",
                 "<?xml version='1.0' encoding='ISO-8859-2'?><a>\xB1</a>", "a(#text=\"\xC4\x85\")"},
        TreeCase{"the text ends at the first NUL", "<a>x</a>\0<garbage"s, "a(#text=\"x\")"},
        TreeCase{"libxml2's depth bound: 257 levels are allowed", Nested(257),
                 "a(" + Repeat("a(", 255) + "a" + std::string(256, ')')}));

// The message is the reason, CR LF, "Line: n", CR LF, and then the start of the line where the
// parser stopped, at most 40 characters of it and converted to UTF-8.
struct ErrorCase {
    const char* what;
    std::string xml;
    std::string message;
    friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.what; }
};

class LoadError : public testing::TestWithParam<ErrorCase> {};

TEST_P(LoadError, FailsWithThisMessage) {
    const ErrorCase& c = GetParam();
    EXPECT_EQ(LoadFailure(c.xml), c.message) << c.what;
}

// The 40-character cut can be checked by hand. For 258 levels, <r> takes 3 characters, twelve <a>
// take 36 and one "<" is left. In the row that counts characters, 3 + 30 + 2 + 5 makes 40 although
// the bytes are far more. Bytes that cannot be decoded show as U+FFFD, one for each bad byte in
// these rows. Empty text has no line to show, so its message ends after the line number.
INSTANTIATE_TEST_SUITE_P(
    Documents, LoadError,
    testing::Values(
        ErrorCase{"empty text", "", "Document is empty\r\nLine: 1\r\n"},
        ErrorCase{"an unended root", "<HL7XML>",
                  "Premature end of data in tag HL7XML line 1\r\nLine: 1\r\n<HL7XML>"},
        ErrorCase{"mismatched tags", "<a></b>",
                  "Opening and ending tag mismatch: a line 1 and b\r\nLine: 1\r\n<a></b>"},
        ErrorCase{"no markup", "hello", "Start tag expected, '<' not found\r\nLine: 1\r\nhello"},
        ErrorCase{"text after the root", "<a/>text",
                  "Extra content at the end of the document\r\nLine: 1\r\n<a/>text"},
        ErrorCase{"a NUL inside the root cuts it short", "<a>x\0</a>"s,
                  "Premature end of data in tag a line 1\r\nLine: 1\r\n<a>x"},
        ErrorCase{"the error line's first 40 characters",
                  "<r>\n<x>0123456789012345678901234567890123456789TAIL</y>\n</r>",
                  "Opening and ending tag mismatch: x line 2 and y\r\nLine: 2\r\n"
                  "<x>0123456789012345678901234567890123456"},
        ErrorCase{"the CR of a CR LF is not part of the line", "<r>\r\n</s>\r\n",
                  "Opening and ending tag mismatch: r line 1 and s\r\nLine: 2\r\n</s>"},
        ErrorCase{"the cut counts characters, not bytes",
                  "<r>\n<a>" + Repeat("\xC3\xA9", 30) + "\xE6\x97\xA5\xF0\x9F\x98\x80" +
                      Repeat("\xC3\xA9", 20) + "</b>",
                  "Opening and ending tag mismatch: a line 2 and b\r\nLine: 2\r\n<a>" +
                      Repeat("\xC3\xA9", 30) + "\xE6\x97\xA5\xF0\x9F\x98\x80" +
                      Repeat("\xC3\xA9", 5)},
        ErrorCase{"the cut decodes the declared encoding",
                  "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<\xE9>\xE9</b>",
                  "Opening and ending tag mismatch: \xC3\xA9 line 2 and b\r\nLine: 2\r\n"
                  "<\xC3\xA9>\xC3\xA9</b>"},
        ErrorCase{"a byte order mark is not part of the line", "\xEF\xBB\xBF<a></b>",
                  "Opening and ending tag mismatch: a line 1 and b\r\nLine: 1\r\n<a></b>"},
        ErrorCase{"invalid UTF-8 keeps the reason's inner line break", "<a>\xE9</a>",
                  "Input is not proper UTF-8, indicate encoding !\nBytes: 0xE9 0x3C 0x2F "
                  "0x61\r\nLine: 1\r\n<a>\xEF\xBF\xBD</a>"},
        ErrorCase{"an unknown encoding", "<?xml version=\"1.0\" encoding=\"X-BOGUS-42\"?><a/>",
                  "Unsupported encoding X-BOGUS-42\r\nLine: 1\r\n"
                  "<?xml version=\"1.0\" encoding=\"X-BOGUS-42"},
        ErrorCase{"an undeclared entity without a DTD", "<r>&nope;</r>",
                  "Entity 'nope' not defined\r\nLine: 1\r\n<r>&nope;</r>"},
        ErrorCase{"258 levels", "<r>" + Nested(257) + "</r>",
                  "Excessive depth in document: 256 use XML_PARSE_HUGE option\r\nLine: 1\r\n"
                  "<r>" +
                      Repeat("<a>", 12) + "<"},
        ErrorCase{"an undeclared prefix", "<a:foo/>",
                  "Namespace prefix a on foo is not defined\r\nLine: 1\r\n<a:foo/>"},
        ErrorCase{"an undeclared attribute prefix, on a later line", "<r>\n<x a:b=\"1\"/>\n</r>",
                  "Namespace prefix a for b on x is not defined\r\nLine: 2\r\n<x a:b=\"1\"/>"},
        ErrorCase{"an empty namespace for a prefix", "<a xmlns:p=\"\"/>",
                  "xmlns:p: Empty XML namespace is not allowed\r\nLine: 1\r\n<a xmlns:p=\"\"/>"},
        ErrorCase{
            "the xml prefix bound elsewhere", "<a xmlns:xml=\"urn:x\"/>",
            "xml namespace prefix mapped to wrong URI\r\nLine: 1\r\n<a xmlns:xml=\"urn:x\"/>"},
        ErrorCase{"the xmlns prefix declared", "<a xmlns:xmlns=\"urn:x\"/>",
                  "redefinition of the xmlns prefix is forbidden\r\nLine: 1\r\n"
                  "<a xmlns:xmlns=\"urn:x\"/>"},
        ErrorCase{"a namespace error inside an entity's text",
                  "<!DOCTYPE r [<!ENTITY e \"<p:x/>\">]><r>&e;</r>",
                  "Namespace prefix p on x is not defined\r\nLine: 1\r\n"
                  "<!DOCTYPE r [<!ENTITY e \"<p:x/>\">]><r>&e"},
        ErrorCase{"UTF-16 never gets past its first NUL", "\xFF\xFE<\0a\0/\0>\0"s,
                  "Start tag expected, '<' not found\r\nLine: 1\r\n\xEF\xBF\xBD\xEF\xBF\xBD<"},
        ErrorCase{"an entity reference loop",
                  "<!DOCTYPE r [<!ENTITY e \"&f;\"><!ENTITY f \"&e;\">]><r>&e;</r>",
                  "Detected an entity reference loop\r\nLine: 1\r\n"
                  "<!DOCTYPE r [<!ENTITY e \"&f;\"><!ENTITY f"}));

// Each of the nine levels refers ten times to the one below, so full expansion would give 10^9
// copies of "lol", about 3 GB. The load has to stop with an error before that, and the message
// carries only the first 40 characters of the single long line.
TEST(XmlLoad, BillionLaughsFailsWithoutExpanding) {
    std::string xml = "<!DOCTYPE lolz [<!ENTITY lol0 \"lol\">";
    for (int i = 1; i <= 9; ++i)
        xml += "<!ENTITY lol" + std::to_string(i) + " \"" +
               Repeat("&lol" + std::to_string(i - 1) + ";", 10) + "\">";
    xml += "]><lolz>&lol9;</lolz>";
    EXPECT_EQ(LoadFailure(xml), "Detected an entity reference loop\r\nLine: 1\r\n"
                                "<!DOCTYPE lolz [<!ENTITY lol0 \"lol\"><!EN");
}

// A large entity referenced many times: expanding it would take a gigabyte.
TEST(XmlLoad, ManyReferencesToALargeEntityStayReferences) {
    const int refs = 10000;
    const std::string xml = "<!DOCTYPE r [<!ENTITY big \"" + std::string(100000, 'x') + "\">]><r>" +
                            Repeat("&big;", refs) + "</r>";
    TXMLDocument doc;
    doc.LoadFromXML(xml);
    const IXMLNodeList& top = doc.ChildNodes();
    // The doctype is a top-level node of its own at position 0, so the root is at position 1.
    ASSERT_EQ(top.Count(), 2);
    const IXMLNodeList& children = top.Get(1)->ChildNodes();
    // This has to be an ASSERT: with fewer children the loop would run into the list's bounds
    // error instead of showing the wrong count.
    ASSERT_EQ(children.Count(), refs);
    for (int i = 0; i < refs; ++i) {
        const IXMLNodePtr n = children.Get(i);
        ASSERT_EQ(n->NodeType(), TNodeType::EntityReference);
        // The name is the bare entity name, without "&" and ";". The reference node has no
        // children either, so the entity's text is not reachable through it.
        ASSERT_EQ(n->NodeName(), "big");
        ASSERT_EQ(n->ChildNodes().Count(), 0);
    }
}

// An embedded attachment: one field far larger than libxml2's own tree accepts
// for a text node (10 MB without XML_PARSE_HUGE).
TEST(XmlLoad, AHugeFieldValueLoadsWhole) {
    // 24 MiB, well past the 10 MB bound. The letters set below at every 77th byte vary with their
    // position (a at 0, z at 77, y at 154), so a piece that is lost, repeated or moved changes the
    // comparison; a plain run of A would hide a swap.
    std::string value(24 << 20, 'A');
    for (std::size_t i = 0; i < value.size(); i += 77)
        value[i] = char('a' + i % 26);
    TXMLDocument doc;
    doc.LoadFromXML("<HL7XML><OBX.5>" + value + "</OBX.5></HL7XML>");
    const IXMLNodePtr field = doc.ChildNodes().Get(0)->ChildNodes().Get(0);
    // The comparison sits inside EXPECT_TRUE because a failing EXPECT_EQ would print both strings
    // in full.
    EXPECT_TRUE(field->NodeValue() == value);
}

// Every way a document can name a local file; none may even open it.
// Texts of any length load whole however libxml2 hands them over, in one piece
// or in many (references, line ends, characters of up to four bytes), alone in
// an element or beside other nodes; blank ones are dropped at any length.
TEST(XmlLoad, TextsOfAnyLengthLoadWhole) {
    // The same text before and after parsing. The entity becomes "&", CR LF becomes LF and the
    // character reference becomes four UTF-8 bytes, so each piece reads back as exactly 16 bytes.
    const std::string raw = "abc&amp;d\r\n\xC3\xA9\xE2\x82\xAC&#x10000; ";
    const std::string read = "abc&d\n\xC3\xA9\xE2\x82\xAC\xF0\x90\x80\x80 ";
    // The lengths are those of the text as read. At 65536 the value is exactly 4096 pieces with no
    // filler; 65535 gives 4095 pieces and 15 filler characters, and 65537 gives 4096 pieces and
    // one. That puts the neighbours of a power of two to the test, besides one short text and two
    // much longer ones.
    for (const std::size_t length :
         {std::size_t(100), std::size_t(65535), std::size_t(65536), std::size_t(65537),
          std::size_t(300) << 10, (std::size_t(3) << 20) + 7}) {
        SCOPED_TRACE(length);
        std::string xml, value;
        // Stops before the value would pass the length, so the subtraction below cannot wrap
        // around. For 100 it takes six pieces, 96 bytes, and leaves 4 to fill.
        while (value.size() + read.size() <= length) {
            xml += raw;
            value += read;
        }
        // The source has to be filled before the value: both take the missing length from
        // value.size(), which the next line brings up to the full length.
        xml.append(length - value.size(), 'x');
        value.append(length - value.size(), 'x');

        TXMLDocument doc;
        doc.LoadFromXML("<r><F>" + xml + "</F><G>" + xml + "<E/>" + xml + "</G><C><![CDATA[" +
                        value + "]]></C><B>" + std::string(length, ' ') + "</B><I>" +
                        std::string(length, '\n') + "i</I></r>");
        const IXMLNodeList& fields = doc.ChildNodes().Get(0)->ChildNodes();
        ASSERT_EQ(fields.Count(), 5);
        // The same text is read three ways: as the element's value, as the value of its text child
        // and as a kept text. All three have to be whole.
        EXPECT_TRUE(fields.ValueAt(0) == value);
        EXPECT_TRUE(fields.Get(0)->ChildNodes().Get(0)->NodeValue() == value);
        EXPECT_TRUE(fields.KeptTextAt(0).View() == value);

        const IXMLNodeList& mixed = fields.Get(1)->ChildNodes();
        // The element in the middle must split the text in two, without joining the halves or
        // losing the second.
        ASSERT_EQ(mixed.Count(), 3);
        EXPECT_TRUE(mixed.ValueAt(0) == value);
        EXPECT_TRUE(mixed.KeptTextAt(2).View() == value);
        // An element whose content is more than one text has no value to give, and the list read
        // throws just as the node would.
        EXPECT_THROW((void)fields.ValueAt(1), EXMLDocError);

        const IXMLNodeList& cdata = fields.Get(2)->ChildNodes();
        EXPECT_EQ(cdata.Get(0)->NodeType(), TNodeType::CData);
        EXPECT_TRUE(cdata.ValueAt(0) == value);
        EXPECT_TRUE(cdata.KeptTextAt(0).View() == value);
        // Blank text leaves no child behind however long it is, so the element's value is null and
        // not an empty string.
        EXPECT_EQ(fields.Get(3)->ChildNodes().Count(), 0);
        EXPECT_FALSE(fields.ValueAt(3));
        // One character that is not blank keeps the whole text, including all the line feeds
        // before it.
        EXPECT_TRUE(fields.ValueAt(4) == std::string(length, '\n') + "i");
    }
}

// In a one-byte encoding the text in UTF-8 can be longer than the document's
// own bytes, and it still loads whole.
TEST(XmlLoad, TextLongerThanTheDocumentLoadsWhole) {
    // Each of these bytes becomes two in UTF-8. With 204800 per field, the two texts need 819200
    // bytes while the document has little more than 409600, so the document's size is no upper
    // bound for the text's size.
    for (const std::size_t length : {std::size_t(1000), std::size_t(200) << 10}) {
        TXMLDocument doc;
        doc.LoadFromXML("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><F>" +
                        std::string(length, '\xE9') + "</F><G>" + std::string(length, '\xFC') +
                        "</G></r>");
        std::string e, u;
        for (std::size_t i = 0; i < length; ++i) {
            e += "\xC3\xA9";
            u += "\xC3\xBC";
        }
        const IXMLNodeList& fields = doc.ChildNodes().Get(0)->ChildNodes();
        EXPECT_TRUE(fields.ValueAt(0) == e) << length;
        EXPECT_TRUE(fields.ValueAt(1) == u) << length;
    }
}

// A kept value stays whole once its document is gone and keeps nothing else
// of it alive; a long one is the document's own text, not a copy of it.
TEST(XmlLists, KeptTextsOutliveTheirDocumentAlone) {
    // 1 MiB, with letters that depend on the position so that a text cut or shifted after the
    // document is gone cannot compare equal.
    std::string longValue(1 << 20, 'v');
    for (std::size_t i = 0; i < longValue.size(); i += 101)
        longValue[i] = char('a' + i % 26);
    // A weak pointer watches the root node without keeping it alive, which lets the test tell when
    // the node is really released.
    std::weak_ptr<const IXMLNode> root;
    TextValue shortKept, longKept;
    {
        TXMLDocument doc;
        doc.LoadFromXML("<r><S>short</S><L>" + longValue + "</L></r>");
        const IXMLNodePtr held = doc.ChildNodes().Get(0);
        root = held;
        const IXMLNodeList& fields = held->ChildNodes();
        shortKept = fields.KeptTextAt(0);
        longKept = fields.KeptTextAt(1);
        // Equal addresses show that the kept value points at the same characters the list gives
        // out.
        EXPECT_EQ(longKept.View().data(), fields.ValueAt(1)->data());
        doc.LoadFromXML("<r>next</r>");
        // Loading again does not release the old root yet, because the handed-out pointer in this
        // block still owns it.
        EXPECT_FALSE(root.expired());
    }
    // Both the document and the held node are gone here while the two kept texts live on. The root
    // must have expired, so keeping a text does not keep the tree.
    EXPECT_TRUE(root.expired());
    EXPECT_EQ(shortKept.View(), "short");
    EXPECT_TRUE(longKept.View() == longValue);
}

TEST(XmlLoad, ExternalResourcesAreNeverOpened) {
    // The process id in the name keeps test runs going on at the same time out of each other's
    // files.
    const auto dir =
        std::filesystem::temp_directory_path() / ("xml_document_test." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string secret = (dir / "secret.txt").string();
    // The files are written and closed before any watch is set. Done later, the test's own opening
    // of them would be recorded as an event.
    std::ofstream(secret) << "SECRET";
    const std::string dtd = (dir / "secret.dtd").string();
    std::ofstream(dtd) << "<!ENTITY leak \"LEAK\">";

    // Without the non-blocking flag the read at the end would wait forever in the good case, where
    // no event ever comes.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, secret.c_str(), IN_OPEN | IN_ACCESS), 0);
    ASSERT_GE(inotify_add_watch(watch, dtd.c_str(), IN_OPEN | IN_ACCESS), 0);

    struct Case {
        std::string xml;
        std::string tree; // empty: a parse error is expected
    };
    // An external entity in content stays a reference node, and one named in a doctype or a
    // parameter entity is not read. In an attribute value there is no place for a reference node,
    // so that document fails to load. The XInclude element remains an ordinary element.
    const std::vector<Case> cases = {
        {"<!DOCTYPE r [<!ENTITY ext SYSTEM \"" + secret + "\">]><r>&ext;</r>", "!r r(&ext)"},
        {"<!DOCTYPE r [<!ENTITY ext SYSTEM \"file://" + secret + "\">]><r>a&ext;</r>",
         "!r r(#text=\"a\" &ext)"},
        {"<!DOCTYPE r PUBLIC \"-//X//Y//EN\" \"" + dtd + "\"><r>&leak;</r>", "!r r(&leak)"},
        {"<!DOCTYPE r [<!ENTITY % pe SYSTEM \"" + dtd + "\"> %pe;]><r/>", "!r r"},
        {"<!DOCTYPE r [<!ENTITY ext SYSTEM \"" + secret + "\">]><r a=\"&ext;\"/>", ""},
        {"<r xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"" + secret +
             "\" parse=\"text\"/></r>",
         "r(xi:include)"},
    };
    for (const Case& c : cases) {
        TXMLDocument doc;
        if (c.tree.empty()) {
            EXPECT_THROW(doc.LoadFromXML(c.xml), EDOMParseError) << c.xml;
        } else {
            doc.LoadFromXML(c.xml);
            EXPECT_EQ(Describe(doc.ChildNodes()), c.tree) << c.xml;
        }
    }

    char events[4096];
    errno = 0;
    // With no event queued, a non-blocking inotify read returns -1 and sets EAGAIN. Any opening or
    // reading of the two files since the watches were set would return event bytes instead. The
    // errno check tells this from other read errors.
    EXPECT_EQ(read(watch, events, sizeof events), -1) << "a local file was opened";
    EXPECT_EQ(errno, EAGAIN);
    close(watch);
    std::filesystem::remove_all(dir);
}

struct ValueCase {
    const char* what;
    std::string xml;
    Variant value;
    // When this is set, the value is not looked at and the read has to throw.
    bool throws = false;
    friend void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.what; }
};

class RootValue : public testing::TestWithParam<ValueCase> {};

// The value of the last top-level node.
TEST_P(RootValue, Is) {
    const ValueCase& c = GetParam();
    TXMLDocument doc;
    doc.LoadFromXML(c.xml);
    const IXMLNodeList& top = doc.ChildNodes();
    // Taking the last node lets a case put a doctype before its element, or ask for a comment or
    // processing instruction by placing it after the root.
    const IXMLNodePtr node = top.Get(top.Count() - 1);
    if (c.throws) {
        try {
            (void)node->NodeValue();
            // Reached only if the read did not throw. The try block is written out by hand so that
            // the message can be compared too.
            ADD_FAILURE() << c.what << ": no error";
        } catch (const EXMLDocError& e) {
            EXPECT_EQ(e.Message(), "Element does not contain a single text node") << c.what;
        }
    } else {
        EXPECT_EQ(node->NodeValue(), c.value) << c.what;
    }
}

// An element's value follows one rule: null without children, the text when the only child is a
// text node, an error for anything else. Even a single CDATA section is an error. Blank text is
// dropped at loading, so an element with only blanks counts as having no children.
INSTANTIATE_TEST_SUITE_P(
    Nodes, RootValue,
    testing::Values(
        ValueCase{"an element without children", "<F/>", std::nullopt},
        ValueCase{"an element with an end tag and nothing in it", "<F></F>", std::nullopt},
        ValueCase{"an element with only blanks", "<F> \t</F>", std::nullopt},
        ValueCase{"a single text", "<F> Doe^John </F>", " Doe^John "},
        ValueCase{"text made of references", "<F>&lt;&#233;</F>", "<\xC3\xA9"},
        ValueCase{"an element child", "<F><G>x</G></F>", {}, true},
        ValueCase{"text and a comment", "<F>x<!--c--></F>", {}, true},
        ValueCase{"only a comment", "<F><!--c--></F>", {}, true},
        ValueCase{"a CDATA child", "<F><![CDATA[x]]></F>", {}, true},
        ValueCase{"a PI child", "<F><?p x?></F>", {}, true},
        ValueCase{
            "an entity reference child", "<!DOCTYPE F [<!ENTITY e \"x\">]><F>&e;</F>", {}, true},
        ValueCase{"a comment's own text", "<F/><!-- c -->", " c "},
        ValueCase{"a PI's data", "<F/><?target some data?>", "some data"},
        ValueCase{"a doctype", "<!DOCTYPE F><F/>", std::nullopt}));

TEST(XmlValue, TextNodesHoldTheirText) {
    TXMLDocument doc;
    doc.LoadFromXML("<F>a<![CDATA[b]]></F>");
    // The element itself would throw here, having two children, but each child still answers for
    // its own text.
    const IXMLNodeList& children = doc.ChildNodes().Get(0)->ChildNodes();
    EXPECT_EQ(children.Get(0)->NodeValue(), "a");
    EXPECT_EQ(children.Get(1)->NodeValue(), "b");
    EXPECT_EQ(children.Get(1)->NodeType(), TNodeType::CData);
}

TEST(XmlValue, VarToStr) {
    EXPECT_EQ(VarToStr(std::string("x")), "x");
    // An empty string is a value and converts to itself; only null fails to convert.
    EXPECT_EQ(VarToStr(std::string()), "");
    EXPECT_EQ(VarToView(std::string_view("x")), "x");
    // The first round converts a null Variant to a string, the second a null view. Both must fail
    // with the same message.
    for (int borrowed = 0; borrowed < 2; ++borrowed) {
        try {
            if (borrowed)
                (void)VarToView(std::nullopt);
            else
                (void)VarToStr(Variant());
            ADD_FAILURE() << "no error";
        } catch (const EVariantTypeCastError& e) {
            EXPECT_EQ(e.Message(), "Could not convert variant of type (Null) into type (String)");
        }
    }
}

// What a list gives without handing a node out must be what the node gives.
void ExpectBorrowedAgrees(const IXMLNodeList& list, const std::string& where) {
    // Walks the whole tree below the list. For each position it compares the reads made through
    // the list with those made through the node, then goes down into the children, extending the
    // path that failures print.
    for (int i = 0; i < list.Count(); ++i) {
        const IXMLNodePtr node = list.Get(i);
        const std::string at = where + "/" + std::to_string(i);
        // Addresses are compared, not contents: the list has to give the very node object it hands
        // out, and the name as a reference to that node's own string.
        EXPECT_EQ(&list.Item(i), node.get()) << at;
        EXPECT_EQ(list.Get(i).get(), node.get()) << at;
        EXPECT_EQ(&list.NameAt(i), &node->NodeName()) << at;
        std::string byValue, byView, byList;
        // Each way of reading is turned into a string, whether it gives a value, null or an error,
        // so one comparison covers all three outcomes, including the error's message.
        try {
            byValue = node->NodeValue().value_or("(null)");
        } catch (const EXMLDocError& e) {
            byValue = "error: " + e.Message();
        }
        try {
            byView = std::string(node->NodeValueView().value_or("(null)"));
        } catch (const EXMLDocError& e) {
            byView = "error: " + e.Message();
        }
        try {
            byList = std::string(list.ValueAt(i).value_or("(null)"));
        } catch (const EXMLDocError& e) {
            byList = "error: " + e.Message();
        }
        std::string byKept;
        try {
            byKept = std::string(list.KeptTextAt(i).View());
        } catch (const EXMLDocError& e) {
            byKept = "error: " + e.Message();
        } catch (const EVariantTypeCastError&) {
            // A kept text cannot be null, so this read reports null by throwing the conversion
            // error. It is mapped to the same word the other reads use.
            byKept = "(null)";
        }
        EXPECT_EQ(byView, byValue) << at;
        EXPECT_EQ(byList, byValue) << at;
        EXPECT_EQ(byKept, byValue) << at;
        ExpectBorrowedAgrees(node->ChildNodes(), at + " " + node->NodeName());
    }
    // The nearest indexes outside on both sides. For an empty list they are -1 and 0, so this part
    // runs even when the loop above had nothing to visit.
    for (int bad : {-1, list.Count()}) {
        const std::string message = "List index out of bounds (" + std::to_string(bad) + ")";
        // The reads return different types, so the lambda takes each as a callable. Every one of
        // them must throw with the bad index in the message, for example "List index out of bounds
        // (-1)".
        auto expectOut = [&](auto read) {
            try {
                read();
                ADD_FAILURE() << where << ": index " << bad << " read";
            } catch (const EXMLDocError& e) {
                EXPECT_EQ(e.Message(), message) << where;
            }
        };
        expectOut([&] { (void)list.Item(bad); });
        expectOut([&] { (void)list.NameAt(bad); });
        expectOut([&] { (void)list.ValueAt(bad); });
        expectOut([&] { (void)list.KeptTextAt(bad); });
    }
}

TEST(XmlLists, BorrowedReadsAgreeWithHandedOutNodes) {
    const std::string longText(300 << 10, 'L');
    const std::string documents[] = {
        "<?p d?><!DOCTYPE r [<!ENTITY e \"x\">]><!--c--><r><F>one</F><G/><H>a<!--b-->c</H>"
        "<I><![CDATA[d]]></I><J>&e;</J><K><L>deep</L></K><p:M xmlns:p=\"urn:p\">ns</p:M></r>",
        "<HL7XML><REF_I12><MSH><MSH.1>|</MSH.1><MSH.2>^~\\&amp;</MSH.2></MSH></REF_I12></HL7XML>",
        // Long texts of every kind, alone and beside other nodes.
        "<?p " + longText + "?><r><F>" + longText + "</F><H>" + longText + "<G/>" + longText +
            "</H><I><![CDATA[" + longText + "]]></I><!--" + longText + "--></r>",
    };
    for (const std::string& xml : documents) {
        TXMLDocument doc;
        doc.LoadFromXML(xml);
        // Only the first 80 characters name the document in failures, since one of them holds
        // texts of 300 KiB.
        ExpectBorrowedAgrees(doc.ChildNodes(), xml.substr(0, 80));
    }
    TXMLDocument none;
    // A document that never loaded still gives a list; it is empty and checks its bounds like the
    // others.
    ExpectBorrowedAgrees(none.ChildNodes(), "no document");
}

// Enough children for many blocks of node objects, read from several threads at
// once: each position is one node, the same object for every reader.
TEST(XmlLists, ManyChildrenReadConcurrentlyAreEachTheirOwnNode) {
    const int n = 40000;
    std::string xml = "<r>";
    // Every third element gets a comment before its number, so it has two children and the others
    // one. The number is the last child in both cases, which is how the readers find it.
    for (int i = 0; i < n; ++i)
        xml += (i % 3 ? "<e>" : "<e><!--x-->") + std::to_string(i) + "</e>";
    TXMLDocument doc;
    doc.LoadFromXML(xml + "</r>");
    const IXMLNodeList& children = doc.ChildNodes().Get(0)->ChildNodes();
    ASSERT_EQ(children.Count(), n);

    const int readers = 6;
    std::vector<std::vector<const IXMLNode*>> seen(readers);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < readers; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < n; ++k) {
                // Odd readers go from the last position to the first, so the threads reach the
                // same nodes in different orders and some positions are first touched from either
                // end.
                const int i = t % 2 ? n - 1 - k : k;
                const IXMLNodePtr e = children.Get(i);
                const IXMLNodeList& inner = e->ChildNodes();
                const IXMLNodePtr text = inner.Get(inner.Count() - 1);
                if (text->NodeValue() != std::to_string(i) || text->NodeType() != TNodeType::Text ||
                    inner.Count() != (i % 3 ? 1 : 2))
                    ++wrong;
                // Needs no lock: the outer vector has its full size before the threads start, and
                // each thread appends only to its own entry.
                seen[std::size_t(t)].push_back(e.get());
            }
            // Puts the backward readers' pointers into document order, so that entry i means
            // position i for everyone and the vectors can be compared as a whole.
            if (t % 2)
                std::reverse(seen[std::size_t(t)].begin(), seen[std::size_t(t)].end());
        });
    }
    // All threads must be joined before the counter and the vectors are read, and before the
    // locals they refer to go out of scope.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
    for (int t = 1; t < readers; ++t)
        EXPECT_TRUE(seen[std::size_t(t)] == seen[0]) << "reader " << t;
    // After sorting, equal pointers would be neighbours and std::unique would return an earlier
    // end. Getting the end back shows that no two positions share a node.
    std::vector<const IXMLNode*> distinct = seen[0];
    std::sort(distinct.begin(), distinct.end());
    EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());
}

TEST(XmlLists, SameListEveryTimeAndBoundsChecked) {
    TXMLDocument doc;
    doc.LoadFromXML("<r><a/><b/></r>");
    const IXMLNodePtr root = doc.ChildNodes().Get(0);
    // Callers may hold a reference to a list, so asking twice has to give the same object and not
    // a new one.
    EXPECT_EQ(&root->ChildNodes(), &root->ChildNodes());
    EXPECT_EQ(&doc.ChildNodes(), &doc.ChildNodes());
    EXPECT_EQ(root->ChildNodes().Get(1)->NodeName(), "b");
    // The list has two nodes, so 2 is the first index past the end.
    for (int bad : {-1, 2, 1000})
        EXPECT_THROW((void)root->ChildNodes().Get(bad), EXMLDocError) << bad;
    EXPECT_THROW((void)doc.ChildNodes().Get(1), EXMLDocError);
    const IXMLNodePtr leaf = root->ChildNodes().Get(0);
    // An element without children still has a usable list, with a count of 0 and the same bounds
    // check.
    EXPECT_EQ(leaf->ChildNodes().Count(), 0);
    EXPECT_THROW((void)leaf->ChildNodes().Get(0), EXMLDocError);
}

TEST(XmlDocument, EmptyDocumentTest) {
    TXMLDocument doc;
    EXPECT_FALSE(doc.Active());
    EXPECT_TRUE(doc.IsEmptyDoc());
    EXPECT_EQ(doc.ChildNodes().Count(), 0);
    // Before any load the list exists and is empty, and reading from it throws the usual bounds
    // error.
    EXPECT_THROW((void)doc.ChildNodes().Get(0), EXMLDocError);

    doc.LoadFromXML("<a/>");
    EXPECT_TRUE(doc.Active());
    EXPECT_FALSE(doc.IsEmptyDoc());

    // A failed load does not bring back the document loaded before it. The object ends up inactive
    // and empty, as if nothing had been loaded.
    EXPECT_THROW(doc.LoadFromXML(std::string_view()), EDOMParseError);
    EXPECT_FALSE(doc.Active());
    doc.LoadFromXML("<a/>");
    EXPECT_THROW(doc.LoadFromXML("<a>"), EDOMParseError);
    EXPECT_FALSE(doc.Active());
    EXPECT_TRUE(doc.IsEmptyDoc());
    EXPECT_EQ(doc.ChildNodes().Count(), 0);

    // The same object can load again after a failure.
    doc.LoadFromXML("<b>x</b>");
    EXPECT_EQ(Describe(doc.ChildNodes()), "b(#text=\"x\")");
}

TEST(XmlDocument, NodesOutliveTheirDocument) {
    // Four kinds of handle are taken from the first document: two owning node pointers, a plain
    // pointer to a child list and a borrowed view of a text. The last two own nothing and stay
    // valid here because the field node is held.
    IXMLNodePtr field, text;
    const IXMLNodeList* fieldChildren = nullptr;
    std::string_view value;
    {
        TXMLDocument doc;
        doc.LoadFromXML("<HL7XML><F>first</F><G/></HL7XML>");
        field = doc.ChildNodes().Get(0)->ChildNodes().Get(0);
        fieldChildren = &field->ChildNodes();
        text = fieldChildren->Get(0);
        value = *field->NodeValueView();

        // Replacing the document, and then failing to load another, must leave the earlier nodes
        // unchanged.
        doc.LoadFromXML("<HL7XML><F>second</F></HL7XML>");
        EXPECT_EQ(VarToStr(doc.ChildNodes().Get(0)->ChildNodes().Get(0)->NodeValue()), "second");
        EXPECT_EQ(VarToStr(field->NodeValue()), "first");

        EXPECT_THROW(doc.LoadFromXML("<broken"), EDOMParseError);
        EXPECT_EQ(VarToStr(field->NodeValue()), "first");
    }
    // The document object is gone; what was handed out still answers.
    EXPECT_EQ(field->NodeName(), "F");
    EXPECT_EQ(&field->ChildNodes(), fieldChildren);
    EXPECT_EQ(fieldChildren->Count(), 1);
    EXPECT_EQ(fieldChildren->Get(0)->NodeValue(), "first");
    EXPECT_EQ(value, "first");
    // The list pointer and the view are checked before this line and not used after it. From here
    // the text node stands alone and has to answer without the pointer to its parent element.
    field.reset();
    EXPECT_EQ(text->NodeName(), "#text");
    EXPECT_EQ(text->NodeValue(), "first");
}

// Captures what reaches the process's stderr while it lives.
class StderrCapture {
public:
    // Points descriptor 2 at a temporary file, so output that bypasses the C stream is caught as
    // well. The flush first sends anything already buffered to the real stderr. The duplicate in
    // saved_ is what makes the way back possible.
    StderrCapture() {
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_ = dup(2);
        dup2(fileno(file_), 2);
    }
    // Has to be called exactly once: it restores descriptor 2 and closes both the saved descriptor
    // and the file.
    std::string Finish() {
        // Flushing before the switch puts buffered output into the file; after it, that text would
        // go to the real stderr and be missed.
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        std::string text;
        // Descriptor 2 shared the file's position, so writing has moved it to the end. Reading has
        // to start over from the beginning.
        std::rewind(file_);
        // The character is kept in an int so that EOF stays distinct from every byte value.
        for (int c; (c = std::fgetc(file_)) != EOF;)
            text += char(c);
        std::fclose(file_);
        return text;
    }

private:
    std::FILE* file_;
    int saved_;
};

std::atomic<int> callerHandlerCalls{0};
void CallerHandler(void*, xmlErrorPtr) {
    ++callerHandlerCalls;
}

TEST(XmlErrors, NothingReachesStderrAndTheCallersHandlerIsKept) {
    // Stands for an application that has its own libxml2 error handler installed before it uses
    // TXMLDocument.
    xmlSetStructuredErrorFunc(nullptr, CallerHandler);
    callerHandlerCalls = 0;
    StderrCapture capture;
    // A mix of documents with errors in the encoding, the namespaces, the structure and an
    // external DTD. Whether each one loads does not matter here, so the parse error is ignored;
    // only where the reports go is checked.
    const char* inputs[] = {
        "<a>\xE9</a>",
        "<?xml version=\"1.0\" encoding=\"X-BOGUS-42\"?><a/>",
        "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\x81</a>",
        "<?xml version=\"1.1\"?><p:a/>",
        "<!DOCTYPE r SYSTEM \"/nonexistent/x.dtd\"><r>&e;</r>",
        "<a>",
    };
    for (const char* xml : inputs) {
        TXMLDocument doc;
        try {
            doc.LoadFromXML(xml);
        } catch (const EDOMParseError&) {
        }
    }
    // Finishing the capture first gives the process its stderr back before any failure is
    // reported.
    EXPECT_EQ(capture.Finish(), "");
    EXPECT_EQ(callerHandlerCalls, 0);

    // Our handler was only borrowed: libxml2 reports to the caller's again.
    xmlDocPtr d = xmlReadMemory("<a>", 3, nullptr, nullptr, 0);
    EXPECT_EQ(d, nullptr);
    // Parsing the unended "<a>" directly must reach the caller's handler. It shows that the zero
    // above was not due to a handler that had been removed.
    EXPECT_GT(callerHandlerCalls, 0);
    // Passing null puts back libxml2's default, so the tests that follow do not run with this
    // handler.
    xmlSetStructuredErrorFunc(nullptr, nullptr);
}

// Each thread loads one document over and over while the others produce different errors. A
// message, line number or line text that leaked from another thread would not match the expected
// string.
TEST(XmlErrors, ConcurrentLoadsKeepTheirOwnErrors) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<a></b>", "Opening and ending tag mismatch: a line 1 and b\r\nLine: 1\r\n<a></b>"},
        {"hello", "Start tag expected, '<' not found\r\nLine: 1\r\nhello"},
        {"<r/>\n<x/>y", "Extra content at the end of the document\r\nLine: 2\r\n<x/>y"},
        {"<ok/>", ""},
    };
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (const auto& [xml, message] : cases) {
        // The init captures give each thread its own copies of the two strings; C++17 does not
        // allow a lambda to capture structured bindings directly.
        threads.emplace_back([&, xml = xml, message = message] {
            for (int i = 0; i < 300; ++i) {
                TXMLDocument doc;
                // Stays empty when the load succeeds, which is what the well-formed case expects.
                std::string got;
                try {
                    doc.LoadFromXML(xml);
                } catch (const EDOMParseError& e) {
                    got = e.Message();
                }
                if (got != message)
                    ++wrong;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
}

} // namespace
