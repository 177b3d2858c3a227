// SPDX-License-Identifier: Apache-2.0
// The facts the referral check reads from the definitions: optionality,
// repetition and length of fields and components, and message grammars. The
// expected values are the npm package's own data (hl7-dictionary 1.0.1).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/hl7_definitions.h"

namespace {

THl7Version Named(std::string_view name) {
    for (int i = 0; i < Hl7VersionCount(); ++i) {
        if (Hl7Version(i).Name() == name)
            return Hl7Version(i);
    }
    ADD_FAILURE() << "no version " << name;
    return THl7Version();
}

using enum THl7Optionality;

TEST(Hl7DefinitionFacts, FieldsAndComponents) {
    const struct {
        const char* version;
        const char* place; // "PID-3" a field, "HD.2" a component
        THl7Optionality optionality;
        int maxRepetitions;
        int maxLength;
        int table;
    } rows[] = {
        {"2.5", "PID-3", Required, 0, 250, 0},
        {"2.5", "PID-5", Required, 0, 250, 0},
        {"2.5", "MSH-10", Required, 1, 20, 0},
        {"2.5", "MSA-5", Optional, 1, 0, 0}, // the one 2.5 field without a length
        {"2.5", "OBX-11", Required, 1, 1, 85},
        {"2.5", "PID-8", Optional, 1, 1, 1},
        // Kept for compatibility: marked so only from 2.7 on.
        {"2.5", "PID-2", Optional, 1, 20, 0},
        {"2.7.1", "PID-2", BackwardCompatible, 1, 0, 0},
        {"2.7.1", "PID-19", BackwardCompatible, 1, 0, 0},
        {"2.7.1", "XTN.1", BackwardCompatible, 1, 0, 0},
        {"2.5", "HD.2", Conditional, 1, 199, 0},
        {"2.5", "HD.1", Optional, 1, 20, 300},
        // 2.7.1 gives only some components a length.
        {"2.7.1", "XPN.1", Conditional, 1, 0, 0},
        {"2.7.1", "HD.1", Optional, 1, 0, 300},
        // A bounded repetition, and a length beyond 16 bits.
        {"2.3", "OBR-28", Optional, 5, 150, 0},
        {"2.2", "OBX-5", Optional, 1, 65536, 0},
        // Versions before 2.5 give components neither optionality nor length.
        {"2.4", "XPN.1", Optional, 1, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.version) + " " + row.place);
        const std::string_view place = row.place;
        const auto dash = place.find_first_of("-.");
        const std::string_view name = place.substr(0, dash);
        const int number = std::stoi(std::string(place.substr(dash + 1)));
        const auto element = place[dash] == '-'
                                 ? FindHl7Field(Named(row.version), name, number)
                                 : FindHl7Component(Named(row.version), name, number);
        ASSERT_TRUE(element);
        EXPECT_EQ(element->optionality, row.optionality);
        EXPECT_EQ(element->maxRepetitions, row.maxRepetitions);
        EXPECT_EQ(element->maxLength, row.maxLength);
        EXPECT_EQ(element->table, row.table);
    }
}

// A grammar as text, "MSH PROVIDER_CONTACT[1..*](PRD CTD[0..*])", counts
// shown where they are not exactly once; choices as "<OBR|RQD>".
std::string Text(THl7Grammar grammar) {
    std::string out;
    for (const THl7GrammarNode node : grammar) {
        if (!out.empty())
            out += ' ';
        if (node.Kind() == THl7GrammarKind::Choice) {
            std::string alternatives;
            for (const THl7GrammarNode alternative : node.Children())
                alternatives += (alternatives.empty() ? "" : "|") + std::string(alternative.Name());
            out += '<' + alternatives + '>';
        } else {
            out += node.Name();
        }
        if (node.Min() != 1 || node.Max() != 1) {
            out += '[' + std::to_string(node.Min()) + "..";
            out += node.Max() == 0 ? "*" : std::to_string(node.Max());
            out += ']';
        }
        if (node.Kind() == THl7GrammarKind::Group)
            out += '(' + Text(node.Children()) + ')';
    }
    return out;
}

TEST(Hl7DefinitionFacts, MessageGrammars) {
    const auto ref = FindHl7Grammar(Named("2.5"), "REF_I12");
    ASSERT_TRUE(ref);
    EXPECT_EQ(Text(*ref),
              "MSH SFT[0..*] RF1[0..1] AUTHORIZATION_CONTACT[0..1](AUT CTD[0..1]) "
              "PROVIDER_CONTACT[1..*](PRD CTD[0..*]) PID NK1[0..*] GT1[0..*] "
              "INSURANCE[0..*](IN1 IN2[0..1] IN3[0..1]) ACC[0..1] DG1[0..*] DRG[0..*] "
              "AL1[0..*] PROCEDURE[0..*](PR1 AUTHORIZATION_CONTACT[0..1](AUT CTD[0..1])) "
              "OBSERVATION[0..*](OBR NTE[0..*] RESULTS_NOTES[0..*](OBX NTE[0..*])) "
              "PATIENT_VISIT[0..1](PV1 PV2[0..1]) NTE[0..*]");
    // PROVIDER_CONTACT comes with its own words and its PRD.
    const THl7GrammarNode provider = (*ref)[4];
    EXPECT_EQ(provider.Kind(), THl7GrammarKind::Group);
    EXPECT_EQ(provider.Description(), "Provider contact");
    EXPECT_EQ((*ref)[0].Description(), "Message header");
    EXPECT_EQ((*ref)[0].Kind(), THl7GrammarKind::Segment);
    EXPECT_TRUE((*ref)[0].Children().Empty());

    // A choice of one segment among several.
    const auto orm = FindHl7Grammar(Named("2.5"), "ORM_O01");
    ASSERT_TRUE(orm);
    EXPECT_NE(Text(*orm).find("ORDER_DETAIL[0..1](<OBR|RQD|RQ1|RXO|ODS|ODT>[0..*] NTE[0..*]"),
              std::string::npos)
        << Text(*orm);

    // Versions differ: 2.1 has no referral.
    EXPECT_EQ(FindHl7Grammar(Named("2.1"), "REF_I12"), std::nullopt);
    EXPECT_EQ(FindHl7Grammar(Named("2.5"), "ZZZ_Z99"), std::nullopt);
    EXPECT_EQ(FindHl7Grammar(Named("2.5"), ""), std::nullopt);
}

