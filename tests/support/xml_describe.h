// SPDX-License-Identifier: Apache-2.0
// A loaded tree as one line of text, so that a table can say what a document
// holds: element `name[attribute="value" ...](children)`, `#text="..."`,
// `#comment="..."`, `#cdata-section="..."`, processing instruction
// `?target="data"`, doctype `!name`, entity reference `&name`; siblings apart by
// a space.
#pragma once

#include <string>

class IXMLNode;
class IXMLNodeList;

std::string Describe(const IXMLNode& node);
std::string Describe(const IXMLNodeList& list);
