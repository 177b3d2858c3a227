// SPDX-License-Identifier: Apache-2.0
// A referral file as every reader of files takes it (Ctrl+O, a dropped file,
// each referral-tool subcommand): the documents it holds, each with where it
// begins in the file, so problems can name a line of the file itself.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct TFileDocument {
    // One XML document's bytes, as a received line would hold them (no line end).
    std::string bytes;
    // The bytes of the file this document was read from (what Ctrl+S keeps),
    // a CR before the line feed included.
    std::string raw;
    // 1-based line of the file where the document begins: a line reported
    // for the document is firstLine - 1 + its own line.
    std::size_t firstLine = 1;
};

// The documents of `path`, at least one. Refusals, with the file left as it was:
//   EFOpenError "Cannot open file <path>: <reason>" as ReadLineFile gives it.
std::vector<TFileDocument> ReadReferralFile(const std::string& path);
