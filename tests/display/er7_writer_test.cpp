// SPDX-License-Identifier: Apache-2.0
// ER7 read in and written out: the round trip over messages shaped as other
// systems write them, the standard XML encoding written as ER7, and what a
// chooser lists of each message.
#include "display/er7_writer.h"
#include "display/message_summary.h"

#include "link/er7.h"
#include "link/exception.h"
#include "link/xml_document.h"
#include "tests/support/sample.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The message as the writer is to give it back: segments ended by CR, and the
// empty fields that end a segment gone (XML keeps no empty field).
std::string Normalized(std::string er7, char separator = '|') {
    std::string out;
    std::string segment;
    auto flush = [&] {
        // Strips trailing separators down to the four characters that a segment name and its first
        // separator take: "EVN|A04|20261221|||" becomes "EVN|A04|20261221", while "PID|||" stops
        // at "PID|" for the next step to finish.
        while (segment.size() > 4 && segment.back() == separator)
            segment.pop_back();
        // A bare "PID|" loses its last separator too and becomes "PID". MSH is exempt because the
        // character after its name declares the separator, so it is content and not the start of
        // an empty field.
        if (segment.size() == 4 && segment.back() == separator && !segment.starts_with("MSH"))
            segment.pop_back();
        // An empty segment adds nothing, so the second half of a CR LF pair, a blank line or empty
        // input leaves no stray CR in the expected text.
        if (!segment.empty())
            out += segment + '\r';
        segment.clear();
    };
    for (std::size_t i = 0; i < er7.size(); ++i) {
        if (er7[i] == '\r' || er7[i] == '\n') {
            flush();
            continue;
        }
        segment += er7[i];
    }
    // The last segment may have no line end, as "PV1||O" in the corpus, and would be lost without
    // this call.
    flush();
    return out;
}

// One corpus entry. `what` labels a failure, and `separator` has to match the character after MSH
// in `er7`, since Normalized strips only that character; entries that leave it out get '|'.
struct Message {
    const char* what;
    std::string er7;
    char separator = '|';
};

const std::vector<Message>& Corpus() {
    // Built on first use and shared by the round trip and batch tests. Each entry must hold
    // exactly one message, because the round trip test asserts that count and the batch test adds
    // the entries up one by one.
    static const std::vector<Message> corpus = {
        {"a referral with every escape, repetitions and empty components",
         "MSH|^~\\&|NORTHVALE^1.2.840.1^ISO|GP|CARDIO|HOSP|20261221093015+0100||REF^I12^REF_I12|"
         "RFC-0042|P|2.5|||AL|NE|GBR|UNICODE UTF-8\r"
         "RF1|P^Pending|R|CARD^Cardiology||O|RX-1|20261221|20270321\r"
         "PRD|RP|Ashworth^Helen^^^Dr||1 Mill Lane^^Northvale^^NV1 2AB||555-0100^WPN^PH~"
         "h.ashworth@example.org^NET^Internet\r"
         "PID|1||NV-0048213^^^NORTHVALE^MR~9434765919^^^NHS^NH||Quellmann^Ilse^Marta^^Mrs||"
         "19580302|F|||12 Elm Road^Flat \\F\\2^Northvale^^NV3 4CD^GBR||(555)555-0147|||M\r"
         "NTE|1||Patient says \\T\\ pain is worse \\E\\ after stairs\\.br\\see \\H\\GP\\N\\ notes"
         " \\X0D0A\\ \\S\\ \\R\\ \\Zcustom\\\r"
         "OBR|1|ORD-7||93000^ECG 12 lead^CPT|||20261220|||||||||||||||||F\r"
         "OBX|1|TX|8601-7^EKG impression^LN||Sinus rhythm, rate 72 < 100 & no ST change||||||F\r"
         "OBX|2|NM|8867-4^Heart rate^LN||72|/min^per minute^UCUM|60-100|N|||F|||20261220\r"
         "AL1|1|DA|PCN^Penicillin^RXNORM|SV|Rash~Wheeze\r"
         "ZRF|custom|\"\"|x&y&&z^^3\r"},
        {"LF line ends, a missing final line end, trailing empty fields",
         "MSH|^~\\&|A|B|C|D|20261221||ADT^A04|7|P|2.3|||\n"
         "EVN|A04|20261221|||\n"
         "PID|||123||Doe^John||||||||||||||\n"
         "PV1||O",
         '|'},
        {"delimiters of the message's own",
         "MSH#$*@%#SND#FAC#RCV#FAC#20261221##ORU$R01#55#P#2.4\r"
         "PID###A1*B1$A2##Roe$Jane%Q$Ann\r"
         "OBX#1#ST#X$Y##a@T@b*c$d@F@e\r",
         '#'},
        {"segments without fields and Z segments",
         "MSH|^~\\&|||||||REF^I12|1|P|2.5\r\nZZZ\r\nPID|1\r\nZB1|a||c\r\n"},
        {"non-ASCII text in UTF-8 and a tab",
         "MSH|^~\\&|||||||REF^I12|1|P|2.5\rPID|1||X||M\xC3\xBCller^J\xC3\xB6rg||||||Stra\xC3\x9F"
         "e\t5\r"},
    };
    return corpus;
}

