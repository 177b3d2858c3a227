// SPDX-License-Identifier: Apache-2.0
// Which documents a referral file holds, by its bytes: ER7, a file of
// one-line documents, a whole XML file, and the refusals.
#include "link/referral_file.h"

#include "link/exception.h"
#include "link/xml_document.h"
#include "tests/link/file_fixture.h"
#include "tests/support/sample.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Hands byte strings and real files to the referral reader and checks how many documents come out,
// with which bytes, first line and form. The table in Cases() drives the in-memory checks through
// ReadReferralBytes, and further tests load the results into TXMLDocument to show that they parse.
// Input that can't be read must end in an EFOpenError whose message is compared in full. The
// fixture near the end does the same through ReadReferralFile, with a directory of its own for
// each test.
const std::string kMsh = "MSH|^~\\&|SND||RCV||20261221093015||REF^I12|M1|P|2.5";
// Six lines with the root open past the first, so it has to stay one document, its line feeds
// included.
const std::string kPretty = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<HL7XML>\n"
                            "  <REF_I12>\n"
                            "    <MSH><MSH.1>|</MSH.1></MSH>\n"
                            "  </REF_I12>\n"
                            "</HL7XML>\n";

struct Expected {
    std::string bytes;
    // The same document with the CR that stood before its line end, if there was one. The LF that
    // ends a one-line document is in neither string, while a whole XML file keeps its line feeds
    // in both.
    std::string raw;
    std::size_t firstLine;
    TFileForm form;
};

struct Case {
    const char* what;
    std::string file;
    std::vector<Expected> documents;
};

