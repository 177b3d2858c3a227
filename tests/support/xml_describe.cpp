// SPDX-License-Identifier: Apache-2.0
#include "tests/support/xml_describe.h"

#include "link/xml_node.h"

// Renders a node as prefix, name, value, attributes and children in that order, and the two
// overloads call each other to walk the tree depth first. For example, <a b="1">x</a> becomes
// a[b="1"](#text="x").
std::string Describe(const IXMLNode& node) {
    std::string out;
    switch (node.NodeType()) {
    case TNodeType::ProcessingInstruction:
        out = "?";
        break;
    case TNodeType::DocumentType:
        out = "!";
        break;
    case TNodeType::EntityReference:
        out = "&";
        break;
    default:
        break;
    }
    out += node.NodeName();
    // An element's text shows up through its children instead. Values are written unescaped, so a
    // quote inside one appears as it is.
    if (node.NodeType() != TNodeType::Element) {
        if (const Variant v = node.NodeValue())
            out += "=\"" + *v + "\"";
    }
    if (node.AttributeCount() > 0) {
        out += "[";
        for (int i = 0; i < node.AttributeCount(); ++i) {
            if (i)
                out += " ";
            out += node.AttributeName(i) + "=\"" + std::string(node.AttributeValue(i)) + "\"";
        }
        out += "]";
    }
    if (node.ChildNodes().Count() > 0)
        out += "(" + Describe(node.ChildNodes()) + ")";
    return out;
}

std::string Describe(const IXMLNodeList& list) {
    std::string out;
    for (int i = 0; i < list.Count(); ++i) {
        if (i)
            out += " ";
        out += Describe(list.Item(i));
    }
    return out;
}
