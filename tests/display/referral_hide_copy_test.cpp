// SPDX-License-Identifier: Apache-2.0
// The de-identified copy: the rule applied to a document's bytes, everything
// else byte for byte, and the copy read again as a referral of the same shape.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "display/patient_identifiers.h"
#include "display/referral_check.h"
#include "display/referral_hide.h"
#include "display/referral_hide_copy.h"
#include "display/referral_reading.h"
#include "link/xml_document.h"
#include "tests/support/sample.h"

namespace {

using K = THl7IdentifierKind;

std::string Copy(std::string_view bytes) {
    TXMLDocument doc;
    doc.LoadFromXML(bytes);
    return Hl7DeidentifiedCopy(bytes, doc);
}

const std::string kMsh = "<MSH><MSH.1>|</MSH.1><MSH.2>^~\\&amp;</MSH.2><MSH.10>RFC-1</MSH.10>"
                         "<MSH.12>2.5</MSH.12></MSH>";

std::string InPid(std::string_view fields) {
    return "<HL7XML><REF_I12>" + kMsh + "<PID>" + std::string(fields) + "</PID></REF_I12></HL7XML>";
}

// A value as it would be written in XML text.
std::string Escaped(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '\'')
            out += "&apos;";
        else
            out += c;
    }
    return out;
}

// Every field of the rule filled with values of its kind, each masked part
// holding a word of its own; the words a copy must not hold, plain and as
// XML writes them.
struct TFullReferral {
    std::string bytes;
    std::vector<std::string> secrets;
};

TFullReferral FullReferral() {
    TFullReferral r;
    std::string segments;
    std::string_view open;
    for (const THl7IdentifyingField& f : Hl7IdentifyingFields()) {
        if (f.segment != open) {
            if (!open.empty())
                segments += "</" + std::string(open) + ">";
            open = f.segment;
            segments += "<" + std::string(open) + ">";
            if (open == "OBX")
                segments += "<OBX.2>TX</OBX.2>";
        }
        const std::string tag = std::string(f.segment) + "." + std::to_string(f.number);
        const std::string word = "Sec" + std::string(f.segment) + std::to_string(f.number);
        std::string value;
        switch (f.kind) {
        case K::Date: {
            // The year stays; month, day and time go.
            const std::string rest = "0" + std::to_string(100 + f.number) + "0930";
            value = "1970" + rest + "^D~1981" + rest;
            r.secrets.push_back(rest);
            break;
        }
        case K::Address:
            value = word + "st O'Neil & Co^" + word + "fl^" + word + "city^NV^" + word + "zip^USA";
            for (const char* part : {"st", "fl", "city", "zip"})
                r.secrets.push_back(word + part);
            r.secrets.push_back("O'Neil & Co");
            break;
        default:
            value = word + "a^O\\T\\" + word + "b~" + word + "c&" + word + "<d>";
            for (const char* part : {"a", "b", "c", "<d>"})
                r.secrets.push_back(word + part);
            break;
        }
        segments += "<" + tag + ">" + Escaped(value) + "</" + tag + ">";
    }
    segments += "</" + std::string(open) + ">";
    r.bytes = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><HL7XML><REF_I12>" + kMsh + segments +
              "</REF_I12></HL7XML>";
    return r;
}