TEST(Er7Writer, RoundTripsEveryMessageOfTheCorpus) {
    for (const Message& m : Corpus()) {
        SCOPED_TRACE(m.what);
        const Er7Reading read = ReadEr7(m.er7);
        ASSERT_EQ(read.error, "");
        // Asserted rather than expected because messages[0] is read next. A failed ASSERT leaves
        // the whole test, so the corpus entries after the failing one are not tried.
        ASSERT_EQ(read.messages.size(), 1u);
        TXMLDocument doc;
        doc.LoadFromXML(read.messages[0].xml);
        EXPECT_EQ(WriteEr7(doc), Normalized(m.er7, m.separator));
    }
}

TEST(Er7Writer, WritesEveryMessageOfABatch) {
    std::string batch = "FHS|^~\\&\rBHS|^~\\&\r";
    std::string expected;
    for (const Message& m : Corpus()) {
        // The added CR keeps an entry without a final line end from running into the next MSH.
        // After entries that already end in CR it makes a blank line, which must not change the
        // result.
        batch += m.er7 + "\r";
        expected += Normalized(m.er7, m.separator);
    }
    // The file and batch envelope (FHS, BHS, BTS, FTS) is never added to `expected`, so the
    // comparison also fails if a trailer gets attached to the last message.
    batch += "BTS|5\rFTS|1\r";
    const Er7Reading read = ReadEr7(batch);
    ASSERT_EQ(read.error, "");
    std::string written;
    for (const Er7Message& message : read.messages) {
        TXMLDocument doc;
        doc.LoadFromXML(message.xml);
        written += WriteEr7(doc);
    }
    EXPECT_EQ(written, expected);
}

// The sample in the server's encoding, its fields in the grid's order: ER7
// has them in field order.
TEST(Er7Writer, WritesTheServersEncodingInFieldOrder) {
    TXMLDocument doc;
    doc.LoadFromXML(SampleLine());
    const std::string er7 = WriteEr7(doc);
    EXPECT_TRUE(er7.starts_with("MSH|^~\\&||NORTHVALE GP PRACTICE|||20261221093015||REF^I12|"
                                "RFC20261221-0042|P|2.5\r"));
    // The leading CR ties the match to the start of a segment, and the pipes pin the positions:
    // the identifier is field 3, the name field 5, "F" field 8 and the phone number field 13.
    EXPECT_NE(er7.find("\rPID|||NV-0048213^^^NORTHVALE^MR||Quellmann^Ilse^Marta|||F|||||"
                       "(555)555-0147\r"),
              std::string::npos)
        << er7;
    EXPECT_TRUE(er7.ends_with("\rAL1|1|DA|PCN^Penicillin|SV\r")) << er7;
}

TEST(Er7Writer, WritesTheStandardEncoding) {
    const std::string xml =
        "<REF_I12 xmlns=\"urn:hl7-org:v2xml\"><MSH><MSH.1>|</MSH.1><MSH.2>^~\\&amp;</MSH.2>"
        "<MSH.7><TS.1>20261221</TS.1></MSH.7><MSH.9><MSG.1>REF</MSG.1><MSG.2>I12</MSG.2></MSH.9>"
        "<MSH.12><VID.1>2.5</VID.1></MSH.12></MSH>"
        "<REF_I12.PROVIDER_CONTACT><PRD><PRD.1><CWE.1>RP</CWE.1></PRD.1></PRD>"
        "</REF_I12.PROVIDER_CONTACT>"
        "<PID><PID.3><CX.1>A1</CX.1><CX.4><HD.1>NV</HD.1></CX.4></PID.3>"
        "<PID.3><CX.1>A2</CX.1></PID.3>"
        "<PID.5><XPN.1><FN.1>Roe</FN.1><FN.3>van</FN.3></XPN.1><XPN.2>Jane</XPN.2></PID.5>"
        "</PID></REF_I12>";
    TXMLDocument doc;
    doc.LoadFromXML(xml);
    // Positions come from the number after the dot, and gaps become empty places: FN.1 and FN.3
    // give "Roe&&van", CX.1 and CX.4 give "A1^^^NV". The two PID.3 elements are joined by "~" as
    // repetitions, and the PRD inside the PROVIDER_CONTACT group comes out as an ordinary segment,
    // with no trace of the group.
    EXPECT_EQ(WriteEr7(doc), "MSH|^~\\&|||||20261221||REF^I12|||2.5\r"
                             "PRD|RP\r"
                             "PID|||A1^^^NV~A2||Roe&&van^Jane\r");
}

