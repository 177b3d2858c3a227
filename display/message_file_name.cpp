// SPDX-License-Identifier: Apache-2.0
#include "display/message_file_name.h"

#include <optional>

namespace {

const std::size_t kMaxPart = 64;
// How deep components may nest before a field's first text is given up on.
const int kMaxComponentDepth = 8;

bool Kept(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '+';
}

// The first element of `list` named `name`.
const IXMLNode* Child(const IXMLNodeList& list, std::string_view name) {
    for (int i = 0; i < list.Count(); ++i) {
        const IXMLNode& node = list.Item(i);
        if (node.NodeType() == TNodeType::Element && node.NodeName() == name) {
            return &node;
        }
    }
    return nullptr;
}

// The element's first text: its own, or its first component's.
std::string_view FirstText(const IXMLNode& node, int depth = 0) {
    const IXMLNodeList& children = node.ChildNodes();
    for (int i = 0; i < children.Count(); ++i) {
        const IXMLNode& child = children.Item(i);
        if (child.NodeType() == TNodeType::Text || child.NodeType() == TNodeType::CData) {
            const VariantView value = child.NodeValueView();
            return value ? *value : std::string_view();
        }
        if (child.NodeType() == TNodeType::Element && depth < kMaxComponentDepth) {
            return FirstText(child, depth + 1);
        }
    }
    return {};
}

} // namespace

std::string FileNamePart(std::string_view text) {
    std::string part;
    bool replaced = false; // the last byte taken became "_"
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (Kept(c)) {
            if (part.empty() && (c == '.' || c == '-' || c == '_')) {
                continue;
            }
            part += ch;
            replaced = false;
        } else if (!part.empty() && !replaced) {
            part += '_';
            replaced = true;
        }
        if (part.size() >= kMaxPart) {
            break;
        }
    }
    while (!part.empty() && (part.back() == '.' || part.back() == '_')) {
        part.pop_back();
    }
    return part;
}

std::string SuggestedMessageFileName(std::string_view controlId, std::string_view dateTime) {
    const std::string id = FileNamePart(controlId);
    const std::string date = FileNamePart(dateTime);
    if (id.empty() && date.empty()) {
        return std::string(kFallbackMessageFileName);
    }
    if (id.empty() || date.empty()) {
        return (id.empty() ? date : id) + ".xml";
    }
    return id + "_" + date + ".xml";
}

std::string SuggestedMessageFileName(const TXMLDocument& doc) {
    std::string_view controlId;
    std::string_view dateTime;
    if (doc.Active()) {
        const IXMLNode* hl7 = Child(doc.ChildNodes(), "HL7XML");
        const IXMLNode* message = hl7 ? Child(hl7->ChildNodes(), "REF_I12") : nullptr;
        const IXMLNode* msh = message ? Child(message->ChildNodes(), "MSH") : nullptr;
        if (msh != nullptr) {
            if (const IXMLNode* field = Child(msh->ChildNodes(), "MSH.10")) {
                controlId = FirstText(*field);
            }
            if (const IXMLNode* field = Child(msh->ChildNodes(), "MSH.7")) {
                dateTime = FirstText(*field);
            }
        }
    }
    return SuggestedMessageFileName(controlId, dateTime);
}
