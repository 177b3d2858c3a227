// SPDX-License-Identifier: Apache-2.0
// The values nodes give: a field's text, of any length and encoding, and null.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "link/exception.h"
#include "link/xml_document.h"

using namespace std::string_literals;

namespace {

// An embedded attachment: one field far larger than libxml2's own tree accepts
// for a text node (10 MB without XML_PARSE_HUGE).
TEST(XmlLoad, AHugeFieldValueLoadsWhole) {
    // 24 << 20 is 25165824 bytes, well above the 10 MB limit. Every 77th byte depends on its
    // position (index 77 gets `z`), so a piece lost or moved shows up.
    std::string value(24 << 20, 'A');
    for (std::size_t i = 0; i < value.size(); i += 77)
        value[i] = char('a' + i % 26);
    TXMLDocument doc;
    doc.LoadFromXML("<HL7XML><OBX.5>" + value + "</OBX.5></HL7XML>");
    const IXMLNodePtr field = doc.ChildNodes().Get(0)->ChildNodes().Get(0);
    EXPECT_TRUE(field->NodeValue() == value);
}

// Texts of any length load whole however libxml2 hands them over, in one piece
// or in many (references, line ends, characters of up to four bytes), alone in
// an element or beside other nodes; blank ones are dropped at any length.
TEST(XmlLoad, TextsOfAnyLengthLoadWhole) {
    // `raw` is the source and `read` what loading has to make of it: 26 bytes become 16, as the
    // references are replaced, CR LF turns into one line feed and U+10000 takes four bytes.
    const std::string raw = "abc&amp;d\r\n\xC3\xA9\xE2\x82\xAC&#x10000; ";
    const std::string read = "abc&d\n\xC3\xA9\xE2\x82\xAC\xF0\x90\x80\x80 ";
    // The lengths count bytes after loading and include 65536 with its neighbours on both sides.
    for (const std::size_t length :
         {std::size_t(100), std::size_t(65535), std::size_t(65536), std::size_t(65537),
          std::size_t(300) << 10, (std::size_t(3) << 20) + 7}) {
        SCOPED_TRACE(length);
        std::string xml, value;
        // Only whole repeats are added, so no reference or character is cut. Length 100 takes six
        // of them, 96 bytes, and then four `x`.
        while (value.size() + read.size() <= length) {
            xml += raw;
            value += read;
        }
        // The source has to be padded first, while `value` still has its shorter size; in the
        // other order this append would add nothing.
        xml.append(length - value.size(), 'x');
        value.append(length - value.size(), 'x');

        TXMLDocument doc;
        doc.LoadFromXML("<r><F>" + xml + "</F><G>" + xml + "<E/>" + xml + "</G><C><![CDATA[" +
                        value + "]]></C><B>" + std::string(length, ' ') + "</B><I>" +
                        std::string(length, '\n') + "i</I></r>");
        const IXMLNodeList& fields = doc.ChildNodes().Get(0)->ChildNodes();
        ASSERT_EQ(fields.Count(), 5);
        EXPECT_TRUE(fields.ValueAt(0) == value);
        EXPECT_TRUE(fields.Get(0)->ChildNodes().Get(0)->NodeValue() == value);
        EXPECT_TRUE(fields.KeptTextAt(0).View() == value);

        const IXMLNodeList& mixed = fields.Get(1)->ChildNodes();
        // The text before E, E itself, and the text after it. With more than one child, G has no
        // value of its own and reading it throws.
        ASSERT_EQ(mixed.Count(), 3);
        EXPECT_TRUE(mixed.ValueAt(0) == value);
        EXPECT_TRUE(mixed.KeptTextAt(2).View() == value);
        EXPECT_THROW((void)fields.ValueAt(1), EXMLDocError);

        const IXMLNodeList& cdata = fields.Get(2)->ChildNodes();
        EXPECT_EQ(cdata.Get(0)->NodeType(), TNodeType::CData);
        EXPECT_TRUE(cdata.ValueAt(0) == value);
        EXPECT_TRUE(cdata.KeptTextAt(0).View() == value);
        EXPECT_EQ(fields.Get(3)->ChildNodes().Count(), 0);
        EXPECT_FALSE(fields.ValueAt(3));
        EXPECT_TRUE(fields.ValueAt(4) == std::string(length, '\n') + "i");
    }
}

// In a one-byte encoding the text in UTF-8 can be longer than the document's
// own bytes, and it still loads whole.
TEST(XmlLoad, TextLongerThanTheDocumentLoadsWhole) {
    // In ISO-8859-1 both letters take one byte, in UTF-8 two. With length 1000 the document has
    // 2064 bytes, but its two texts come to 4000, so room measured by the source would be too
    // small.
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

// When `throws` is set, `value` is not looked at, which is why those cases leave it as `{}`.
struct ValueCase {
    const char* what;
    std::string xml;
    Variant value;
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
    // Taking the last node lets a case put an element first, which a document needs, and still
    // test the comment or PI after it.
    const IXMLNodePtr node = top.Get(top.Count() - 1);
    if (c.throws) {
        try {
            (void)node->NodeValue();
            // Reached only if reading the value did not throw.
            ADD_FAILURE() << c.what << ": no error";
        } catch (const EXMLDocError& e) {
            EXPECT_EQ(e.Message(), "Element does not contain a single text node") << c.what;
        }
    } else {
        EXPECT_EQ(node->NodeValue(), c.value) << c.what;
    }
}

// Blanks around a text are kept, as in ` Doe^John `, whereas an element with nothing but blanks
// counts as empty and gives null. A lone child gives its element a value only if it is a plain
// text.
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
    const IXMLNodeList& children = doc.ChildNodes().Get(0)->ChildNodes();
    EXPECT_EQ(children.Get(0)->NodeValue(), "a");
    // The CDATA section stays a node of its own and is not merged with the text right before it.
    EXPECT_EQ(children.Get(1)->NodeValue(), "b");
    EXPECT_EQ(children.Get(1)->NodeType(), TNodeType::CData);
}

// A field's text equal to the same field's before it shares its bytes; one of
// the same length that differs anywhere (first, middle or last byte, at every
// short length) keeps its own, also after attributes, blanks and mixed content
// went into the text between them, and inside elements of other names.
TEST(XmlValue, RepeatedFieldTextsReadBackAsWritten) {
    for (std::size_t n = 1; n <= 24; ++n) {
        for (const std::size_t at : {std::size_t(0), n / 2, n - 1}) {
            SCOPED_TRACE(std::to_string(n) + " bytes, differing at " + std::to_string(at));
            const std::string a(n, 'q');
            std::string b = a;
            b[at] = 'r';
            const std::vector<std::string> want = {a, b, a, b, "x" + a, a, a, a, a};
            const std::string xml = "<r><f>" + a + "</f><f>" + b + "</f><g k='" + b +
                                    "'>  </g><f>" + a + "</f><f>" + b + "</f><f>x" + a + "</f><h>" +
                                    a + "</h><f>" + a + "<e/>" + a + "</f><h><f>" + a +
                                    "</f></h></r>";
            TXMLDocument doc;
            doc.LoadFromXML(xml);
            const IXMLNodeList& top = doc.ChildNodes().Item(0).ChildNodes();
            std::vector<std::string> got;
            for (int i = 0; i < top.Count(); ++i) {
                const IXMLNode& node = top.Item(i);
                if (node.NodeName() == "g") {
                    EXPECT_EQ(node.AttributeValue(0), b);
                    continue;
                }
                const IXMLNodeList& children = node.ChildNodes();
                if (children.Count() == 1 && children.Item(0).NodeType() == TNodeType::Text)
                    got.push_back(std::string(VarToView(node.NodeValueView())));
                else
                    for (int k = 0; k < children.Count(); ++k)
                        if (children.Item(k).NodeType() == TNodeType::Text)
                            got.push_back(std::string(VarToView(children.ValueAt(k))));
                        else if (children.Item(k).NodeName() == "f")
                            got.push_back(std::string(VarToView(children.ValueAt(k))));
            }
            EXPECT_EQ(got, want);
        }
    }
}

// A glance at a run of children says what NameAt and ValueAt say of each:
// the name, and whether the value is text, null or no single text, for every
// kind of child, from anywhere in the list and in runs of any length; and
// ChildNodesAt gives the list each child gives.
TEST(XmlValue, AGlanceSaysWhatReadingEachChildSays) {
    const std::string longText(70000, 'z');
    TXMLDocument doc;
    doc.LoadFromXML("<r><f>a</f><e/><m>a<b/>c</m><c><![CDATA[d]]></c><p>" + longText +
                    "</p>x<!--n--><?pi data?><![CDATA[]]><w> </w><s><t>u</t></s></r>");
    const IXMLNodeList& children = doc.ChildNodes().Item(0).ChildNodes();
    const int count = children.Count();
    ASSERT_EQ(count, 11);
    std::vector<TValueKind> want;
    for (int i = 0; i < count; ++i) {
        try {
            want.push_back(children.ValueAt(i) ? TValueKind::Text : TValueKind::Null);
        } catch (const EXMLDocError&) {
            want.push_back(TValueKind::NotSingleText);
        }
    }
    // Every kind is among them.
    for (const TValueKind kind : {TValueKind::Text, TValueKind::Null, TValueKind::NotSingleText})
        EXPECT_NE(std::find(want.begin(), want.end(), kind), want.end());
    for (const int max : {1, 3, 64}) {
        for (int from = 0; from <= count; ++from) {
            SCOPED_TRACE("from " + std::to_string(from) + ", at most " + std::to_string(max));
            std::vector<TChildGlance> run(std::size_t(max),
                                          TChildGlance{nullptr, TValueKind::Null});
            const int got = children.Glance(from, run.data(), max);
            ASSERT_EQ(got, std::min(max, count - from));
            for (int k = 0; k < got; ++k) {
                EXPECT_EQ(run[std::size_t(k)].name, &children.NameAt(from + k));
                EXPECT_EQ(run[std::size_t(k)].value, want[std::size_t(from + k)]);
            }
        }
    }
    // A child's own list, without the child: the list the child hands out.
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(&children.ChildNodesAt(i), &children.Item(i).ChildNodes()) << i;
    EXPECT_THROW((void)children.ChildNodesAt(count), EXMLDocError);
    TChildGlance one{};
    EXPECT_THROW((void)children.Glance(count + 1, &one, 1), EXMLDocError);
    EXPECT_THROW((void)children.Glance(-1, &one, 1), EXMLDocError);
    // The children of a text are none.
    const IXMLNodeList& none = children.Item(5).ChildNodes();
    EXPECT_EQ(none.Glance(0, &one, 1), 0);
    EXPECT_THROW((void)none.Glance(1, &one, 1), EXMLDocError);
    EXPECT_THROW((void)none.ChildNodesAt(0), EXMLDocError);
}

TEST(XmlValue, VarToStr) {
    EXPECT_EQ(VarToStr(std::string("x")), "x");
    // An empty string is a value and converts; only null fails.
    EXPECT_EQ(VarToStr(std::string()), "");
    EXPECT_EQ(VarToView(std::string_view("x")), "x");
    // The first round converts a null Variant, the second a null view; both must fail with the
    // same message.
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

} // namespace