// Built once, on the first call, and handed out by reference.
const std::vector<Case>& Cases() {
    // The first line that isn't blank settles the form: if it holds one finished root, each
    // further line that isn't blank is a document, even "second line"; otherwise the file is one
    // document. A document is cut into messages only when its root is HL7XML, is closed, and has
    // several children that each hold an MSH, with or without a prefix. Markup inside a comment or
    // CDATA doesn't count. The row with a NUL gives its length, 22, because a string built from
    // the bare literal would end at the NUL.
    static const std::vector<Case> cases = {
        {"one line, as Ctrl+S writes it",
         "<HL7XML><A/></HL7XML>\r",
         {{"<HL7XML><A/></HL7XML>", "<HL7XML><A/></HL7XML>\r", 1, TFileForm::kLine}}},
        {"one line with a declaration and a line feed",
         "<?xml version=\"1.0\"?><HL7XML/>\n",
         {{"<?xml version=\"1.0\"?><HL7XML/>", "<?xml version=\"1.0\"?><HL7XML/>", 1,
           TFileForm::kLine}}},
        {"several lines, blank ones between, CR LF and LF",
         "\n<a>1</a>\r\n\n  \n<b x='>'/>\n<c>3</c>",
         {{"<a>1</a>", "<a>1</a>\r", 2, TFileForm::kLine},
          {"<b x='>'/>", "<b x='>'/>", 5, TFileForm::kLine},
          {"<c>3</c>", "<c>3</c>", 6, TFileForm::kLine}}},
        {"a later line that is no document is a document all the same",
         "<a>1</a>\nsecond line\n",
         {{"<a>1</a>", "<a>1</a>", 1, TFileForm::kLine},
          {"second line", "second line", 2, TFileForm::kLine}}},
        {"a comment and a doctype before the root",
         "<!-- saved --><!DOCTYPE HL7XML [<!ENTITY e 'x'>]><HL7XML>&e;</HL7XML>\n",
         {{"<!-- saved --><!DOCTYPE HL7XML [<!ENTITY e 'x'>]><HL7XML>&e;</HL7XML>",
           "<!-- saved --><!DOCTYPE HL7XML [<!ENTITY e 'x'>]><HL7XML>&e;</HL7XML>", 1,
           TFileForm::kLine}}},
        {"pretty-printed: the declaration on its own line",
         kPretty,
         {{kPretty, kPretty, 1, TFileForm::kXml}}},
        {"indented without a declaration, its root open on the first line",
         "<HL7XML>\n  <A/>\n</HL7XML>",
         {{"<HL7XML>\n  <A/>\n</HL7XML>", "<HL7XML>\n  <A/>\n</HL7XML>", 1, TFileForm::kXml}}},
        {"a root element whose start tag is cut by a line break",
         "<HL7XML\n  a='1'/>\n",
         {{"<HL7XML\n  a='1'/>\n", "<HL7XML\n  a='1'/>\n", 1, TFileForm::kXml}}},
        {"a self-closing tag that is not the root's end",
         "<a/><b/>\n<c/>",
         {{"<a/><b/>\n<c/>", "<a/><b/>\n<c/>", 1, TFileForm::kXml}}},
        {"one line holding two messages: one document each",
         "<HL7XML><A><MSH/>1</A><B x='>'><v2:MSH>2</v2:MSH></B></HL7XML>\r\n",
         {{"<HL7XML><A><MSH/>1</A></HL7XML>", "<HL7XML><A><MSH/>1</A></HL7XML>\r", 1,
           TFileForm::kLine},
          {"<HL7XML><B x='>'><v2:MSH>2</v2:MSH></B></HL7XML>",
           "<HL7XML><B x='>'><v2:MSH>2</v2:MSH></B></HL7XML>\r", 1, TFileForm::kLine}}},
        {"pretty-printed, two messages: each keeps its lines, other markup goes",
         "<?xml version=\"1.0\"?>\n<HL7XML>\n <A><MSH/></A>\n <!-- <C><MSH/></C> -->\n"
         " <B>\n<MSH><![CDATA[</B>]]></MSH></B>\n</HL7XML>\n",
         // The message's lines in the part from its line 2: file line 3, then 5.
         {{"<?xml version=\"1.0\"?>\n<HL7XML><A><MSH/></A></HL7XML>\n",
           "<?xml version=\"1.0\"?>\n<HL7XML><A><MSH/></A></HL7XML>\n", 2, TFileForm::kXml},
          {"<?xml version=\"1.0\"?>\n<HL7XML><B>\n<MSH><![CDATA[</B>]]></MSH></B></HL7XML>\n",
           "<?xml version=\"1.0\"?>\n<HL7XML><B>\n<MSH><![CDATA[</B>]]></MSH></B></HL7XML>\n", 4,
           TFileForm::kXml}}},
        {"lines holding two messages each: each part keeps its line",
         "<HL7XML><A><MSH/></A><B><MSH/></B></HL7XML>\n\n<HL7XML><C><MSH/></C><D><MSH/></D></"
         "HL7XML>",
         {{"<HL7XML><A><MSH/></A></HL7XML>", "<HL7XML><A><MSH/></A></HL7XML>", 1, TFileForm::kLine},
          {"<HL7XML><B><MSH/></B></HL7XML>", "<HL7XML><B><MSH/></B></HL7XML>", 1, TFileForm::kLine},
          {"<HL7XML><C><MSH/></C></HL7XML>", "<HL7XML><C><MSH/></C></HL7XML>", 3, TFileForm::kLine},
          {"<HL7XML><D><MSH/></D></HL7XML>", "<HL7XML><D><MSH/></D></HL7XML>", 3,
           TFileForm::kLine}}},
        {"two children, one without an MSH: whole",
         "<HL7XML><A><MSH/></A><B><PID/></B></HL7XML>",
         {{"<HL7XML><A><MSH/></A><B><PID/></B></HL7XML>",
           "<HL7XML><A><MSH/></A><B><PID/></B></HL7XML>", 1, TFileForm::kLine}}},
        {"two messages under another root: whole",
         "<R><A><MSH/></A><B><MSH/></B></R>",
         {{"<R><A><MSH/></A><B><MSH/></B></R>", "<R><A><MSH/></A><B><MSH/></B></R>", 1,
           TFileForm::kLine}}},
        {"two messages, the root never closed: whole, for the parser to say why",
         "<HL7XML><A><MSH/></A><B><MSH/></B>\n",
         {{"<HL7XML><A><MSH/></A><B><MSH/></B>\n", "<HL7XML><A><MSH/></A><B><MSH/></B>\n", 1,
           TFileForm::kXml}}},
        {"a faulty line as a server may send it: whole, so it fails as received",
         std::string("<HL7XML><REF_I12>\0tail", 22),
         {{std::string("<HL7XML><REF_I12>\0tail", 22), std::string("<HL7XML><REF_I12>\0tail", 22),
           1, TFileForm::kXml}}},
    };
    return cases;
}

TEST(ReferralFile, TellsTheDocumentsOfAFile) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        const std::vector<TFileDocument> read = ReadReferralBytes("f", c.file);
        // Has to be fatal, since the loop below uses the same index for both vectors.
        ASSERT_EQ(read.size(), c.documents.size());
        for (std::size_t i = 0; i < read.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(read[i].bytes, c.documents[i].bytes);
            EXPECT_EQ(read[i].raw, c.documents[i].raw);
            EXPECT_EQ(read[i].firstLine, c.documents[i].firstLine);
            EXPECT_EQ(read[i].form, c.documents[i].form);
        }
    }
}