TEST(DeidentifiedCopy, NoIdentifyingValueOfTheOriginalSurvives) {
    const TFullReferral full = FullReferral();
    const std::string copy = Copy(full.bytes);
    for (const std::string& secret : full.secrets) {
        EXPECT_NE(full.bytes.find(Escaped(secret)), std::string::npos) << secret;
        EXPECT_EQ(copy.find(secret), std::string::npos) << secret;
        EXPECT_EQ(copy.find(Escaped(secret)), std::string::npos) << secret;
    }
    // What stays: the shape, the kept address parts, the years, the header.
    EXPECT_NE(copy.find("<PID.5>********^**********~********&amp;**********</PID.5>"),
              std::string::npos)
        << copy;
    EXPECT_NE(copy.find("<PID.11>******************&amp;***^**********^************^NV^"
                        "***********^USA</PID.11>"),
              std::string::npos)
        << copy;
    EXPECT_NE(copy.find("<PID.7>1970~1981</PID.7>"), std::string::npos) << copy;
    EXPECT_EQ(copy.substr(0, 160), full.bytes.substr(0, 160));

    // The copy reads as a referral of the same fields, each as the view hides it.
    TXMLDocument a, b;
    a.LoadFromXML(full.bytes);
    b.LoadFromXML(copy);
    TReferralReading original, hidden;
    original.SetDocument(a);
    hidden.SetDocument(b);
    ASSERT_EQ(original.Fields().size(), hidden.Fields().size());
    EXPECT_EQ(Hl7DeidentifiedProblem(original, hidden), std::nullopt);
    int masked = 0;
    for (std::size_t i = 0; i < original.Fields().size(); ++i) {
        const TReferralField& o = original.Fields()[i];
        const auto text = *Hl7LoneText(*o.element);
        const auto shown =
            Hl7HiddenFieldValue(o.Id(), text, THl7Delimiters(), original.ValueTypeOf(*o.element));
        masked += shown.has_value();
        EXPECT_EQ(*Hl7LoneText(*hidden.Fields()[i].element), shown ? *shown : text)
            << o.Id().Text();
    }
    EXPECT_EQ(masked, int(Hl7IdentifyingFields().size()));
}

// The copy checks as the original does: the same problems, apart from those
// of identifying fields (a masked value has another length, a masked code is
// no code, a date keeps only its year).
TEST(DeidentifiedCopy, ChecksAsTheOriginalDoes) {
    const auto identifying = [](const std::string& place) {
        // "PID-5.1", "OBX[2]-5": the field's segment and number.
        const std::size_t dash = place.find('-');
        if (dash == std::string::npos || place.size() < 3)
            return false;
        const std::string number = place.substr(dash + 1, place.find('.', dash) - dash - 1);
        const THl7FieldId id{place.substr(0, 3), std::atoi(number.c_str())};
        return Hl7IdentifierOf(id).has_value() || Hl7IdentifierOf(id, "TX").has_value();
    };
    const auto problems = [&](const TReferralReading& reading, std::size_t& all) {
        std::vector<std::string> kept;
        const TReferralCheck check = CheckReferral(reading);
        all = check.problems.size();
        for (const TReferralProblem& p : check.problems)
            if (!identifying(p.place))
                kept.push_back(std::string(ProblemSeverityName(p.severity)) + " " + p.place + " " +
                               p.text);
        return kept;
    };
    std::vector<std::string> documents = {FullReferral().bytes};
    for (const char* name : {"referral.xml", "referral-empty-field.xml", "referral-latin1.xml",
                             "referral-two-messages.xml", "referral-nested-component.xml"})
        documents.push_back(SampleLine(name));
    std::size_t compared = 0;
    for (const std::string& bytes : documents) {
        TXMLDocument a, b;
        a.LoadFromXML(bytes);
        b.LoadFromXML(Hl7DeidentifiedCopy(bytes, a));
        TReferralReading original, hidden;
        original.SetDocument(a);
        hidden.SetDocument(b);
        std::size_t all = 0, ignored = 0;
        const auto expected = problems(original, all);
        EXPECT_EQ(problems(hidden, ignored), expected) << bytes.substr(0, 200);
        compared += expected.size();
    }
    EXPECT_GT(compared, 10u); // the documents have problems outside identifying fields
}

