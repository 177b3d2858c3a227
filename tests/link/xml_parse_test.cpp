// SPDX-License-Identifier: Apache-2.0
// What a load gives: the nodes of a document, and the errors of one that does not load.
#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iconv.h>
#include <ostream>
#include <string>
#include <string_view>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "link/cancel_signal.h"
#include "link/exception.h"
#include "link/xml_document.h"
#include "link/xml_tag_bound.h"
#include "tests/support/xml_describe.h"

using namespace std::string_literals;

namespace {

// Turns a load that should fail into its message. The document must also come out inactive and
// empty, so each test that compares a message through this helper checks that state too. A load
// that succeeds records a failure showing the tree it built and returns an empty string; an
// exception of another type passes through to the test.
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

// Builds properly closed elements inside one another, with no text: Nested(2) gives
// "<a><a></a></a>". The count is the number of open elements at the deepest point, which is what
// the depth cases rely on.
std::string Nested(int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i)
        s += "<a>";
    for (int i = 0; i < levels; ++i)
        s += "</a>";
    return s;
}

// Joins copies with nothing between them, so a piece that needs a separator carries its own, as "
// a CDATA 'x'" does. Zero times gives an empty string.
std::string Repeat(std::string_view piece, int times) {
    std::string s;
    for (int i = 0; i < times; ++i)
        s += piece;
    return s;
}

// One document and the tree expected from it, in the notation of Describe. The text is a
// std::string rather than a char pointer so that a case can hold a NUL: written with the s suffix,
// a literal keeps its bytes after the NUL.
struct TreeCase {
    const char* what;
    std::string xml;
    std::string tree;
    // GoogleTest finds this by argument-dependent lookup and prints the description for a
    // parameter, in place of a dump of the object's bytes.
    friend void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.what; }
};

class LoadTree : public testing::TestWithParam<TreeCase> {};

// Compares the whole tree as one string, so a missing, extra or reordered node shows up wherever
// it sits. Active and not empty are checked as well, the reverse of what LoadFailure demands after
// an error.
TEST_P(LoadTree, GivesTheseNodes) {
    const TreeCase& c = GetParam();
    TXMLDocument doc;
    doc.LoadFromXML(c.xml);
    EXPECT_TRUE(doc.Active());
    EXPECT_FALSE(doc.IsEmptyDoc());
    EXPECT_EQ(Describe(doc.ChildNodes()), c.tree) << c.what;
}

// In the expected trees, children stand in parentheses and attributes in square brackets; "?"
// marks a processing instruction, "!" a doctype and "&" an entity reference. So "!r r(&who)" is a
// doctype followed by a root that holds one reference. A name with no ="..." after it has no
// value. In the depth case the first "a(" and 255 more open 256 elements, the bare "a" is number
// 257, and 256 parentheses close them.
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
                 "h:HL7XML[xmlns:h=\"urn:x\"](REF_I12[xmlns=\"urn:y\"](h:MSH[a=\"1\"]))"},
        TreeCase{"a prefix declared on an ancestor", "<r xmlns:p=\"urn:p\"><p:f p:a=\"1\"/></r>",
                 "r[xmlns:p=\"urn:p\"](p:f[p:a=\"1\"])"},
        TreeCase{"comments and PIs of the internal subset belong to the doctype",
                 "<!DOCTYPE a [<!--c--><?p d?>]><a/>", "!a a"},
        TreeCase{"entity references in attribute values add no nodes",
                 "<!DOCTYPE a SYSTEM \"x.dtd\"><a b=\"&e;\"><c d=\"&f;\"/></a>",
                 "!a a[b=\"\"](c[d=\"\"])"},
        TreeCase{"nor do they in an attribute default of the subset",
                 "<!DOCTYPE a SYSTEM \"x.dtd\" [<!ATTLIST a b CDATA \"&u;\">]><a>&v;</a>",
                 "!a a(&v)"},
        TreeCase{"white space between elements and in blank elements is dropped",
                 "<r>\n\t <a>x</a> \r\n <b> </b>\t<c>\r\n</c>  </r>", "r(a(#text=\"x\") b c)"},
        TreeCase{"xml:space does not keep blank text",
                 "<r xml:space=\"preserve\"> <a xml:space=\"preserve\">  </a> </r>",
                 "r[xml:space=\"preserve\"](a[xml:space=\"preserve\"])"},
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
                 "\xC3\xA9[\xC3\xA9=\"\xC3\xA9\"](#text=\"\xC3\xA9\")"},
        TreeCase{"windows-1252 decodes to UTF-8",
                 "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\x80\xE9\x93</a>",
                 "a(#text=\"\xE2\x82\xAC\xC3\xA9\xE2\x80\x9C\")"},
        TreeCase{"ISO-8859-2 decodes to UTF-8",
                 "<?xml version='1.0' encoding='ISO-8859-2'?><a>\xB1</a>", "a(#text=\"\xC4\x85\")"},
        TreeCase{"the text ends at the first NUL", "<a>x</a>\0<garbage"s, "a(#text=\"x\")"},
        TreeCase{"libxml2's depth bound: 257 levels are allowed", Nested(257),
                 "a(" + Repeat("a(", 255) + "a" + std::string(256, ')')}));

