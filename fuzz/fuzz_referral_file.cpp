// SPDX-License-Identifier: Apache-2.0
// Which documents a referral file holds, told by its bytes. Beyond crashes
// and sanitizer reports it checks that a refusal is the one error class the
// window shows, that a file read gives at least one document, that the
// documents together stay linear in the file's size (no part repeats much of
// the file), that each document's line lies within the file, and that each
// document Ctrl+S would keep is the document parsed, but for a CR after it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "link/exception.h"
#include "link/referral_file.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_referral_file: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<TFileDocument> documents;
    try {
        documents = ReadReferralBytes("f", bytes);
    } catch (const EFOpenError& e) {
        if (e.Message().rfind("Cannot open file f: ", 0) != 0)
            Fail("a refusal that does not name the file");
        return 0;
    }
    if (documents.empty())
        Fail("a file read into no document");
    std::size_t lines = 1;
    for (const char c : bytes)
        lines += c == '\n' || c == '\r';
    std::size_t total = 0;
    for (const TFileDocument& document : documents) {
        total += document.bytes.size();
        if (document.firstLine == 0 || document.firstLine > lines)
            Fail("a document's line outside the file");
        if (document.raw != document.bytes && document.raw != document.bytes + "\r")
            Fail("what Ctrl+S keeps is not the document");
    }
    // ER7's XML form grows by a bounded factor per byte (a one-character field
    // "|a" becomes "<PID.10>a</PID.10>"); cut parts repeat only what lies
    // around the root's content, bounded by the file plus 1 MiB.
    if (total > 32 * size + 2 * (std::size_t{1} << 20) + 4096)
        Fail("the documents are much larger than the file");
    return 0;
}