// Each part of a document of several messages loads as a document of one,
// its lines the file's.
TEST(ReferralFile, EachMessagePartLoads) {
    const std::string two = SampleBytes("referral-two-messages.xml");
    const std::vector<TFileDocument> read = ReadReferralBytes("f", two);
    ASSERT_EQ(read.size(), 2u);
    for (const TFileDocument& part : read) {
        TXMLDocument loaded;
        loaded.LoadFromXML(part.bytes);
        // Stops the test before Item(0) is asked of a document without a root.
        ASSERT_EQ(loaded.ChildNodes().Count(), 1);
        // The root of a part holds its own message and no other.
        EXPECT_EQ(loaded.ChildNodes().Item(0).ChildNodes().Count(), 1);
    }
    // The name occurs in the second message only, so finding it there and not in the first part
    // shows that neither part took over the other's content.
    EXPECT_NE(read[1].bytes.find("Brandauer"), std::string::npos);
    EXPECT_EQ(read[0].bytes.find("Brandauer"), std::string::npos);
}

// Many messages behind a long prologue are not cut: each part would repeat it.
TEST(ReferralFile, ALongPrologueTimesManyMessagesStaysWhole) {
    // A prologue of 1 MiB repeated for 100 messages would turn about 1 MiB of input into about 100
    // MiB of parts.
    std::string doc = "<!--" + std::string(1 << 20, 'x') + "--><HL7XML>";
    for (int i = 0; i < 100; ++i)
        doc += "<A><MSH/></A>";
    doc += "</HL7XML>";
    EXPECT_EQ(ReadReferralBytes("f", doc).size(), 1u);
    // The same prologue with two messages comes to about 2 MiB and is still cut, so a long
    // prologue alone doesn't keep a document whole.
    const std::string few = "<!--" + std::string(1 << 20, 'x') +
                            "--><HL7XML><A><MSH/></A>"
                            "<B><MSH/></B></HL7XML>";
    EXPECT_EQ(ReadReferralBytes("f", few).size(), 2u);
}

TEST(ReferralFile, PrettyPrintedLoadsAsTheOneLineForm) {
    TXMLDocument pretty;
    // at() throws on an empty result, which fails the test instead of reading past the end.
    pretty.LoadFromXML(ReadReferralBytes("f", kPretty).at(0).bytes);
    ASSERT_EQ(pretty.ChildNodes().Count(), 1);
    EXPECT_EQ(pretty.ChildNodes().Item(0).NodeName(), "HL7XML");
}

// Each message of an ER7 file is a document of its own, its first line its
// MSH; envelopes (FHS, BHS, BTS, FTS) are no documents.
TEST(ReferralFile, Er7MessagesAreDocuments) {
    const std::string file =
        "FHS|^~\\&\rBHS|^~\\&\r" + kMsh + "\rPID|1||X7\r\r" + kMsh + "\nPID|2||X8\nBTS|2\nFTS|1\n";
    const std::vector<TFileDocument> read = ReadReferralBytes("f", file);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].firstLine, 3u);
    EXPECT_EQ(read[1].firstLine, 6u);
    for (const TFileDocument& document : read) {
        EXPECT_EQ(document.form, TFileForm::kEr7);
        // For this form raw is the XML made from the message too, not the pipe-delimited text of
        // the file.
        EXPECT_EQ(document.raw, document.bytes);
        // MSH.1 is the field separator itself, the character right after "MSH", so the fields that
        // follow it count from MSH.2.
        EXPECT_TRUE(document.bytes.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                               "<HL7XML><REF_I12><MSH><MSH.1>|</MSH.1>"));
        // The XML is a single line, whatever line ends the message had.
        EXPECT_EQ(document.bytes.find('\n'), std::string::npos);
        TXMLDocument loaded;
        loaded.LoadFromXML(document.bytes);
        EXPECT_TRUE(loaded.Active());
    }
    // In PID|1||X7 the empty second field still takes its number, which makes X7 the third.
    EXPECT_NE(read[0].bytes.find("<PID.3>X7</PID.3>"), std::string::npos);
    EXPECT_NE(read[1].bytes.find("<PID.3>X8</PID.3>"), std::string::npos);
}

// Shared by both refusal tests. In the first, file holds the bytes to read; in the second it is a
// name inside the fixture's directory. The reason leaves out the "Cannot open file" prefix, and an
// empty one means that the file must be read.
struct Refusal {
    const char* what;
    std::string file;
    std::string reason;
};