// One document and the exact message its load must give: the reason, CR LF, "Line: " with the line
// number, CR LF, then the start of that line of the document. The last part is empty when the
// document is, as in the first case.
struct ErrorCase {
    const char* what;
    std::string xml;
    std::string message;
    friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.what; }
};

class LoadError : public testing::TestWithParam<ErrorCase> {};

// LoadFailure does the load and checks that no document is left. If the text loads after all, it
// returns an empty string, which differs from the expected messages, so the case fails here as
// well.
TEST_P(LoadError, FailsWithThisMessage) {
    const ErrorCase& c = GetParam();
    EXPECT_EQ(LoadFailure(c.xml), c.message) << c.what;
}

// The excerpt is at most 40 characters, counted after decoding. In the TAIL case "<x>" takes 3 and
// leaves 37 digits. In the case of characters against bytes, "<a>" is 3, then come 30 two-byte
// letters, one three-byte and one four-byte character, and room for 5 more letters. With 258
// levels it is "<r>", twelve "<a>" and a single "<". A byte that does not decode appears as U+FFFD
// and counts as one character.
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
        // After its first fatal error libxml2 would read on through the
        // 200,000 dashes, reporting each "--" with a copy of all before it.
        ErrorCase{"a tag's error, then a comment of dashes", "<<!" + Repeat("-", 200000),
                  "StartTag: invalid element name\r\nLine: "
                  "1\r\n<<!-------------------------------------"},
        ErrorCase{"an entity reference loop",
                  "<!DOCTYPE r [<!ENTITY e \"&f;\"><!ENTITY f \"&e;\">]><r>&e;</r>",
                  "Detected an entity reference loop\r\nLine: 1\r\n"
                  "<!DOCTYPE r [<!ENTITY e \"&f;\"><!ENTITY f"}));

// ` a0="1" a1="1" ...`, or with `name` "xmlns:p" declarations.
std::string Attributes(int n, std::string_view name = "a", std::string_view value = "1") {
    // Each attribute brings its own leading space, so the result goes straight after an element
    // name or another run of attributes. The running number keeps the names distinct, since a
    // repeated attribute name would be an error of its own. Attributes(2, "xmlns:p", "urn:u")
    // gives two declarations, for the prefixes p0 and p1.
    std::string s;
    for (int i = 0; i < n; ++i)
        s += " " + std::string(name) + std::to_string(i) + "=\"" + std::string(value) + "\"";
    return s;
}

// Ends just before the line number, so a case appends the number, CR LF and its excerpt.
// Attributes and namespace declarations share this one limit: 25 declarations and 1,000 attributes
// make 1,025 and are refused, though neither kind is over a limit alone.
const std::string kTooManyAttributes =
    "Excessive attributes on one element: more than 1024 attributes and namespace "
    "declarations\r\nLine: ";
// This limit counts the declarations of the element together with those of its open ancestors.
// With 200 on the root and 57 on its child, 257 are in scope and the child is refused, while the
// root by itself would pass.
const std::string kTooManyInScope =
    "Excessive namespace declarations in scope: more than 256\r\nLine: ";

