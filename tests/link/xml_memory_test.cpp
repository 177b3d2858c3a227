// SPDX-License-Identifier: Apache-2.0
// What outlives a document, and what it keeps alive.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "link/exception.h"
#include "link/xml_document.h"
#include "link/xml_grow_buffer.h"

using namespace std::string_literals;

namespace {

// A kept value stays whole once its document is gone and keeps nothing else
// of it alive; a long one is the document's own text, not a copy of it.
TEST(XmlLists, KeptTextsOutliveTheirDocumentAlone) {
    std::string longValue(1 << 20, 'v');
    for (std::size_t i = 0; i < longValue.size(); i += 101)
        longValue[i] = char('a' + i % 26);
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
        EXPECT_EQ(longKept.View().data(), fields.ValueAt(1)->data());
        doc.LoadFromXML("<r>next</r>");
        EXPECT_FALSE(root.expired());
    }
    EXPECT_TRUE(root.expired());
    EXPECT_EQ(shortKept.View(), "short");
    EXPECT_TRUE(longKept.View() == longValue);
}

TEST(XmlDocument, NodesOutliveTheirDocument) {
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
    field.reset();
    EXPECT_EQ(text->NodeName(), "#text");
    EXPECT_EQ(text->NodeValue(), "first");
}

// The parent of a held node answers after its document has moved on.
TEST(XmlTree, AParentLivesAsLongAsItsChild) {
    IXMLNodePtr text;
    {
        TXMLDocument doc;
        doc.LoadFromXML("<r a=\"1\"><F>x</F></r>");
        text = doc.ChildNodes().Item(0).ChildNodes().Item(0).ChildNodes().Get(0);
        doc.LoadFromXML("<s/>");
    }
    const IXMLNode* field = text->ParentNode();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->NodeName(), "F");
    ASSERT_NE(field->ParentNode(), nullptr);
    EXPECT_EQ(field->ParentNode()->NodeName(), "r");
    EXPECT_EQ(field->ParentNode()->AttributeValue(0), "1");
}

// A buffer starts on the heap and moves into a mapping of its own once large,
// then grows by remapping: every item stays in place and in order however it
// came (one at a time or in runs), and giving back the unused room keeps them.
TEST(XmlMemory, AGrowingBufferKeepsEveryItem) {
    struct Item {
        std::uint32_t a, b, c;
    };
    xml_impl::GrowBuffer<Item> items;
    items.reserve(100);
    const std::uint32_t n = 3'000'000; // 36 MB: well past the heap's share
    std::uint32_t i = 0;
    while (i < n) {
        if (i % 1000 < 10) {
            items.push({i, ~i, i * 7});
            ++i;
            continue;
        }
        Item run[97];
        std::uint32_t k = 0;
        for (; k < 97 && i < n; ++k, ++i)
            run[k] = {i, ~i, i * 7};
        items.append(run, k);
    }
    auto expectAll = [&](const char* when) {
        ASSERT_EQ(items.size(), n) << when;
        for (std::uint32_t j = 0; j < n; ++j) {
            const Item& it = items.data()[j];
            ASSERT_TRUE(it.a == j && it.b == ~j && it.c == j * 7) << when << " at " << j;
        }
    };
    expectAll("grown");
    items.shrink();
    expectAll("shrunk");
    items.truncate(10);
    items.shrink();
    EXPECT_EQ(items.size(), 10u);
    EXPECT_EQ(items.data()[9].c, 63u);
    items.push({1, 2, 3});
    EXPECT_EQ(items.data()[10].c, 3u);
}

// The mappings of buffers gone are filled again by later ones, larger and
// smaller, with the old bytes still in them: each buffer holds its own items
// only, and several alive at once never share their room.
TEST(XmlMemory, BuffersReusingTheRoomOfOnesGoneHoldTheirOwnItems) {
    using Buffer = xml_impl::GrowBuffer<std::uint32_t>;
    auto fill = [](Buffer& b, std::uint32_t n, std::uint32_t tag) {
        for (std::uint32_t j = 0; j < n; ++j)
            b.push(j ^ tag);
    };
    auto holds = [](const Buffer& b, std::uint32_t n, std::uint32_t tag) {
        if (b.size() != n)
            return false;
        for (std::uint32_t j = 0; j < n; ++j)
            if (b.data()[j] != (j ^ tag))
                return false;
        return true;
    };
    const std::uint32_t sizes[] = {4'000'000, 600'000, 9'000'000, 1'000'000, 300'000};
    for (int round = 0; round < 3; ++round) {
        std::vector<std::unique_ptr<Buffer>> alive;
        for (std::uint32_t k = 0; k < std::size(sizes); ++k) {
            alive.push_back(std::make_unique<Buffer>());
            fill(*alive.back(), sizes[k], 0x5A5A0000u + k + 16u * std::uint32_t(round));
        }
        for (std::uint32_t k = 0; k < std::size(sizes); ++k)
            EXPECT_TRUE(holds(*alive[k], sizes[k], 0x5A5A0000u + k + 16u * std::uint32_t(round)))
                << "round " << round << ", buffer " << k;
        // Each document's text is its own, also when it loads into the room
        // of the one before.
        TXMLDocument doc;
        const std::string text(2 << 20, char('a' + round));
        doc.LoadFromXML("<r><F>" + text + "</F><G>" + std::to_string(round) + "</G></r>");
        const IXMLNodeList& fields = doc.ChildNodes().Get(0)->ChildNodes();
        EXPECT_TRUE(*fields.ValueAt(0) == text) << "round " << round;
        EXPECT_EQ(*fields.ValueAt(1), std::to_string(round));
    }
}

} // namespace
