// SPDX-License-Identifier: Apache-2.0
#include "link/referral_file.h"

#include "link/line_file.h"

std::vector<TFileDocument> ReadReferralFile(const std::string& path) {
    TFileDocument document;
    document.raw = ReadLineFile(path);
    document.bytes = std::string(WithoutFinalCr(document.raw));
    std::vector<TFileDocument> documents;
    documents.push_back(std::move(document));
    return documents;
}