// The check of a copy finds a value left as it was, and a field gone.
TEST(DeidentifiedCopy, TheCheckFindsWhatIsWrong) {
    const std::string bytes = InPid("<PID.5>Quellmann</PID.5><PID.8>F</PID.8>");
    const auto problem = [&](const std::string& copy) {
        TXMLDocument a, b;
        a.LoadFromXML(bytes);
        b.LoadFromXML(copy);
        TReferralReading original, hidden;
        original.SetDocument(a);
        hidden.SetDocument(b);
        return Hl7DeidentifiedProblem(original, hidden);
    };
    EXPECT_EQ(problem(InPid("<PID.5>*********</PID.5><PID.8>F</PID.8>")), std::nullopt);
    EXPECT_EQ(problem(bytes), "PID-5 (field 5) is not hidden in the copy as the rule says.");
    EXPECT_EQ(problem(InPid("<PID.5>*********</PID.5>")),
              "The copy holds 5 fields, the original 6.");
    EXPECT_EQ(problem(InPid("<PID.5>*********</PID.5><PID.9>F</PID.9>")),
              "PID-8 (field 6) is another field in the copy.");
}

// How an identifying value's bytes are rewritten: each character one mask,
// whatever XML form it has, and separators, kept parts and years as written.
TEST(DeidentifiedCopy, XmlFormsInsideValues) {
    const struct {
        const char* fields;
        const char* copied;
    } cases[] = {
        // Predefined entities and character references are one character;
        // a separator written as one stays as written.
        {"<PID.5>O&apos;Brien&amp;x</PID.5>", "<PID.5>*******&amp;*</PID.5>"},
        {"<PID.5>a&#94;b&#x5E;c</PID.5>", "<PID.5>*&#94;*&#x5E;*</PID.5>"},
        {"<PID.5>Ren&#xE9;e&#233;&lt;&gt;&quot;</PID.5>", "<PID.5>*********</PID.5>"},
        // A UTF-8 character is one; CR LF is one line feed to XML.
        {"<PID.5>M\xC3\xBCller\r\nx</PID.5>", "<PID.5>********</PID.5>"},
        // HL7 escapes are one character, also when written with XML escapes.
        {"<NTE.3>a\\.br\\b</NTE.3>", "<NTE.3>***</NTE.3>"},
        {"<PID.5>O\\T\\B</PID.5>", "<PID.5>***</PID.5>"},
        // CDATA and comments inside a value.
        {"<PID.5><![CDATA[Quell&<>]]></PID.5>", "<PID.5><![CDATA[*****&**]]></PID.5>"},
        {"<PID.5>Q<!-- Quellmann -->m</PID.5>", "<PID.5>*<!--***********-->*</PID.5>"},
        {"<PID.5>Q<?note Quellmann?>m</PID.5>", "<PID.5>*<?note *********?>*</PID.5>"},
        // Dates: the year as written, the rest gone (also inside CDATA).
        {"<PID.7>19700315^D</PID.7>", "<PID.7>1970</PID.7>"},
        {"<PID.7><![CDATA[197003]]></PID.7>", "<PID.7><![CDATA[1970]]></PID.7>"},
        {"<PID.7>&#49;97003</PID.7>", "<PID.7>&#49;970</PID.7>"},
        {"<PID.7>197</PID.7>", "<PID.7>***</PID.7>"},
        {"<PID.7>19x70315</PID.7>", "<PID.7>********</PID.7>"},
        {"<PID.7>^D</PID.7>", "<PID.7>*</PID.7>"},
        // Addresses keep the state and the country as written.
        {"<PID.11>a^b^c^Nieder&#246;sterreich^e^AUT</PID.11>",
         "<PID.11>*^*^*^Nieder&#246;sterreich^*^AUT</PID.11>"},
        // Blank text is no value; empty and self-closed fields stay.
        {"<PID.5>  </PID.5><PID.6/><PID.9></PID.9>", "<PID.5>  </PID.5><PID.6/><PID.9></PID.9>"},
        // Attributes of an identifying element are masked, namespace
        // declarations aside; fields outside the rule are copied as they are.
        {"<PID.5 a=\"x>y\" xmlns:p='urn:x' b = 'Q&amp;&#160;'>Q</PID.5><PID.8 "
         "a=\"F\">F&amp;</PID.8>",
         "<PID.5 a=\"***\" xmlns:p='urn:x' b = '***'>*</PID.5><PID.8 a=\"F\">F&amp;</PID.8>"},
    };
    for (const auto& c : cases) {
        const std::string copy = Copy(InPid(c.fields));
        EXPECT_EQ(copy, InPid(c.copied)) << c.fields;
    }
}