// libxml2 compares each attribute of a start tag with all before it, and looks
// every name up through the declarations in scope: past a bound, as past its
// depth bound, the document is refused before libxml2 reads on.
INSTANTIATE_TEST_SUITE_P(
    BoundedWidth, LoadError,
    testing::Values(
        ErrorCase{"200,000 attributes on one element", "<r" + Attributes(200000) + "/>",
                  kTooManyAttributes + "1\r\n<r a0=\"1\" a1=\"1\" a2=\"1\" a3=\"1\" a4=\"1\" a5"},
        ErrorCase{"20,000 namespace declarations on one element",
                  "<r" + Attributes(20000, "xmlns:p", "urn:u") + "/>",
                  kTooManyInScope + "1\r\n<r xmlns:p0=\"urn:u\" xmlns:p1=\"urn:u\" xml"},
        ErrorCase{"1,025 on an element of a later line, split between kinds",
                  "<r>\n<s" + Attributes(25, "xmlns:p", "urn:u") + Attributes(1000) + "/></r>",
                  kTooManyAttributes + "2\r\n<s xmlns:p0=\"urn:u\" xmlns:p1=\"urn:u\" xml"},
        ErrorCase{"declarations of the open elements add up",
                  "<r" + Attributes(200, "xmlns:p", "urn:u") + "><s" +
                      Attributes(57, "xmlns:q", "urn:u") + "/></r>",
                  kTooManyInScope + "1\r\n<r xmlns:p0=\"urn:u\" xmlns:p1=\"urn:u\" xml"},
        ErrorCase{"an earlier error comes first", "<a></b><r" + Attributes(2000) + "/>",
                  "Opening and ending tag mismatch: a line 1 and b\r\nLine: 1\r\n"
                  "<a></b><r a0=\"1\" a1=\"1\" a2=\"1\" a3=\"1\" a4"},
        ErrorCase{"tags in an entity's value count in the subset",
                  "<!DOCTYPE r [<!ENTITY e \"&#60;x" + Repeat(" a&#61;'1'", 5000) +
                      "/>\">]><r>&e;</r>",
                  "Excessive quoted values in the document type declaration: more than 4096"
                  "\r\nLine: 1\r\n<!DOCTYPE r [<!ENTITY e \"&#60;x a&#61;'1"},
        ErrorCase{"defaults in a parameter entity's value count there",
                  "<!DOCTYPE r [<!ENTITY % d \"<!ATTLIST r" + Repeat(" a CDATA 'x'", 3000) +
                      ">\">%d;]><r/>",
                  "Excessive quoted values in the document type declaration: more than 4096"
                  "\r\nLine: 1\r\n<!DOCTYPE r [<!ENTITY % d \"<!ATTLIST r a"},
        // libxml2 reports a comment's "--" again at every later one, copying
        // the comment each time: the first one ends the read, with its message.
        ErrorCase{"a comment of 100,000 double hyphens",
                  "<r><!--a" + Repeat("--b", 100000) + "--></r>",
                  "Double hyphen within comment: <!--a\r\nLine: 1\r\n"
                  "<r><!--a--b--b--b--b--b--b--b--b--b--b--"},
        ErrorCase{"defaults of the subset count there",
                  "<!DOCTYPE r [<!ATTLIST r" + Repeat(" a CDATA 'x'", 5000) + ">]><r/>",
                  "Excessive quoted values in the document type declaration: more than 4096"
                  "\r\nLine: 1\r\n<!DOCTYPE r [<!ATTLIST r a CDATA 'x' a C"}));

// Both encodings use one byte per character, so an output buffer of the input's size is exactly
// enough. The input must be plain ASCII, as iconv is told to read it as such.
std::string ToEbcdic(const std::string& ascii) {
    iconv_t cd = iconv_open("IBM037", "ASCII");
    EXPECT_NE(cd, iconv_t(-1));
    std::string out(ascii.size(), '\0');
    // iconv takes a pointer to non-const char for its input but only reads through it, so the cast
    // does not lead to a write into the caller's string.
    char* in = const_cast<char*>(ascii.data());
    char* to = out.data();
    std::size_t inLeft = ascii.size(), outLeft = out.size();
    // iconv moves both pointers and lowers both counts as it goes, which is why they are local
    // copies. It returns size_t(-1) when it meets a byte it cannot convert or runs out of room.
    EXPECT_NE(iconv(cd, &in, &inLeft, &to, &outLeft), std::size_t(-1));
    iconv_close(cd);
    return out;
}