TEST(ReferralFile, RefusesWhatItCannotRead) {
    const Refusal rows[] = {
        {"nothing", "", "it is empty"},
        {"white space", " \r\n\t\n", "it is empty"},
        {"a byte order mark and white space", "\xEF\xBB\xBF \n", "it is empty"},
        {"plain text", "hello\n",
         "it is neither an HL7 XML document nor a pipe-delimited HL7 message"},
        {"JSON", "{\"resourceType\": \"Bundle\"}",
         "it is neither an HL7 XML document nor a pipe-delimited HL7 message"},
        {"MSH without a separator", "MSH\rPID|1\r",
         "it is neither an HL7 XML document nor a pipe-delimited HL7 message"},
        {"envelopes only", "FHS|^~\\&\rFTS|0\r", "it holds no message (no MSH segment)"},
        {"garbage after a message", kMsh + "\rPID|1\rhello there\r",
         "line 3: segment name expected (three capital letters or digits), found \"hello there\""},
    };
    for (const Refusal& row : rows) {
        SCOPED_TRACE(row.what);
        try {
            // The name only has to turn up in the message; the content comes from the second
            // argument.
            ReadReferralBytes("/x/f.hl7", row.file);
            // Reached only when nothing was thrown. It records the failure and lets the remaining
            // rows run.
            ADD_FAILURE() << "read";
        } catch (const EFOpenError& e) {
            EXPECT_EQ(e.Message(), "Cannot open file /x/f.hl7: " + row.reason);
        }
    }
}

class ReferralFileOnDisk : public ::testing::Test {
protected:
    std::string dir_;
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the name it chose over
        // the X's.
        char pattern[] = "/tmp/referral-file-XXXXXX";
        // A fatal failure in SetUp keeps the test body from running, so no test works with an
        // empty dir_.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // With an error_code, remove_all reports trouble through it instead of throwing out of
        // TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string At(const std::string& name) const { return dir_ + "/" + name; }
};

TEST_F(ReferralFileOnDisk, ReadsTheWholeFile) {
    // Two line ends on purpose: the first document keeps a CR in raw, the second has none to keep.
    const std::string two = SampleLine() + "\r\n" + SampleLine() + "\n";
    WriteBytes(At("two.xml"), two);
    const std::vector<TFileDocument> read = ReadReferralFile(At("two.xml"));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].raw, SampleLine() + "\r");
    EXPECT_EQ(read[1].bytes, SampleLine());
    EXPECT_EQ(read[1].firstLine, 2u);
    // Reading must leave the file on disk as it was.
    EXPECT_EQ(ReadBytes(At("two.xml")), two);
}

TEST_F(ReferralFileOnDisk, RefusesByKindAndSize) {
    ASSERT_EQ(::mkdir(At("folder").c_str(), 0700), 0);
    // Opening a FIFO for reading waits for a writer, and there is none here, so a reader that
    // opened it before checking its kind could hang the test.
    ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0600), 0);
    {
        WriteBytes(At("huge.xml"), "");
        // truncate lengthens the file with NUL bytes, so one byte past the limit is reached
        // without writing 64 MiB from here.
        ASSERT_EQ(::truncate(At("huge.xml").c_str(), off_t(kMaxReferralFileBytes + 1)), 0);
        WriteBytes(At("bound.xml"), "<HL7XML/>");
        // Exactly at the limit, which is still allowed: nine bytes of XML, then NULs up to the
        // full size.
        ASSERT_EQ(::truncate(At("bound.xml").c_str(), off_t(kMaxReferralFileBytes)), 0);
    }
    const Refusal rows[] = {
        {"a folder", "folder", "it is a folder"},
        {"a FIFO (never opened, so never blocking)", "fifo", "it is not a regular file"},
        {"missing", "gone", "No such file or directory"},
        {"past 64 MiB", "huge.xml", "it is larger than 64 MiB"},
        {"64 MiB of a line, NULs after its root: read, and whole", "bound.xml", ""},
    };
    for (const Refusal& row : rows) {
        SCOPED_TRACE(row.what);
        try {
            const std::vector<TFileDocument> read = ReadReferralFile(At(row.file));
            // Only a row without a reason may get this far; for the others this check fails
            // because the file was read.
            EXPECT_EQ(row.reason, "");
            ASSERT_EQ(read.size(), 1u);
            // The NULs after the root are part of the document, so none of the file's bytes is
            // dropped.
            EXPECT_EQ(read[0].bytes.size(), kMaxReferralFileBytes);
        } catch (const EFOpenError& e) {
            // If the file at the limit were refused, its empty reason wouldn't match the message
            // and the row would fail here.
            EXPECT_EQ(e.Message(), "Cannot open file " + At(row.file) + ": " + row.reason);
        }
    }
}

} // namespace
