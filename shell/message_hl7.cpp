// SPDX-License-Identifier: Apache-2.0
#include "shell/message_hl7.h"

struct TMessageHl7::Impl {};

TMessageHl7::TMessageHl7(const IXMLNode* message) : impl_(new Impl) {
    (void)message;
}

TMessageHl7::~TMessageHl7() {
    delete impl_;
}

std::string TMessageHl7::ElementName(std::string_view name) const {
    (void)name;
    return {};
}

std::vector<TMessagePart> TMessageHl7::FieldParts(std::string_view name,
                                                  std::string_view text) const {
    (void)name;
    (void)text;
    return {};
}