// libxml2 reads on past a fatal error (with nothing built), so the scan must
// not lose sight of a start tag in a malformed document either: each of these
// documents holds a tag of 2,000 attributes that libxml2 would read, and is
// cut before it, also when the scan is fed a byte at a time.
TEST(XmlLoad, TheBoundSeesEveryTagLibxml2Reads) {
    // With 2,000 attributes this one tag is past the limit of 1,024, so a scan that recognises it
    // as a start tag has to stop inside it.
    const std::string wide = "<b" + Attributes(2000) + "/>";
    // Each prefix ends a construct in a way that a simple matcher gets wrong. In "]]]>" the last
    // two brackets close the section, so a matcher that starts over at the third bracket would run
    // past the end and take the wide tag for text. In the cut-short cases a "<" ends the value or
    // tag and opens the next one. The backslash in "?\?>" keeps the compiler from reading a
    // trigraph there.
    const std::vector<std::pair<const char*, std::string>> documents = {
        {"after a CDATA section ending in ]]]>", "<r><![CDATA[x]]]>" + wide + "</r>"},
        {"after a comment ending in --->", "<r><!-- x --->" + wide + "</r>"},
        {"after a processing instruction ending in ?\?>", "<r><?pi x?\?>" + wide + "</r>"},
        {"after a value that a < cuts short", "<r><s a=\"x" + wide + "</r>"},
        {"after an end tag that a < cuts short", "<r><s></s x " + wide + "</r>"},
        {"after a start tag that a < cuts short", "<r><s a " + wide + "</r>"},
        {"after markup libxml2 does not know", "<r><!x " + wide + "</r>"},
    };
    for (const auto& [what, doc] : documents) {
        // Scan returns how many bytes it accepted. A result below the length means it stopped
        // early, and Exceeded confirms that a bound was the cause.
        xml_impl::StartTagBound whole;
        EXPECT_LT(whole.Scan(doc), doc.size()) << what;
        EXPECT_TRUE(whole.Exceeded()) << what;
        // One object takes the whole document in single bytes, so its state has to carry over from
        // call to call, even in the middle of a delimiter such as "]]>".
        xml_impl::StartTagBound bytewise;
        std::size_t taken = 0;
        // A result other than 1 means the byte was refused and ends the loop. The length check
        // ends it too if no bound is ever hit, and then the Exceeded check below reports the
        // failure.
        while (taken < doc.size() && bytewise.Scan(std::string_view(doc).substr(taken, 1)) == 1)
            ++taken;
        EXPECT_TRUE(bytewise.Exceeded()) << what << ", a byte at a time";
        // The reason must not depend on how the input was split into pieces.
        EXPECT_EQ(bytewise.Reason(), whole.Reason()) << what;
    }
}

// A comment's first "--" is where libxml2 reads no further: it would report
// every later one with a copy of the comment so far, so the read ends after it.
TEST(XmlLoad, ACommentsFirstDoubleHyphenEndsTheRead) {
    // The expected cut is at 11 bytes: "<r>" is 3, "<!--" 4, "a" 1, "--" 2 and "b" 1. The
    // character after the double hyphen is included because only that one tells whether the
    // hyphens close the comment.
    const std::string doc = "<r><!--a" + Repeat("--b", 1000) + "--></r>";
    xml_impl::StartTagBound bound;
    EXPECT_EQ(bound.Scan(doc), std::string_view("<r><!--a--b").size());
    EXPECT_TRUE(bound.Exceeded());
    // "--->" holds one too, as libxml2 reads it.
    xml_impl::StartTagBound ending;
    // Here the third hyphen is the character that follows "--" and is not ">", so the scan stops
    // right after it and before the ">". The single hyphen between the letters does not count.
    EXPECT_EQ(ending.Scan("<r><!-- a - b ---></r>"), std::string_view("<r><!-- a - b ---").size());
    // Comments that end at their first "--" pass whole.
    xml_impl::StartTagBound plain;
    // The second comment is empty: its closing "--" comes directly after the opening one. The scan
    // must not take the two hyphens of "<!--" as part of the comment's content.
    const std::string_view fine = "<r><!-- a - b --><!----></r>";
    EXPECT_EQ(plain.Scan(fine), fine.size());
    EXPECT_FALSE(plain.Exceeded());
}

// UTF-7 with "<", "=" and '"' written in its base64 form, as it may be.
std::string ToUtf7(const std::string& ascii) {
    // The character "<" is U+003C; its 16 bits, padded to 18, make the base64 digits A, D and w,
    // which "+" and "-" enclose. Other characters stand for themselves, so the input must not
    // contain a "+", which would open such a sequence.
    std::string out;
    for (const char c : ascii)
        out += c == '<' ? "+ADw-" : c == '=' ? "+AD0-" : c == '"' ? "+ACI-" : std::string(1, c);
    return out;
}