// The bytes come back in the encoding they came in: MSH-18's, or the one the
// reading chose for bytes that are no UTF-8.
TEST(Er7Writer, WritesInTheDocumentsEncoding) {
    // The literals are split before "e" and "d" because a hex escape takes every hex digit that
    // follows, so "\xE9e" would be read as one escape that is too large for a char.
    const std::string rows[] = {
        "MSH|^~\\&|||||||REF^I12|1|P|2.5||||||8859/1\rPID|||||Lef\xE8vre^Ren\xE9"
        "e\r",
        "MSH|^~\\&|||||||REF^I12|1|P|2.5\rPID|||||Lef\xE8vre^Ren\xE9"
        "e\r",
        "MSH|^~\\&|||||||REF^I12|1|P|2.5||||||8859/2\rPID|||||\xA3\xF3"
        "d\xBC\r",
    };
    for (const std::string& er7 : rows) {
        SCOPED_TRACE(er7);
        const Er7Reading read = ReadEr7(er7);
        ASSERT_EQ(read.error, "");
        TXMLDocument doc;
        doc.LoadFromXML(read.messages.at(0).xml);
        // Compared with the input directly, without Normalized: these rows already end each
        // segment with CR and have no trailing empty fields.
        EXPECT_EQ(WriteEr7(doc), er7);
    }
    // The euro sign enters as a character reference, so the document loads although ISO-8859-1 has
    // no byte for U+20AC. Writing must then throw instead of putting a substitute into the
    // patient's name.
    TXMLDocument euro;
    euro.LoadFromXML("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><HL7XML><REF_I12><MSH>"
                     "<MSH.1>|</MSH.1><MSH.2>^~\\&amp;</MSH.2></MSH><PID><PID.5>&#x20AC;</PID.5>"
                     "</PID></REF_I12></HL7XML>");
    EXPECT_THROW(WriteEr7(euro), EConvertError);
    TXMLDocument latin1;
    latin1.LoadFromXML(SampleLine("referral-latin1.xml"));
    // One byte for each accented letter shows that the output is Latin-1; in UTF-8 each would take
    // two bytes and the search would fail.
    EXPECT_NE(WriteEr7(latin1).find("|Lef\xE8vre^Ren\xE9"
                                    "e|"),
              std::string::npos);
}

// A document that was never loaded gives an empty string, not an exception.
TEST(Er7Writer, NothingWithoutADocument) {
    TXMLDocument none;
    EXPECT_EQ(WriteEr7(none), "");
}

TEST(MessageSummary, ListsEachMessage) {
    TXMLDocument doc;
    doc.LoadFromXML(SampleLine());
    // The time 20261221093015 is spread out for reading, and the name Quellmann^Ilse^Marta becomes
    // family name, comma, given names.
    EXPECT_EQ(SummarizeMessages(doc),
              (std::vector<TMessageSummary>{{"REF^I12", "2026-12-21 09:30:15", "RFC20261221-0042",
                                             "Quellmann, Ilse Marta"}}));

    // The first message declares "#" and "$" as its delimiters, while the second uses the usual
    // ones and has neither MSH.9 nor MSH.10, so one document covers both delimiters per message
    // and missing fields.
    const std::string two =
        "<HL7XML><ADT_A04><MSH><MSH.1>#</MSH.1><MSH.2>$~\\&amp;</MSH.2><MSH.7>2026</MSH.7>"
        "<MSH.9>ADT$A04</MSH.9><MSH.10>A\\T\\B</MSH.10></MSH><PID><PID.5>Roe</PID.5></PID>"
        "</ADT_A04><REF_I12><MSH><MSH.1>|</MSH.1><MSH.2>^~\\&amp;</MSH.2><MSH.7>not a date</MSH.7>"
        "</MSH><PID><PID.5>^Jane^Q~Other^Name</PID.5></PID></REF_I12></HL7XML>";
    TXMLDocument both;
    both.LoadFromXML(two);
    // The type keeps the message's own delimiter ("ADT$A04"), while the escape in "A\T\B" is
    // resolved to "A&B". A time that is only a year or no date at all is listed as it stands, and
    // missing fields are empty strings. From "^Jane^Q~Other^Name" only the first repetition is
    // used, and with no family name the comma goes too, leaving "Jane Q".
    EXPECT_EQ(SummarizeMessages(both),
              (std::vector<TMessageSummary>{{"ADT$A04", "2026", "A&B", "Roe"},
                                            {"", "not a date", "", "Jane Q"}}));
}

} // namespace