TEST(Hl7DefinitionFacts, ObxOnlyUnderObrInAnObservation) {
    const auto ref = FindHl7Grammar(Named("2.5"), "REF_I12");
    ASSERT_TRUE(ref);
    // Every path to OBX, found without recursion.
    std::vector<std::string> paths;
    std::vector<std::pair<THl7Grammar, std::string>> pending{{*ref, ""}};
    while (!pending.empty()) {
        const auto [list, path] = pending.back();
        pending.pop_back();
        for (const THl7GrammarNode node : list) {
            if (node.Name() == "OBX")
                paths.push_back(path + "OBX");
            if (node.Kind() != THl7GrammarKind::Segment)
                pending.push_back({node.Children(), path + std::string(node.Name()) + "/"});
        }
    }
    EXPECT_EQ(paths, std::vector<std::string>{"OBSERVATION/RESULTS_NOTES/OBX"});
    for (const THl7GrammarNode node : *ref) {
        if (node.Name() == "OBSERVATION") {
            EXPECT_EQ(node.Children()[0].Name(), "OBR");
            EXPECT_EQ(node.Children()[0].Min(), 1);
        }
    }
}

TEST(Hl7DefinitionFacts, GroupsInWords) {
    const THl7Version v25 = Named("2.5");
    const struct {
        const char* structure;
        const char* group;
        std::optional<std::string_view> description;
    } rows[] = {
        {"REF_I12", "PROVIDER_CONTACT", "Provider contact"},
        {"REF_I12", "REF_I12.PROVIDER_CONTACT", "Provider contact"}, // as the XML names it
        {"REF_I12", "RESULTS_NOTES", "Results notes"},               // nested
        {"REF_I12", "AUTHORIZATION_CONTACT", "Authorization contact"},
        {"REF_I12", "PID", std::nullopt}, // a segment, not a group
        {"REF_I12", "ORU_R01.PROVIDER_CONTACT", std::nullopt},
        {"REF_I12", "NO_SUCH_GROUP", std::nullopt},
        {"ORU_R01", "PATIENT_RESULT", "Patient result"},
        {"ZZZ_Z99", "PROVIDER_CONTACT", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.structure) + " " + row.group);
        EXPECT_EQ(FindHl7Group(v25, row.structure, row.group), row.description);
    }
}

TEST(Hl7DefinitionFacts, StructureOfCodeAndEvent) {
    const struct {
        const char* version;
        const char* code;
        const char* event;
        std::optional<std::string_view> structure;
    } rows[] = {
        {"2.5", "REF", "I12", "REF_I12"},
        {"2.5", "ADT", "A04", "ADT_A04"}, // held under its own name
        {"2.5", "ACK", "A01", "ACK"},     // the code alone
        {"2.5", "ACK", "", "ACK"},
        {"2.5", "REF", "I13", std::nullopt}, // no table from events to shared structures
        {"2.5", "REF", "", std::nullopt},
        {"2.5", "", "I12", std::nullopt},
        {"2.1", "REF", "I12", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.version) + " " + row.code + "^" + row.event);
        EXPECT_EQ(FindHl7MessageStructure(Named(row.version), row.code, row.event), row.structure);
    }
}

// Shared lists must still be the right ones where they are reached from: in
// every version, every group has parts, every choice alternatives, no segment
// has children, and counts are in order.
TEST(Hl7DefinitionFacts, GrammarsAreWellFormedInEveryVersion) {
    int structures = 0;
    for (int v = 0; v < Hl7VersionCount(); ++v) {
        for (const char* name : {"ADT_A01", "ORU_R01", "ORM_O01", "REF_I12", "SIU_S12"}) {
            const auto grammar = FindHl7Grammar(Hl7Version(v), name);
            if (!grammar)
                continue;
            ++structures;
            SCOPED_TRACE(std::string(Hl7Version(v).Name()) + " " + name);
            ASSERT_FALSE(grammar->Empty());
            EXPECT_EQ((*grammar)[0].Name(), "MSH");
            std::vector<THl7Grammar> pending{*grammar};
            while (!pending.empty()) {
                const THl7Grammar list = pending.back();
                pending.pop_back();
                for (const THl7GrammarNode node : list) {
                    EXPECT_TRUE(node.Max() == 0 || node.Max() >= node.Min()) << node.Name();
                    if (node.Kind() == THl7GrammarKind::Segment) {
                        EXPECT_TRUE(node.Children().Empty()) << node.Name();
                        EXPECT_EQ(node.Name().size(), 3u) << node.Name();
                    } else {
                        EXPECT_FALSE(node.Children().Empty()) << node.Name();
                        pending.push_back(node.Children());
                    }
                }
            }
        }
    }
    EXPECT_GE(structures, 30);
}

} // namespace
