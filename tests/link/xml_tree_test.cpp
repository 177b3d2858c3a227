// SPDX-License-Identifier: Apache-2.0
// The shape of a loaded document: its lists, where each node sits, and an
// element's attributes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "link/exception.h"
#include "link/xml_document.h"
#include "tests/support/xml_describe.h"

using namespace std::string_literals;

namespace {

// Every node of `list` names `parent` as its parent and its own position in it.
void ExpectPlaced(const IXMLNodeList& list, const IXMLNode* parent, const std::string& where,
                  int& checked) {
    // Walks the tree depth first, and the path built in "at" goes down with each call, so a
    // failure names the whole route to the node, as in "/0 r/2 H". An empty list ends the
    // recursion.
    for (int i = 0; i < list.Count(); ++i) {
        const IXMLNode& node = list.Item(i);
        const std::string at = where + "/" + std::to_string(i) + " " + node.NodeName();
        // A fatal assertion returns from this call only. The calls further up carry on with their
        // next sibling, so one misplaced node can be followed by further reports from elsewhere in
        // the tree.
        ASSERT_EQ(node.ParentNode(), parent) << at;
        ASSERT_EQ(node.IndexInParent(), i) << at;
        // The same question asked through the pointer that Get hands out, so both ways of reaching
        // a node must name the same parent.
        ASSERT_EQ(list.Get(i)->ParentNode(), parent) << at;
        ++checked;
        ExpectPlaced(node.ChildNodes(), &node, at, checked);
    }
}

// Builds one root with n children whose texts are their own indexes. Every third child, starting
// at 0, has a comment before its number and so two child nodes; the others have a lone text. With
// n = 4, children 0 and 3 have two nodes and children 1 and 2 have one.
// ManyChildrenAreEachTheirOwnNode relies on this same rule of i % 3.
std::string ManyChildren(int n) {
    std::string xml = "<r>";
    for (int i = 0; i < n; ++i)
        xml += (i % 3 ? "<e>" : "<e><!--x-->") + std::to_string(i) + "</e>";
    return xml + "</r>";
}

TEST(XmlTree, EveryNodeKnowsItsParentAndPlace) {
    const std::string documents[] = {
        "<?xml version=\"1.0\"?><HL7XML><REF_I12><MSH><MSH.1>|</MSH.1><MSH.2>^~\\&amp;</MSH.2>"
        "</MSH><PID><PID.5>Doe^John</PID.5></PID></REF_I12></HL7XML>",
        "<!--a--><?app run?><!DOCTYPE r [<!ENTITY e \"x\">]><r>t<F>one</F><G/><H>a<!--b-->c</H>"
        "<I><![CDATA[d]]></I><J>&e;</J><K><L>deep</L></K></r><!--z-->",
        // Many blocks of node objects, with a lone text or two children each.
        ManyChildren(40000),
    };
    for (const std::string& xml : documents) {
        TXMLDocument doc;
        doc.LoadFromXML(xml);
        int checked = 0;
        // Top-level nodes are expected to have a null parent, not some node standing for the
        // document. The label is cut to 40 characters because the last document is very long.
        ExpectPlaced(doc.ChildNodes(), nullptr, xml.substr(0, 40), checked);
        // Without this count the test would pass on a document that loaded as empty, since the
        // walk would then have nothing to compare.
        EXPECT_GT(checked, 3) << xml.substr(0, 40);
    }
}

// A field's text is made from the field's own record; it still has the field
// as its parent.
TEST(XmlTree, AFieldsLoneTextHasTheFieldAsParent) {
    TXMLDocument doc;
    doc.LoadFromXML("<HL7XML><PID><PID.5>Doe^John</PID.5></PID></HL7XML>");
    const IXMLNode& pid = doc.ChildNodes().Item(0).ChildNodes().Item(0);
    const IXMLNode& field = pid.ChildNodes().Item(0);
    const IXMLNode& text = field.ChildNodes().Item(0);
    EXPECT_EQ(text.NodeType(), TNodeType::Text);
    // Compares addresses, not contents: the parent must be the very object that the list gave for
    // the field.
    EXPECT_EQ(text.ParentNode(), &field);
    EXPECT_EQ(text.IndexInParent(), 0);
    EXPECT_EQ(field.ParentNode(), &pid);
    // The parent of PID is the top-level element, which has no parent itself but still has an
    // index, 0, in the document's own list.
    EXPECT_EQ(pid.ParentNode()->ParentNode(), nullptr);
    EXPECT_EQ(pid.ParentNode()->IndexInParent(), 0);
}

// One document and the description its loaded tree must give. The description puts attributes in
// square brackets and children in round ones, with a text shown as #text. Values stand in it
// unescaped, so a quote inside a value appears as a bare quote.
struct AttributeCase {
    const char* what;
    std::string xml;
    std::string tree;
    // GoogleTest finds this friend through the argument's type and prints the case's short title
    // with it, instead of a dump of the object's bytes.
    friend void PrintTo(const AttributeCase& c, std::ostream* os) { *os << c.what; }
};

class Attributes : public testing::TestWithParam<AttributeCase> {};

TEST_P(Attributes, AreThese) {
    const AttributeCase& c = GetParam();
    TXMLDocument doc;
    doc.LoadFromXML(c.xml);
    // One string comparison checks names, values, their order and the nesting at once, so an
    // attribute that is lost, added or moved to another element fails the case.
    EXPECT_EQ(Describe(doc.ChildNodes()), c.tree) << c.what;
}

// The document strings pass through two layers of escaping, first C++ and then XML. In the
// ISO-8859-1 case the single byte E9 goes in and the two UTF-8 bytes C3 A9 are expected back, for
// the element's name, the attribute's name and the value alike.
INSTANTIATE_TEST_SUITE_P(
    Elements, Attributes,
    testing::Values(
        AttributeCase{"in document order, namespace declarations where they are written",
                      "<r b=\"1\" xmlns:p=\"urn:p\" c=\"2\" xmlns=\"urn:d\" p:k='3'/>",
                      "r[b=\"1\" xmlns:p=\"urn:p\" c=\"2\" xmlns=\"urn:d\" p:k=\"3\"]"},
        AttributeCase{"each element its own, beside children and a lone text",
                      "<r a=\"1\"><s/><t b=\"2\"><u c=\"3\"/></t><v d=\"4\">x</v><w/></r>",
                      "r[a=\"1\"](s t[b=\"2\"](u[c=\"3\"]) v[d=\"4\"](#text=\"x\") w)"},
        AttributeCase{"references replaced",
                      "<r a=\"x&amp;y&#38;z&lt;&#60;&gt;&quot;&apos;&#x41;\" b=\"&amp;#38;\" "
                      "c=\"e&amp;\"/>",
                      "r[a=\"x&y&z<<>\"'A\" b=\"&#38;\" c=\"e&\"]"},
        AttributeCase{"white space normalised, a character reference kept",
                      "<r a=\"t\tu\nv\r\nw&#9;x&#10;y\"/>", "r[a=\"t u v w\tx\ny\"]"},
        AttributeCase{"a declared entity stays a reference, never expanded",
                      "<!DOCTYPE r [<!ENTITY e \"E\">]><r a=\"1&e;2\"/>", "!r r[a=\"1&e;2\"]"},
        AttributeCase{"an entity declared nowhere is left out",
                      "<!DOCTYPE r SYSTEM \"x.dtd\"><r a=\"1&u;2\"/>", "!r r[a=\"12\"]"},
        AttributeCase{"defaults of the DTD are not written, so not attributes",
                      "<!DOCTYPE r [<!ATTLIST r d CDATA \"def\" xmlns:q CDATA \"urn:q\">]>"
                      "<r a=\"1\"/>",
                      "!r r[a=\"1\"]"},
        AttributeCase{"xmlns:xml as written",
                      "<r a=\"1\" xmlns:xml=\"http://www.w3.org/XML/1998/namespace\" "
                      "xml:lang=\"en\"/>",
                      "r[a=\"1\" xmlns:xml=\"http://www.w3.org/XML/1998/namespace\" "
                      "xml:lang=\"en\"]"},
        AttributeCase{"quotes, > and = inside values; blanks around =",
                      "<r a = 'say \"hi\" > x=y'\n\tb\n=\n\"it's\" c=\"\"></r>",
                      "r[a=\"say \"hi\" > x=y\" b=\"it's\" c=\"\"]"},
        AttributeCase{"names and values decoded to UTF-8",
                      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><\xE9 \xE9=\"\xE9\"/>",
                      "\xC3\xA9[\xC3\xA9=\"\xC3\xA9\"]"},
        AttributeCase{"a default namespace undeclared",
                      "<r xmlns=\"urn:a\"><s xmlns=\"\" t=\"1\"/></r>",
                      "r[xmlns=\"urn:a\"](s[xmlns=\"\" t=\"1\"])"}));

// As many declarations and attributes as one element may carry, interleaved:
// each declaration is matched to its own place in one pass.
TEST(XmlTree, ManyDeclarationsKeepTheirWrittenPlaces) {
    // The document and its expected description grow side by side in the same loops, so the
    // written order is itself the expected order. The loops make 256 declarations and 768 plain
    // attributes, 1024 in all.
    std::string xml = "<r", expected = "r[";
    for (int i = 0; i < 256; ++i) {
        const std::string v = std::to_string(i);
        // Puts one declaration before every three plain attributes. For i = 0 the names are
        // xmlns:p0, a0, b0 and c0, all with the value u0.
        for (const std::string& name : {"xmlns:p" + v, "a" + v, "b" + v, "c" + v}) {
            xml += " " + name + "=\"u" + v + "\"";
            // The description has a blank between attributes but none before the closing bracket,
            // so the very last name, c255, goes without one.
            expected += name + "=\"u" + v + "\"" + (name == "c255" ? "" : " ");
        }
    }
    // The child uses the first and the last declared prefix, so both ends of the long run of
    // declarations have to be in force for it.
    xml += "><p0:s p255:t=\"1\"/></r>";
    expected += "](p0:s[p255:t=\"1\"])";
    TXMLDocument doc;
    doc.LoadFromXML(xml);
    EXPECT_EQ(Describe(doc.ChildNodes()), expected);
}

TEST(XmlTree, AttributesOfManyElementsEachStayWithTheirOwn) {
    const int n = 30000;
    std::string xml = "<r>", expected = "r(";
    for (int i = 0; i < n; ++i) {
        const std::string v = std::to_string(i);
        // The three shapes alternate so that elements with attributes stand next to elements
        // without. Remainder 0 has an attribute and a child with its own, remainder 1 has only a
        // text, and remainder 2 has both an attribute and a text. An attribute that slid to a
        // neighbour would show up under the wrong number.
        if (i % 3 == 0) {
            xml += "<e i=\"" + v + "\"><f j=\"" + v + "\"/></e>";
            expected += "e[i=\"" + v + "\"](f[j=\"" + v + "\"]) ";
        } else if (i % 3 == 1) {
            xml += "<e>" + v + "</e>";
            expected += "e(#text=\"" + v + "\") ";
        } else {
            xml += "<e k=\"" + v + "\">" + v + "</e>";
            expected += "e[k=\"" + v + "\"](#text=\"" + v + "\") ";
        }
    }
    // Each branch ends its piece with a blank. The last one is overwritten with the bracket that
    // closes the root's children, so no separator is left at the end.
    expected.back() = ')';
    TXMLDocument doc;
    doc.LoadFromXML(xml + "</r>");
    // Compared inside EXPECT_TRUE so that a failure does not print two strings describing 30000
    // elements.
    EXPECT_TRUE(Describe(doc.ChildNodes()) == expected);
}

TEST(XmlTree, ALongAttributeValueLoadsWhole) {
    // 300 << 10 is 307200 bytes.
    std::string value(300 << 10, 'v');
    // Every 97th byte gets a letter that depends on its offset, so that a piece dropped, doubled
    // or moved while loading would be noticed. At offset 97 the letter is t, since 97 % 26 is 19.
    for (std::size_t i = 0; i < value.size(); i += 97)
        value[i] = char('a' + i % 26);
    TXMLDocument doc;
    doc.LoadFromXML("<r a=\"" + value + "\"><F>x</F></r>");
    const IXMLNode& r = doc.ChildNodes().Item(0);
    ASSERT_EQ(r.AttributeCount(), 1);
    EXPECT_TRUE(r.AttributeValue(0) == value);
    // The field after the long value must still read back correctly, which shows that loading went
    // on in the right place.
    EXPECT_EQ(r.ChildNodes().ValueAt(0), "x");
}

TEST(XmlTree, OnlyElementsHaveAttributesAndIndexesAreChecked) {
    TXMLDocument doc;
    doc.LoadFromXML("<!--c--><r a=\"1\" b=\"2\">x<s/><?p d?></r>");
    // The comment before the root is a top-level node too, so the root is at index 1 here and not
    // at 0.
    const IXMLNode& r = doc.ChildNodes().Item(1);
    const IXMLNode& comment = doc.ChildNodes().Item(0);
    const IXMLNode& text = r.ChildNodes().Item(0);
    const IXMLNode& s = r.ChildNodes().Item(1);
    EXPECT_EQ(r.AttributeCount(), 2);
    for (const IXMLNode* node : {&comment, &text, &s, &r.ChildNodes().Item(2)})
        EXPECT_EQ(node->AttributeCount(), 0) << node->NodeName();
    for (const IXMLNode* node : {&r, &text, &s}) {
        // The index just past the end is taken from the node itself: 2 for the root, but 0 for the
        // text and the empty element. For those two, even the first index has to be refused.
        for (int bad : {-1, node->AttributeCount()}) {
            const std::string message = "List index out of bounds (" + std::to_string(bad) + ")";
            // A plain try block is used because the message is compared as well as the type.
            // ADD_FAILURE is reached only when the call returns without throwing.
            try {
                (void)node->AttributeName(bad);
                ADD_FAILURE() << node->NodeName() << " " << bad;
            } catch (const EXMLDocError& e) {
                EXPECT_EQ(e.Message(), message);
            }
            try {
                (void)node->AttributeValue(bad);
                ADD_FAILURE() << node->NodeName() << " " << bad;
            } catch (const EXMLDocError& e) {
                EXPECT_EQ(e.Message(), message);
            }
        }
    }
}

// What a list gives without handing a node out must be what the node gives.
void ExpectBorrowedAgrees(const IXMLNodeList& list, const std::string& where) {
    for (int i = 0; i < list.Count(); ++i) {
        const IXMLNodePtr node = list.Get(i);
        const std::string at = where + "/" + std::to_string(i);
        EXPECT_EQ(&list.Item(i), node.get()) << at;
        EXPECT_EQ(list.Get(i).get(), node.get()) << at;
        // Compares the addresses of the two names, so NameAt has to refer to the node's own string
        // and not to an equal copy.
        EXPECT_EQ(&list.NameAt(i), &node->NodeName()) << at;
        // The value is read in four ways, and each outcome becomes a string: the text itself,
        // "(null)", or "error: " with the message. Plain comparisons then cover the reads that
        // throw as well as those that succeed, and a read that threw where another gave null would
        // be caught.
        std::string byValue, byView, byList;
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
        // Kept text has no optional to test for null. A null value shows itself here as
        // EVariantTypeCastError, which is turned into the same "(null)" that the other three reads
        // give.
        std::string byKept;
        try {
            byKept = std::string(list.KeptTextAt(i).View());
        } catch (const EXMLDocError& e) {
            byKept = "error: " + e.Message();
        } catch (const EVariantTypeCastError&) {
            byKept = "(null)";
        }
        EXPECT_EQ(byView, byValue) << at;
        EXPECT_EQ(byList, byValue) << at;
        EXPECT_EQ(byKept, byValue) << at;
        ExpectBorrowedAgrees(node->ChildNodes(), at + " " + node->NodeName());
    }
    // This runs for the list at every level, including those of nodes without children. There
    // Count() is 0, so index 0 itself must be refused.
    for (int bad : {-1, list.Count()}) {
        const std::string message = "List index out of bounds (" + std::to_string(bad) + ")";
        // Takes any callable, because the four reads return different types. The result is dropped
        // inside each callable, and only the exception and its message matter.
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
        // View is not called here, so the exception has to come from KeptTextAt itself and not
        // from a later use of what it returned.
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
        ExpectBorrowedAgrees(doc.ChildNodes(), xml.substr(0, 80));
    }
    // A document that nothing was loaded into must still give a list that can be asked for its
    // count and that refuses indexes outside it.
    TXMLDocument none;
    ExpectBorrowedAgrees(none.ChildNodes(), "no document");
}

TEST(XmlLists, SameListEveryTimeAndBoundsChecked) {
    TXMLDocument doc;
    doc.LoadFromXML("<r><a/><b/></r>");
    const IXMLNodePtr root = doc.ChildNodes().Get(0);
    // Callers may hold the list by reference, as other tests here do, so asking again has to give
    // the same object and not a new one.
    EXPECT_EQ(&root->ChildNodes(), &root->ChildNodes());
    EXPECT_EQ(&doc.ChildNodes(), &doc.ChildNodes());
    EXPECT_EQ(root->ChildNodes().Get(1)->NodeName(), "b");
    // The root has two children, so 2 is the first index past the end. 1000 lies far beyond it.
    for (int bad : {-1, 2, 1000})
        EXPECT_THROW((void)root->ChildNodes().Get(bad), EXMLDocError) << bad;
    EXPECT_THROW((void)doc.ChildNodes().Get(1), EXMLDocError);
    const IXMLNodePtr leaf = root->ChildNodes().Get(0);
    EXPECT_EQ(leaf->ChildNodes().Count(), 0);
    EXPECT_THROW((void)leaf->ChildNodes().Get(0), EXMLDocError);
}

// Enough children for many blocks of node objects, read forwards and backwards:
// each position is one node, the same object on every read.
TEST(XmlLists, ManyChildrenAreEachTheirOwnNode) {
    const int n = 40000;
    TXMLDocument doc;
    doc.LoadFromXML(ManyChildren(n));
    const IXMLNodeList& children = doc.ChildNodes().Get(0)->ChildNodes();
    ASSERT_EQ(children.Count(), n);

    // Both passes store by position i, not by the order of reading, so the two vectors can be
    // compared directly afterwards.
    std::vector<const IXMLNode*> seen[2];
    for (int pass = 0; pass < 2; ++pass) {
        seen[pass].resize(std::size_t(n));
        for (int k = 0; k < n; ++k) {
            // The second pass runs from n - 1 down to 0: with k = 0 it reads child 39999 first.
            const int i = pass ? n - 1 - k : k;
            const IXMLNodePtr e = children.Get(i);
            const IXMLNodeList& inner = e->ChildNodes();
            ASSERT_EQ(inner.Count(), i % 3 ? 1 : 2) << i;
            // The number is the last child in both shapes, whether or not a comment stands before
            // it.
            const IXMLNodePtr text = inner.Get(inner.Count() - 1);
            ASSERT_EQ(text->NodeType(), TNodeType::Text) << i;
            ASSERT_EQ(text->NodeValue(), std::to_string(i));
            // Only the address outlives the handle e. It is compared later and never followed.
            seen[pass][std::size_t(i)] = e.get();
        }
    }
    EXPECT_TRUE(seen[1] == seen[0]);
    std::vector<const IXMLNode*> distinct = seen[0];
    // std::unique finds only equal neighbours, so the addresses are sorted first. If it then
    // returns the end, no two positions shared a node.
    std::sort(distinct.begin(), distinct.end());
    EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());
}

} // namespace