TEST(DeidentifiedCopy, AnEntityAValueNamesIsMaskedWhereItIsDeclared) {
    const std::string bytes =
        "<!DOCTYPE HL7XML [<!ENTITY nm \"Quellmann\"><!ENTITY kept 'Northvale'>"
        "<!-- <!ENTITY x \"y\"> --><!ATTLIST PID.5 a CDATA \"]>\">]>" +
        InPid("<PID.5>&nm;^Ilse</PID.5><PID.8>&kept;</PID.8>");
    const std::string copy = Copy(bytes);
    EXPECT_EQ(copy.find("Quellmann"), std::string::npos) << copy;
    EXPECT_EQ(copy.find("Ilse"), std::string::npos) << copy;
    EXPECT_NE(copy.find("<!ENTITY nm \"*********\">"), std::string::npos) << copy;
    EXPECT_NE(copy.find("<!ENTITY kept 'Northvale'>"), std::string::npos) << copy;
    EXPECT_NE(copy.find("<PID.5>*^****</PID.5>"), std::string::npos) << copy;
}

TEST(DeidentifiedCopy, TheMessagesOwnDelimitersAndAStarDelimiter) {
    const std::string own = "<HL7XML><REF_I12><MSH><MSH.1>#</MSH.1><MSH.2>$%!*</MSH.2></MSH>"
                            "<PID><PID.5>ab$c*d^e%f!x!g</PID.5></PID></REF_I12></HL7XML>";
    EXPECT_NE(Copy(own).find("<PID.5>XX$X*XXX%XXX</PID.5>"), std::string::npos) << Copy(own);
}

// The standard encoding: components and subcomponents as elements, the
// message element at the top, groups around segments.
TEST(DeidentifiedCopy, TheStandardEncoding) {
    const std::string bytes =
        "<REF_I12 xmlns=\"urn:hl7-org:v2xml\"><MSH><MSH.1>|</MSH.1><MSH.2>^~\\&amp;</MSH.2>"
        "<MSH.12><VID.1>2.5</VID.1></MSH.12></MSH>"
        "<PID><PID.5><XPN.1><FN.1>Quellmann</FN.1></XPN.1><XPN.2>Ilse</XPN.2></PID.5>"
        "<PID.5><XPN.1><FN.1>Q</FN.1></XPN.1></PID.5>"
        "<PID.7><TS.1>19700315</TS.1><TS.2>D</TS.2></PID.7>"
        "<PID.11><XAD.1><SAD.1>12 High St</SAD.1></XAD.1><XAD.3>Northvale</XAD.3>"
        "<XAD.4>NV</XAD.4><XAD.6>USA</XAD.6></PID.11><PID.8>F</PID.8></PID>"
        "<REF_I12.PROVIDER_CONTACT><PRD><PRD.2><XPN.1><FN.1>Doctor</FN.1></XPN.1></PRD.2></PRD>"
        "</REF_I12.PROVIDER_CONTACT>"
        "<REF_I12.OBSERVATION><OBX><OBX.2>TX</OBX.2><OBX.5>Mrs Q</OBX.5></OBX>"
        "</REF_I12.OBSERVATION></REF_I12>";
    const std::string copy = Copy(bytes);
    EXPECT_EQ(copy,
              "<REF_I12 xmlns=\"urn:hl7-org:v2xml\"><MSH><MSH.1>|</MSH.1><MSH.2>^~\\&amp;</MSH.2>"
              "<MSH.12><VID.1>2.5</VID.1></MSH.12></MSH>"
              "<PID><PID.5><XPN.1><FN.1>*********</FN.1></XPN.1><XPN.2>****</XPN.2></PID.5>"
              "<PID.5><XPN.1><FN.1>*</FN.1></XPN.1></PID.5>"
              "<PID.7><TS.1>1970</TS.1><TS.2></TS.2></PID.7>"
              "<PID.11><XAD.1><SAD.1>**********</SAD.1></XAD.1><XAD.3>*********</XAD.3>"
              "<XAD.4>NV</XAD.4><XAD.6>USA</XAD.6></PID.11><PID.8>F</PID.8></PID>"
              "<REF_I12.PROVIDER_CONTACT><PRD><PRD.2><XPN.1><FN.1>Doctor</FN.1></XPN.1></PRD.2>"
              "</PRD></REF_I12.PROVIDER_CONTACT>"
              "<REF_I12.OBSERVATION><OBX><OBX.2>TX</OBX.2><OBX.5>*****</OBX.5></OBX>"
              "</REF_I12.OBSERVATION></REF_I12>");
}