// The bound reads the text as libxml2 decodes it, also where a "<" is written
// as other bytes: a declaration in EBCDIC, or an encoding such as UTF-7.
TEST(XmlLoad, TheBoundReadsTheDeclaredEncoding) {
    // The declaration is converted along with the rest, so the encoding has to be recognised
    // before its name can be read. This declaration is 39 characters long, which leaves room for
    // just the "<" of the root in the excerpt of 40.
    const std::string ebcdic = "<?xml version=\"1.0\" encoding=\"IBM037\"?>";
    EXPECT_EQ(LoadFailure(ToEbcdic(ebcdic + "<r" + Attributes(2000) + "/>")),
              kTooManyAttributes + "1\r\n" + (ebcdic + "<r").substr(0, 40));
    // Here the declaration stays in plain ASCII and only the root is rewritten. It takes 38
    // characters, so the excerpt ends in "<r", with the "<" in decoded form and not as "+ADw-".
    const std::string utf7 = "<?xml version=\"1.0\" encoding=\"UTF-7\"?>";
    EXPECT_EQ(LoadFailure(utf7 + ToUtf7("<r" + Attributes(2000) + "/>")),
              kTooManyAttributes + "1\r\n" + (utf7 + "<r a0=\"1\" a1=\"1\"").substr(0, 40));
    // libxml2 reads an 8-bit text labelled UTF-16 as UTF-8 past its error.
    const std::string utf16 =
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?><r" + Attributes(2000) + "/>";
    // The scan is called directly here, so what is checked is that it still finds the wide tag in
    // 8-bit text, whatever the message of a full load would be.
    xml_impl::StartTagBound mislabelled;
    EXPECT_LT(mislabelled.Scan(utf16), utf16.size());
    // The counterpart at the limit itself: 1,024 attributes in the same two encodings must load. A
    // scan that counted the encoded bytes wrongly, or refused such encodings outright, would fail
    // here.
    for (const std::string& doc : {ToEbcdic(ebcdic + "<r" + Attributes(1024) + "/>"),
                                   utf7 + ToUtf7("<r" + Attributes(1024) + "/>")}) {
        TXMLDocument loaded;
        EXPECT_NO_THROW(loaded.LoadFromXML(doc)) << doc.substr(0, 40);
        EXPECT_TRUE(loaded.Active());
    }
}

// What the bound must not count: up to it, names in values, comments, text,
// CDATA, processing instructions and the declarations of closed elements.
TEST(XmlLoad, ElementsUpToTheBoundLoad) {
    // These 3,000 attribute look-alikes are far past 1,024, so a document that carries them
    // outside a start tag's own attributes loads only if the scan leaves them out.
    const std::string fake = Repeat(" a=\"1\"", 3000);
    // Exactly the number of declarations allowed in scope; one more counted by mistake refuses the
    // document.
    const std::string declared = Attributes(256, "xmlns:p", "urn:u");
    // Several entries sit right at a limit: 256 declarations and 768 attributes make 1,024. The
    // three siblings declare 768 prefixes in total, yet no more than 256 are in scope at once,
    // because a closed element gives its own back. In the doctype, 5,000 quoted pieces in a
    // comment and again in a processing instruction would pass 4,096 if they counted. The name
    // "xmlnsx" is an ordinary attribute, and counting it as a declaration would make 257.
    const std::vector<std::string> documents = {
        "<r" + Attributes(1024) + "/>",
        "<r" + Attributes(256, "xmlns:p", "urn:u") + Attributes(768) + "/>",
        "<r" + declared + "/>",
        "<r><s" + declared + "/><t" + declared + "></t><u" + declared + "/></r>",
        "<r b='" + fake + "'" + Attributes(1000) + "/>",
        "<r><!--<x" + fake + "--><![CDATA[<x" + fake + "]]><?pi <x" + fake + "?>x=y " + fake +
            "</r>",
        "<!DOCTYPE r [<!--" + Repeat("'x'", 5000) + "--><?pi " + Repeat("'x'", 5000) + "?>]><r" +
            Attributes(1000) + "/>",
        "<r><s xmlnsx=\"1\"" + declared + "/></r>",
    };
    for (const std::string& xml : documents) {
        TXMLDocument doc;
        EXPECT_NO_THROW(doc.LoadFromXML(xml)) << xml.substr(0, 60);
        EXPECT_TRUE(doc.Active()) << xml.substr(0, 60);
    }
}

