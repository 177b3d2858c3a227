// SPDX-License-Identifier: Apache-2.0
// The referral letter and the grid's word on what it cannot show, from any
// document (ER7 when it looks like it, XML otherwise). Beyond crashes and
// sanitizer reports it checks the letter's bounds (values, rows) and that an
// attachment decodes exactly when it is not broken, to the size it gives.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "display/grid_omissions.h"
#include "display/referral_letter.h"
#include "display/referral_reading.h"
#include "display/referral_walk.h"
#include "link/er7.h"
#include "link/exception.h"
#include "link/utf8.h"
#include "link/xml_document.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_referral_letter: %s\n", what);
    std::abort();
}

bool Load(std::string_view bytes, TXMLDocument& doc) {
    try {
        if (LooksLikeEr7(bytes)) {
            const Er7Reading er7 = ReadEr7(bytes);
            if (er7.messages.empty())
                return false;
            doc.LoadFromXML(er7.messages[0].xml);
        } else {
            doc.LoadFromXML(bytes);
        }
    } catch (const Exception&) {
        return false;
    }
    return doc.Active();
}

struct Cells : ICellWriter {
    TReferralReading& reading;
    explicit Cells(TReferralReading& r) : reading(r) {}
    void SetCell(int, int, TextValue) override {}
    void SetCellNode(int col, int row, const IXMLNode& node) override {
        reading.NoteCell(col, row, node);
    }
};

// A value's characters past the bound are cut; the cut line adds a bounded
// number of them.
constexpr std::size_t kMaxChars = 64, kMaxRows = 4, kCutLine = 120;

void CheckValue(const std::string& value) {
    if (Utf8CharacterCount(value) > kMaxChars + kCutLine)
        Fail("a value past its bound");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TXMLDocument doc;
    if (!Load(std::string_view(reinterpret_cast<const char*>(data), size), doc))
        return 0;
    TReferralReading reading;
    reading.SetDocument(doc);
    Cells cells(reading);
    IXMLNodePtr hl7, message, segment, field;
    try {
        WalkReferral(doc, {hl7, message, segment, field}, cells);
    } catch (const Exception&) {
    }
    (void)GridOmissions(reading);

    TLetterBounds bounds;
    bounds.maxValueChars = kMaxChars;
    bounds.maxRows = kMaxRows;
    const auto letters = ReferralLetters(reading, bounds);
    if (letters.size() != reading.Messages().size())
        Fail("not one letter per message");
    for (const TReferralLetter& letter : letters) {
        for (const TLetterSection& section : letter.sections) {
            if (section.blocks.empty())
                Fail("a section without content");
            for (const TLetterBlock& block : section.blocks) {
                for (const TLetterRow& row : block.rows)
                    CheckValue(row.value);
                if (block.cells.size() > kMaxRows)
                    Fail("a table past its rows");
                for (const auto& row : block.cells) {
                    if (row.size() != block.header.size())
                        Fail("a table row of another width than its header");
                    for (const std::string& cell : row)
                        CheckValue(cell);
                }
            }
        }
        if (letter.attachments.size() > kMaxRows)
            Fail("attachments past their bound");
        for (const TLetterAttachment& a : letter.attachments) {
            const auto decoded = DecodeLetterAttachment(a);
            if (decoded.has_value() == (a.broken || a.reference))
                Fail("an attachment that decodes against its state");
            if (decoded && decoded->size() != a.bytes)
                Fail("an attachment of another size than it gives");
        }
    }
    (void)ReferralLetterText(letters);
    return 0;
}