// In a single-byte encoding each byte is a character; kept parts keep their bytes.
TEST(DeidentifiedCopy, ALatin1Document) {
    const std::string bytes = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" +
                              InPid("<PID.5>Ren\xE9"
                                    "e</PID.5><PID.11>a^b^c^Nieder\xF6sterreich</PID.11>");
    EXPECT_EQ(Copy(bytes), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" +
                               InPid("<PID.5>*****</PID.5><PID.11>*^*^*^Nieder\xF6sterreich"
                                     "</PID.11>"));
}

TEST(DeidentifiedCopy, RefusesAnEncodingItCannotRewrite) {
    const std::string bytes =
        "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>" + InPid("<PID.5>Q</PID.5>");
    TXMLDocument doc;
    doc.LoadFromXML(bytes);
    try {
        Hl7DeidentifiedCopy(bytes, doc);
        FAIL() << "no refusal";
    } catch (const EDeidentifyError& e) {
        EXPECT_EQ(e.Message(), "A de-identified copy cannot be made of a document in Shift_JIS: "
                               "only UTF-8, US-ASCII, ISO-8859 and windows-125x documents can be "
                               "rewritten character for character.");
    }
    EXPECT_TRUE(Hl7CopyableEncoding("utf-8"));
    EXPECT_TRUE(Hl7CopyableEncoding("windows-1252"));
    EXPECT_TRUE(Hl7CopyableEncoding("ISO-8859-15"));
    EXPECT_FALSE(Hl7CopyableEncoding("EBCDIC-US"));
    EXPECT_FALSE(Hl7CopyableEncoding("UTF-16"));
}

// What follows a NUL never reaches the parser, so the copy leaves it out.
TEST(DeidentifiedCopy, NothingAfterANul) {
    const std::string doc = InPid("<PID.5>Q</PID.5>");
    const std::string bytes = doc + std::string(1, '\0') + "Quellmann";
    TXMLDocument loaded;
    loaded.LoadFromXML(bytes);
    EXPECT_EQ(Hl7DeidentifiedCopy(bytes, loaded), InPid("<PID.5>*</PID.5>"));
}

// After the root element the parser reads comments and processing
// instructions; where an encoding error ends its input, nothing further is
// copied either.
TEST(DeidentifiedCopy, AfterTheRootElement) {
    const std::string doc = InPid("<PID.5>Q</PID.5>");
    EXPECT_EQ(Copy(doc + " <!-- end -->\n<?done?>"),
              InPid("<PID.5>*</PID.5>") + " <!-- end -->\n<?done?>");
    const std::string ascii = "<?xml version=\"1.0\" encoding=\"ASCII\"?>";
    EXPECT_EQ(Copy(ascii + doc + "\n\x81Quellmann<PID.5>Quellmann</PID.5>"),
              ascii + InPid("<PID.5>*</PID.5>") + "\n");
}

// A long value goes through whole: every character masked, nothing cut.
TEST(DeidentifiedCopy, ALongValue) {
    std::string value;
    for (int i = 0; i < 100000; ++i)
        value += "O&apos;B\\T\\^";
    const std::string copy = Copy(InPid("<PID.5>" + value + "</PID.5>"));
    std::string expected;
    for (int i = 0; i < 100000; ++i)
        expected += "****^";
    EXPECT_EQ(copy, InPid("<PID.5>" + expected + "</PID.5>"));
}

} // namespace
