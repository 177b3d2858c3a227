// SPDX-License-Identifier: Apache-2.0
// The de-identified copy of a document. Input: the document's bytes. Beyond
// crashes and sanitizer reports it checks that a document that loads either
// gets a copy or is refused for its encoding: a copy that does not come out
// as the rule says (the bytes read otherwise than the tree) is a finding. A
// copy never grows, and the copy of a copy is the copy itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "display/referral_hide_copy.h"
#include "display/referral_reading.h"
#include "link/received_line.h"
#include "link/xml_document.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "fuzz_referral_hide_copy: %s %s\n", what, detail.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    TXMLDocument doc;
    try {
        doc.LoadFromXML(in);
    } catch (const std::exception&) {
        return 0;
    }
    TReferralReading reading;
    reading.SetDocument(doc);
    if (!Hl7CopyableEncoding(reading.Encoding()))
        return 0;
    std::string copy;
    try {
        copy = Hl7DeidentifiedCopy(in, doc);
    } catch (const EDeidentifyError& e) {
        Fail("no copy:", e.Message());
    }
    if (copy.size() > UpToFirstNul(in).size())
        Fail("the copy grew");
    TXMLDocument loaded;
    loaded.LoadFromXML(copy);
    std::string again;
    try {
        again = Hl7DeidentifiedCopy(copy, loaded);
    } catch (const EDeidentifyError& e) {
        Fail("no copy of the copy:", e.Message());
    }
    if (again != copy)
        Fail("the copy of the copy differs");
    return 0;
}