// Each of the nine levels refers ten times to the one below, so lol9 stands for 10 to the power of
// 9 copies of "lol", about 3 GB of text. The chain has no cycle, but the expected message is the
// one for a reference loop.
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
    // The doctype is a top-level node of its own, so the count is 2 and the root is at index 1.
    const IXMLNodeList& top = doc.ChildNodes();
    ASSERT_EQ(top.Count(), 2);
    const IXMLNodeList& children = top.Get(1)->ChildNodes();
    ASSERT_EQ(children.Count(), refs);
    for (int i = 0; i < refs; ++i) {
        const IXMLNodePtr n = children.Get(i);
        // Each reference must be a separate node that carries the entity's name and has no
        // children, so the large text is not hung below any of them.
        ASSERT_EQ(n->NodeType(), TNodeType::EntityReference);
        ASSERT_EQ(n->NodeName(), "big");
        ASSERT_EQ(n->ChildNodes().Count(), 0);
    }
}

// Every way a document can name a local file; none may even open it.
TEST(XmlLoad, ExternalResourcesAreNeverOpened) {
    // The process id in the name keeps test runs at the same time out of each other's directory.
    const auto dir =
        std::filesystem::temp_directory_path() / ("xml_parse_test." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string secret = (dir / "secret.txt").string();
    // The temporary stream closes the file at the end of the statement. Both files are written
    // before the watches are added, so the test's own opens do not show up as events.
    std::ofstream(secret) << "SECRET";
    const std::string dtd = (dir / "secret.dtd").string();
    std::ofstream(dtd) << "<!ENTITY leak \"LEAK\">";

    // Non-blocking, because the expected outcome is that there is nothing to read: a blocking read
    // at the end would wait forever.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, secret.c_str(), IN_OPEN | IN_ACCESS), 0);
    ASSERT_GE(inotify_add_watch(watch, dtd.c_str(), IN_OPEN | IN_ACCESS), 0);

    // An empty tree marks a case that must fail to parse; a document that loads has at least a
    // root, so its description is not empty.
    struct Case {
        std::string xml;
        std::string tree; // empty: a parse error is expected
    };
    // The cases name the files through a plain path, a file URL, an external subset, a parameter
    // entity, an attribute value and an XInclude element. References in content stay nodes, and
    // the XInclude element stays an ordinary element with its attributes. Only the external entity
    // inside an attribute value is an error.
    const std::vector<Case> cases = {
        {"<!DOCTYPE r [<!ENTITY ext SYSTEM \"" + secret + "\">]><r>&ext;</r>", "!r r(&ext)"},
        {"<!DOCTYPE r [<!ENTITY ext SYSTEM \"file://" + secret + "\">]><r>a&ext;</r>",
         "!r r(#text=\"a\" &ext)"},
        {"<!DOCTYPE r PUBLIC \"-//X//Y//EN\" \"" + dtd + "\"><r>&leak;</r>", "!r r(&leak)"},
        {"<!DOCTYPE r [<!ENTITY % pe SYSTEM \"" + dtd + "\"> %pe;]><r/>", "!r r"},
        {"<!DOCTYPE r [<!ENTITY ext SYSTEM \"" + secret + "\">]><r a=\"&ext;\"/>", ""},
        {"<r xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"" + secret +
             "\" parse=\"text\"/></r>",
         "r[xmlns:xi=\"http://www.w3.org/2001/XInclude\"](xi:include[href=\"" + secret +
             "\" parse=\"text\"])"},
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
    // Cleared so that the value checked afterwards comes from the read. A result of -1 with EAGAIN
    // means the event queue is empty; an open of either file would make the read return the bytes
    // of an event.
    errno = 0;
    EXPECT_EQ(read(watch, events, sizeof events), -1) << "a local file was opened";
    EXPECT_EQ(errno, EAGAIN);
    close(watch);
    std::filesystem::remove_all(dir);
}

TEST(XmlDocument, ReportsTheEncodingItWasDecodedFrom) {
    // Without a declared encoding the answer is UTF-8, with or without a byte order mark. A
    // declared name comes back spelled as in the document, as "windows-1252" in lower case shows.
    const struct {
        const char* line;
        const char* encoding;
    } cases[] = {
        {"<a/>", "UTF-8"},
        {"\xEF\xBB\xBF<a/>", "UTF-8"},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", "UTF-8"},
        {"<?xml version=\"1.0\"?><a/>", "UTF-8"},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>", "ISO-8859-1"},
        {"<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\x80</a>", "windows-1252"},
    };
    for (const auto& c : cases) {
        TXMLDocument doc;
        doc.LoadFromXML(c.line);
        EXPECT_EQ(doc.Encoding(), c.encoding) << c.line;
    }
    // A failed load leaves no document, and so no encoding but the default.
    TXMLDocument doc;
    // A first load with another encoding is needed here: on a fresh document the default would be
    // reported even if a failed load left the old value in place.
    doc.LoadFromXML("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>");
    EXPECT_THROW(doc.LoadFromXML("<a>"), EDOMParseError);
    EXPECT_EQ(doc.Encoding(), "UTF-8");
}

// Follows one object through empty, loaded, failed and loaded again. An empty document still has a
// child list that can be asked for its count; only fetching a node from it throws.
TEST(XmlDocument, EmptyDocumentTest) {
    TXMLDocument doc;
    EXPECT_FALSE(doc.Active());
    EXPECT_TRUE(doc.IsEmptyDoc());
    EXPECT_EQ(doc.ChildNodes().Count(), 0);
    EXPECT_THROW((void)doc.ChildNodes().Get(0), EXMLDocError);

    doc.LoadFromXML("<a/>");
    EXPECT_TRUE(doc.Active());
    EXPECT_FALSE(doc.IsEmptyDoc());

    // A default string_view has a null data pointer and length zero. It counts as a parse error
    // like any other empty text, and it also discards the document loaded before it.
    EXPECT_THROW(doc.LoadFromXML(std::string_view()), EDOMParseError);
    EXPECT_FALSE(doc.Active());
    doc.LoadFromXML("<a/>");
    EXPECT_THROW(doc.LoadFromXML("<a>"), EDOMParseError);
    EXPECT_FALSE(doc.Active());
    EXPECT_TRUE(doc.IsEmptyDoc());
    EXPECT_EQ(doc.ChildNodes().Count(), 0);

    // A failed load does not spoil the object: the next one works and shows only its own nodes.
    doc.LoadFromXML("<b>x</b>");
    EXPECT_EQ(Describe(doc.ChildNodes()), "b(#text=\"x\")");
}

// Captures what reaches the process's stderr while it lives.
class StderrCapture {
public:
    // Redirects descriptor 2 itself, not just the stdio stream, so output written straight to the
    // descriptor is caught too. Flushing first sends text that is already buffered to the old
    // target, and the old descriptor must be duplicated before dup2 replaces it.
    StderrCapture() {
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_ = dup(2);
        dup2(fileno(file_), 2);
    }
    // Puts the original stderr back and returns what was written since construction. Call it once:
    // it closes both the saved descriptor and the file.
    std::string Finish() {
        // Must come before the descriptor is restored, or text still in the buffer would go to the
        // real stderr and be absent from the result.
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        std::string text;
        // The redirected descriptor shares its file offset with this stream, so after any output
        // the position is at the end and reading has to start over from the beginning.
        std::rewind(file_);
        // The variable is an int because EOF has to stay distinct from every byte value, including
        // 0xFF.
        for (int c; (c = std::fgetc(file_)) != EOF;)
            text += char(c);
        std::fclose(file_);
        return text;
    }

private:
    // A temporary file that the system removes once it is closed.
    std::FILE* file_;
    // Duplicate of the original descriptor 2, held so that Finish can restore it.
    int saved_;
};

// Counts the reports that reach the handler installed by the test, which stands in for a program
// that uses libxml2 for its own purposes.
std::atomic<int> callerHandlerCalls{0};
void CallerHandler(void*, xmlErrorPtr) {
    ++callerHandlerCalls;
}

TEST(XmlErrors, NothingReachesStderrAndTheCallersHandlerIsKept) {
    // Installed before the loads, so that there is a caller's handler for them to leave uncalled
    // and put back.
    xmlSetStructuredErrorFunc(nullptr, CallerHandler);
    callerHandlerCalls = 0;
    StderrCapture capture;
    // These go wrong at different stages: decoding, an unknown encoding name, an undeclared
    // prefix, a subset that does not exist and a plain syntax error. Whether a given one loads
    // does not matter here, so the exception is swallowed below.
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
    // Finish runs before the other checks, so stderr is the real one again for the rest of the
    // test.
    EXPECT_EQ(capture.Finish(), "");
    EXPECT_EQ(callerHandlerCalls, 0);

    // Our handler was only borrowed: libxml2 reports to the caller's again.
    xmlDocPtr d = xmlReadMemory("<a>", 3, nullptr, nullptr, 0);
    EXPECT_EQ(d, nullptr);
    EXPECT_GT(callerHandlerCalls, 0);
    // Removes the test's handler again, so later tests in this process do not report to it.
    xmlSetStructuredErrorFunc(nullptr, nullptr);
}

TEST(XmlErrors, ConcurrentLoadsKeepTheirOwnErrors) {
    // The messages differ in reason, line and excerpt, so an error that leaked from one thread
    // into another would change a result. The last entry loads; its empty message stands for no
    // exception.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<a></b>", "Opening and ending tag mismatch: a line 1 and b\r\nLine: 1\r\n<a></b>"},
        {"hello", "Start tag expected, '<' not found\r\nLine: 1\r\nhello"},
        {"<r/>\n<x/>y", "Extra content at the end of the document\r\nLine: 2\r\n<x/>y"},
        {"<ok/>", ""},
    };
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (const auto& [xml, message] : cases) {
        // The thread gets its own copies of the two strings, since the names bound by the loop end
        // with each pass. What it reaches by reference is the counter, which outlives the threads
        // because they are joined below.
        threads.emplace_back([&, xml = xml, message = message] {
            for (int i = 0; i < 300; ++i) {
                TXMLDocument doc;
                std::string got;
                try {
                    doc.LoadFromXML(xml);
                } catch (const EDOMParseError& e) {
                    got = e.Message();
                }
                // After a load without error the text is still empty, so this one comparison
                // covers both outcomes. Mismatches are counted in an atomic and checked once at
                // the end.
                if (got != message)
                    ++wrong;
            }
        });
    }
    // A std::thread that is destroyed while still joinable ends the program, and the counter is
    // final only after all of them have finished.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
}

// A cancel ends a long load soon (libxml2 asks for input every few kilobytes)
// with EIdCancelled and no document, also one raised before the load; a
// swap hands a loaded document over whole.
TEST(XmlLoad, ACancelEndsTheLoadAndASwapHandsTheDocumentOver) {
    // About 15 million elements of 4 bytes each, enough for the load to be still running when the
    // cancel comes 20 ms later.
    std::string big = "<r>";
    while (big.size() < 60'000'000)
        big += "<a/>";
    big += "</r>";
    TXMLDocument loaded;
    loaded.LoadFromXML("<kept><x/></kept>");
    TCancelSignal cancel;
    // The load blocks the test's own thread, so the signal has to be raised from another one.
    std::thread raise([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        cancel.Raise();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(loaded.LoadFromXML(big, &cancel), EIdCancelled);
    // Taken before the join, so that waiting for the other thread does not count as load time.
    const auto took = std::chrono::steady_clock::now() - start;
    raise.join();
    // The small document loaded earlier is gone as well: a cancelled load leaves the object empty,
    // as a failed one does.
    EXPECT_FALSE(loaded.Active());
    // The whole load takes several times as long (see bench/run).
    EXPECT_LT(took, std::chrono::milliseconds(300));
    // The signal stays raised after the first load, so even a text this short is refused.
    EXPECT_THROW(loaded.LoadFromXML("<a/>", &cancel), EIdCancelled);
    EXPECT_FALSE(loaded.Active());

    TXMLDocument shown;
    shown.LoadFromXML("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><b>\xE9</b>");
    TXMLDocument other;
    other.LoadFromXML("<kept><x/></kept>");
    // Kept as a raw address to show that the swap hands over the very same nodes: a copy with
    // equal content would have another address.
    const IXMLNode* root = other.ChildNodes().Get(0).get();
    shown.Swap(other);
    ASSERT_TRUE(shown.Active());
    EXPECT_EQ(shown.ChildNodes().Get(0).get(), root);
    // The encoding moves together with the nodes, in both directions: each object now reports that
    // of the document it received.
    EXPECT_EQ(shown.Encoding(), "UTF-8");
    EXPECT_EQ(other.Encoding(), "ISO-8859-1");
    EXPECT_EQ(other.ChildNodes().Get(0)->NodeName(), "b");
}

} // namespace