namespace {

// -- Where each element begins ----------------------------------------------------

// Every element of `list` in document order as "name@line:column".
void Positions(const IXMLNodeList& list, std::string& out) {
    for (int i = 0; i < list.Count(); ++i) {
        const IXMLNode& node = list.Item(i);
        // Nodes other than elements must report a default position. They add nothing to the output
        // and are not descended into.
        if (node.NodeType() != TNodeType::Element) {
            EXPECT_EQ(node.Position(), TSourcePosition{}) << node.NodeName();
            continue;
        }
        const TSourcePosition p = node.Position();
        // The string is shared by the whole recursion, so testing it for empty puts a blank before
        // every entry but the first, at any depth. An element is written before its children,
        // which is the order of the start tags in the text.
        out += (out.empty() ? "" : " ") + node.NodeName() + "@" + std::to_string(p.line) + ":" +
               std::to_string(p.column);
        Positions(node.ChildNodes(), out);
    }
}

// The same found on the text itself: each "<" that opens a start tag, its line
// counted at line feeds and its column in characters. For documents without
// comments, CDATA or a DOCTYPE.
std::string PositionsInText(std::string_view xml) {
    // Works without the parser, to give AgreeWithTheText a second opinion. For a root r, a line
    // feed and then an element a, it gives "r@1:1 a@2:1".
    std::string out;
    int line = 1, column = 1;
    for (std::size_t i = 0; i < xml.size(); ++i) {
        const char c = xml[i];
        // A "<" followed by "/" or "?" begins an end tag, a declaration or a processing
        // instruction, none of which is an element's start.
        if (c == '<' && i + 1 < xml.size() && xml[i + 1] != '/' && xml[i + 1] != '?') {
            std::size_t end = i + 1;
            while (end < xml.size() && !std::strchr(" \t\r\n/>", xml[end]))
                ++end;
            // Written before the column moves on, so the position is that of the "<" itself. The
            // scan then continues one character at a time through the tag, which keeps the column
            // right for what follows.
            out += (out.empty() ? "" : " ") + std::string(xml.substr(i + 1, end - i - 1)) + "@" +
                   std::to_string(line) + ":" + std::to_string(column);
        }
        if (c == '\n') {
            ++line;
            column = 1;
        } else if ((c & 0xC0) != 0x80) {
            // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted. An é
            // written as C3 A9 right after a three-character start tag takes column 4 alone, and
            // the next tag begins at column 5.
            ++column;
        }
    }
    return out;
}

struct PositionCase {
    const char* what;
    std::string xml;
    // In the form Positions writes: name@line:column for each element in document order, separated
    // by blanks, with lines and columns counted from 1.
    std::string positions;
};

class ElementPositions : public testing::TestWithParam<PositionCase> {};

TEST_P(ElementPositions, AreWhereTheStartTagsBegin) {
    const PositionCase& c = GetParam();
    TXMLDocument doc;
    doc.LoadFromXML(c.xml);
    std::string got;
    Positions(doc.ChildNodes(), got);
    EXPECT_EQ(got, c.positions) << c.what;
}

// The columns can be checked by counting. In the first case the XML declaration takes 21
// characters, so the root begins at 22. In the third, 3 characters of start tag and 300 blanks put
// s at column 304.
INSTANTIATE_TEST_SUITE_P(
    Documents, ElementPositions,
    testing::Values(
        PositionCase{"one line, after the declaration",
                     "<?xml version=\"1.0\"?><HL7XML><MSH><MSH.1>|</MSH.1></MSH><PID/></HL7XML>",
                     "HL7XML@1:22 MSH@1:30 MSH.1@1:35 PID@1:57"},
        PositionCase{"pretty-printed, with comments and text between",
                     "<r>\n  <!-- c -->\n  <s>text</s>\n\t<t\n  a=\"1\"\n  b='2'/>\n</r>",
                     "r@1:1 s@3:3 t@4:2"},
        PositionCase{"a tag over lines after a long line",
                     "<r>" + std::string(300, ' ') + "<s\n/></r>", "r@1:1 s@1:304"},
        PositionCase{"CR LF counts one line; a lone CR none, as libxml2 counts",
                     "<r>\r\n<s/>\r<t/></r>", "r@1:1 s@2:1 t@2:6"},
        PositionCase{"columns in characters of the decoded text",
                     "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xE9\xE9<s/>\n\xE9<t/></r>",
                     "r@1:44 s@1:49 t@2:2"},
        PositionCase{"UTF-8 after a byte order mark", "\xEF\xBB\xBF<r>\xC3\xA9<s/></r>",
                     "r@1:1 s@1:5"},
        PositionCase{"names of other letters, a blank before the tag's end",
                     "<r>\xC3\xA9<a >x</a><s\t/><\xC3\xA9t\xC3\xA9/><s/></r>",
                     "r@1:1 a@1:5 s@1:14 \xC3\xA9t\xC3\xA9@1:19 s@1:25"},
        // The columns are libxml2's, which counts an end tag's name in bytes:
        // one column more after "</\xC3\xA9>" on its line; CDATA and a
        // processing instruction count characters.
        PositionCase{"after an end tag of other letters, CDATA and a processing instruction",
                     "<r><\xC3\xA9>x</\xC3\xA9><s/><![CDATA[\xC3\xA9]]><t/><?p \xC3\xA9?><u/></r>",
                     "r@1:1 \xC3\xA9@1:4 s@1:13 t@1:30 u@1:41"},
        PositionCase{"a prefixed element and a DOCTYPE before",
                     "<!DOCTYPE r>\n<p:r xmlns:p=\"urn:p\"><p:s/></p:r>", "p:r@2:1 p:s@2:22"}));

// Elements far apart, near each other, on new lines and far down, past many of
// the table's anchors: each where the text has it.
TEST(ElementPositionsMany, AgreeWithTheText) {
    std::string xml = "<r>";
    for (int i = 0; i < 5000; ++i) {
        // The shapes vary the distance between elements in columns and in lines. For i = 8 a line
        // feed and 8 blanks put b at column 9 of a new line; for i = 9, nine line feeds follow d
        // inside c. All element names are ASCII, so counting end tags in bytes or in characters
        // gives the same columns.
        switch (i % 7) {
        case 0:
            xml += "<a>" + std::string(std::size_t(i % 200), 'x') + "</a>";
            break;
        case 1:
            xml += "\n" + std::string(std::size_t(i % 150), ' ') + "<b/>";
            break;
        case 2:
            xml += "<c><d><e>v</e></d>" + std::string(std::size_t(i % 90), '\n') + "</c>";
            break;
        case 3:
            xml += "<f>\xC3\xA9\xC3\xA9</f>";
            break;
        default:
            xml += "<g>1</g>";
            break;
        }
    }
    xml += "</r>";
    TXMLDocument doc;
    doc.LoadFromXML(xml);
    std::string got;
    Positions(doc.ChildNodes(), got);
    EXPECT_EQ(got, PositionsInText(xml));
}

} // namespace
