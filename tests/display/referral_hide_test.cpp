// SPDX-License-Identifier: Apache-2.0
// The rule of what identifies a person, as a table, and what each kind of
// identifying value shows while the patient is hidden.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "display/patient_identifiers.h"
#include "display/referral_hide.h"
#include "display/referral_reading.h"
#include "link/xml_document.h"

namespace {

using K = THl7IdentifierKind;

THl7FieldId Id(std::string_view name) {
    return *ParseHl7FieldName(name);
}

// The rule: the Safe Harbor identifiers as they sit in v2 fields.
const struct {
    const char* field;
    K kind;
} kRule[] = {
    {"PID.5", K::Name},     {"PID.6", K::Name},     {"PID.9", K::Name},    {"NK1.2", K::Name},
    {"NK1.30", K::Name},    {"GT1.3", K::Name},     {"IN1.16", K::Name},   {"PID.11", K::Address},
    {"PID.12", K::Address}, {"PID.23", K::Address}, {"NK1.4", K::Address}, {"NK1.32", K::Address},
    {"GT1.5", K::Address},  {"IN1.19", K::Address}, {"PID.7", K::Date},    {"PID.29", K::Date},
    {"NK1.16", K::Date},    {"IN1.18", K::Date},    {"PV1.44", K::Date},   {"PV1.45", K::Date},
    {"RF1.7", K::Date},     {"RF1.8", K::Date},     {"RF1.9", K::Date},    {"DG1.5", K::Date},
    {"PR1.5", K::Date},     {"OBR.7", K::Date},     {"OBX.14", K::Date},   {"PID.13", K::Contact},
    {"PID.14", K::Contact}, {"NK1.5", K::Contact},  {"NK1.6", K::Contact}, {"NK1.31", K::Contact},
    {"PID.2", K::Number},   {"PID.3", K::Number},   {"PID.4", K::Number},  {"PID.18", K::Number},
    {"PID.19", K::Number},  {"PID.20", K::Number},  {"PID.21", K::Number}, {"NK1.37", K::Number},
    {"GT1.12", K::Number},  {"PV1.19", K::Number},  {"IN1.36", K::Number}, {"IN1.49", K::Number},
    {"RF1.6", K::Number},   {"RF1.11", K::Number},  {"MRG.1", K::Number},  {"NTE.3", K::FreeText},
};

TEST(PatientIdentifiers, TheRuleAsATable) {
    for (const auto& r : kRule)
        EXPECT_EQ(Hl7IdentifierOf(Id(r.field)), r.kind) << r.field;
    // Nothing identifies a person beyond the rule (OBX-5 by its type, below).
    std::set<std::string> listed;
    for (const auto& r : kRule)
        listed.insert(Id(r.field).Text());
    for (const THl7IdentifyingField& f : Hl7IdentifyingFields()) {
        const std::string text = THl7FieldId{std::string(f.segment), f.number}.Text();
        if (text != "OBX-5") {
            EXPECT_TRUE(listed.count(text)) << text;
        }
    }
    // Providers, facilities, codes and results stay.
    for (const char* stays :
         {"PID.8", "PID.10", "PID.15", "PV1.3", "PV1.7", "PV1.8", "PRD.2", "PRD.3", "MSH.4",
          "MSH.10", "DG1.3", "AL1.3", "OBX.3", "RF1.1", "ZZZ.5", "PID.1", "PID.30"})
        EXPECT_FALSE(Hl7IdentifierOf(Id(stays))) << stays;
}

TEST(PatientIdentifiers, AnObservationsValueByItsType) {
    const struct {
        const char* type;
        bool identifies;
    } cases[] = {
        {"TX", true},  {"FT", true},  {"ST", true},  {" st ", true}, {"Tx", true},
        {"CE", false}, {"NM", false}, {"TS", false}, {"", false},    {"STX", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Hl7IdentifierOf(Id("OBX.5"), c.type).has_value(), c.identifies)
            << "'" << c.type << "'";
    EXPECT_EQ(Hl7IdentifierOf(Id("OBX.5"), "FT"), K::FreeText);
}

// Each field of the rule is in the definitions of every version that has its
// segment, with a data type that holds its kind: a wrong field number shows
// up as a type of another kind.
TEST(PatientIdentifiers, TheFieldsAreWhatTheDefinitionsSay) {
    const std::map<K, std::set<std::string_view>> types = {
        {K::Name, {"XPN", "PN", "CN", "XCN", "ST"}}, // ST: older versions, withdrawn fields
        {K::Address, {"XAD", "AD", "IS", "ID", "ST", "CM"}},
        {K::Date, {"TS", "DT", "DTM"}},
        {K::Contact, {"XTN", "TN"}},
        {K::Number,
         {"CX", "CK", "CM", "CM_PAT_ID", "CM_LICENSE_NO", "ST", "DLN", "EI", "IS", "NM"}},
        {K::FreeText, {"FT", "TX", "ST", "varies", "*"}},
    };
    for (int v = 0; v < Hl7VersionCount(); ++v) {
        const THl7Version version = Hl7Version(v);
        for (const THl7IdentifyingField& f : Hl7IdentifyingFields()) {
            const auto segment = FindHl7Segment(version, f.segment);
            if (!segment || f.number > segment->count)
                continue;
            const auto field = FindHl7Field(version, f.segment, f.number);
            ASSERT_TRUE(field) << f.segment << "-" << f.number << " in " << version.Name();
            if (!f.whenValueType.empty())
                continue; // OBX-5 varies
            EXPECT_TRUE(types.at(f.kind).count(field->dataType))
                << f.segment << "-" << f.number << " " << field->name << " (" << field->dataType
                << ") in " << version.Name();
        }
    }
}

TEST(ReferralHide, EachKindMasked) {
    const struct {
        K kind;
        const char* raw;
        const char* hidden;
    } cases[] = {
        // Each character one "*", separators kept.
        {K::Name, "Quellmann^Ilse^Marta", "*********^****^*****"},
        {K::Name, "Quellmann^Ilse~Q^I&x", "*********^****~*^*&*"},
        {K::Name, "", ""},
        {K::Name, "^^", "^^"},
        // An escape sequence is one character, whatever it stands for; it
        // ends at its piece's end, as the value's pieces are read.
        {K::Name, "O\\T\\Brien", "*******"},
        {K::Name, "a\\F\\b^c", "***^*"},
        {K::Name, "a\\F^b\\", "***^**"},
        {K::FreeText, "line\\.br\\next", "*********"},
        // Unclosed: the escape character is a character of its own.
        {K::Name, "ab\\c^d", "****^*"},
        // A UTF-8 sequence is one character.
        {K::Name, "M\xC3\xBCller", "******"},
        {K::Name, "\xE2\x82\xAC\xF0\x9F\x98\x80", "**"},
        // Of an address, the state or province and the country.
        {K::Address, "12 High St^Flat 2^Northvale^NV^12345^USA^H^x^C9",
         "**********^******^*********^NV^*****^USA^*^*^**"},
        {K::Address, "12 High St&High St&12^^Northvale^NV", "**********&*******&**^^*********^NV"},
        {K::Address, "a^b^c^NV~d^e^f^ON^g^CAN", "*^*^*^NV~*^*^*^ON^*^CAN"},
        // A date is its year alone; precision and time zone go.
        {K::Date, "19700101", "1970"},
        {K::Date, "197001011230+0100", "1970"},
        {K::Date, "19700101^D", "1970"},
        {K::Date, "1970~19810203", "1970~1981"},
        {K::Date, "1970", "1970"},
        {K::Date, "197", "***"},
        {K::Date, "unknown", "*******"},
        {K::Date, "", ""},
        // Never nothing for something: an empty field reads otherwise.
        {K::Date, "^D", "*"},
        {K::Date, "^", "*"},
        {K::Date, "~", "~"},
        {K::Contact, "(555)555-0147~^NET^Internet^a@b.org", "*************~^***^********^*******"},
        {K::Number, "NV-0048213^^^NORTHVALE^MR", "**********^^^*********^**"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Hl7HiddenValue(c.kind, c.raw, THl7Delimiters()), c.hidden) << c.raw;
}

TEST(ReferralHide, TheMessagesOwnDelimiters) {
    const THl7Delimiters d{'#', '$', '%', '!', '@'};
    EXPECT_EQ(Hl7HiddenValue(K::Name, "ab$c%d@e!x!f", d), "**$*%*@***");
    EXPECT_EQ(Hl7HiddenValue(K::Address, "a$b$c$NV$e$USA", d), "*$*$*$NV$*$USA");
    // A "*" would be a separator here: the mask is "X".
    const THl7Delimiters star{'|', '^', '~', '\\', '*'};
    EXPECT_EQ(Hl7HiddenValue(K::Name, "ab^c*d~e", star), "XX^X*X~X");
    EXPECT_EQ(Hl7HiddenValue(K::Date, "19700101*x^y~197", star), "1970~XXX");
    EXPECT_EQ(Hl7HiddenPiece(K::Name, 1, 1, "ab", star), "XX");
    // The default delimiters are text in this message.
    EXPECT_EQ(Hl7HiddenValue(K::Name, "a^b~c&d\\e", d), "*********");
}

TEST(ReferralHide, OnlyIdentifyingFields) {
    const THl7Delimiters d;
    EXPECT_EQ(Hl7HiddenFieldValue(Id("PID.5"), "Q^I", d), std::optional<std::string>("*^*"));
    EXPECT_EQ(Hl7HiddenFieldValue(Id("PID.7"), "19700101", d), std::optional<std::string>("1970"));
    EXPECT_EQ(Hl7HiddenFieldValue(Id("PID.8"), "F", d), std::nullopt);
    EXPECT_EQ(Hl7HiddenFieldValue(Id("OBX.5"), "Mr Q", d, "TX"),
              std::optional<std::string>("****"));
    EXPECT_EQ(Hl7HiddenFieldValue(Id("OBX.5"), "12", d, "NM"), std::nullopt);
}

TEST(ReferralHide, PiecesOfTheStandardEncoding) {
    EXPECT_EQ(Hl7HiddenPiece(K::Name, 1, 1, "Quellmann"), "*********");
    EXPECT_EQ(Hl7HiddenPiece(K::Name, 2, 1, "O\\T\\B"), "***");
    EXPECT_EQ(Hl7HiddenPiece(K::Address, 4, 1, "NV"), "NV");
    EXPECT_EQ(Hl7HiddenPiece(K::Address, 6, 1, "USA"), "USA");
    EXPECT_EQ(Hl7HiddenPiece(K::Address, 1, 2, "High St"), "*******");
    EXPECT_EQ(Hl7HiddenPiece(K::Address, 3, 1, "Northvale"), "*********");
    EXPECT_EQ(Hl7HiddenPiece(K::Date, 1, 1, "19700101"), "1970");
    EXPECT_EQ(Hl7HiddenPiece(K::Date, 2, 1, "D"), "");
    EXPECT_EQ(Hl7HiddenPiece(K::Date, 1, 2, "x"), "");
}

// The sample referral as hidden: every field of the reading, masked where the
// rule says, as written elsewhere.
TEST(ReferralHide, TheSampleMasked) {
    TXMLDocument doc;
    doc.LoadFromXML(
        "<HL7XML><REF_I12><MSH><MSH.1>|</MSH.1><MSH.2>^~\\&amp;</MSH.2><MSH.4>NORTHVALE GP"
        "</MSH.4><MSH.12>2.5</MSH.12></MSH><PID><PID.5>Quellmann^Ilse^Marta</PID.5><PID.7>"
        "19700101</PID.7><PID.8>F</PID.8><PID.3>NV-0048213^^^NORTHVALE^MR</PID.3><PID.11>"
        "12 High St^^Northvale^NV^12345^USA</PID.11><PID.13>(555)555-0147</PID.13></PID>"
        "<OBX><OBX.2>TX</OBX.2><OBX.5>Mrs Q&amp;x</OBX.5><OBX.14>20261221</OBX.14></OBX>"
        "<OBX><OBX.2>NM</OBX.2><OBX.5>72</OBX.5></OBX>"
        "<NTE><NTE.3>Daughter Anna rings</NTE.3></NTE></REF_I12></HL7XML>");
    TReferralReading reading;
    reading.SetDocument(doc);
    std::string out;
    for (const TReferralField& f : reading.Fields()) {
        const auto text = Hl7LoneText(*f.element);
        ASSERT_TRUE(text);
        const auto hidden =
            Hl7HiddenFieldValue(f.Id(), *text, reading.Messages()[f.message].context.delimiters,
                                reading.ValueTypeOf(*f.element));
        out += f.Id().Text() + " " + (hidden ? *hidden : std::string(*text)) + "\n";
    }
    EXPECT_EQ(out, "MSH-1 |\nMSH-2 ^~\\&\nMSH-4 NORTHVALE GP\nMSH-12 2.5\n"
                   "PID-5 *********^****^*****\nPID-7 1970\nPID-8 F\n"
                   "PID-3 **********^^^*********^**\nPID-11 **********^^*********^NV^*****^USA\n"
                   "PID-13 *************\nOBX-2 TX\nOBX-5 *****&*\nOBX-14 2026\n"
                   "OBX-2 NM\nOBX-5 72\nNTE-3 *******************\n");
}

} // namespace
