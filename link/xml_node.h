// SPDX-License-Identifier: Apache-2.0
// The node model: what a loaded document hands out. Nodes are counted
// references: a node stays valid while referenced, also after its document has
// been replaced. A document and its nodes are read by one thread at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "link/text_value.h"

class IXMLNode;
using IXMLNodePtr = std::shared_ptr<const IXMLNode>;

// Text or null. Text is UTF-8.
using Variant = std::optional<std::string>;
// The same without a copy: the text stays the node's and lives as long as it.
using VariantView = std::optional<std::string_view>;

// Null raises EVariantTypeCastError "Could not convert variant of type (Null) into type (String)".
std::string VarToStr(const Variant& v);
// The same, taking the text over: a field value can be an attachment of many MB.
std::string VarToStr(Variant&& v);
// The same on a borrowed value; the view is the node's own text.
std::string_view VarToView(VariantView v);

// Where an element's start tag begins in the document: its line (1-based,
// counted at line feeds as libxml2 counts them) and column (1-based, in
// characters of the decoded text). 0 where it is not known.
struct TSourcePosition {
    int line = 0;
    int column = 0;
    friend bool operator==(const TSourcePosition&, const TSourcePosition&) = default;
};

enum class TNodeType {
    Element,
    Text,
    CData,
    Comment,
    ProcessingInstruction,
    EntityReference,
    DocumentType,
};

// What a walk over many children reads of each: its name and what
// NodeValueView would give, without handing the child out or reading its text.
enum class TValueKind : unsigned char {
    Text,          // a text
    Null,          // null
    NotSingleText, // NodeValueView would throw EXMLDocError
};
struct TChildGlance {
    const std::string* name;
    TValueKind value;
};

class IXMLNodeList {
public:
    virtual ~IXMLNodeList() = default;
    virtual int Count() const = 0;
    // 0 <= index < Count(); anything else throws EXMLDocError.
    virtual IXMLNodePtr Get(int index) const = 0;
    // The same node, borrowed: no reference is counted, and it stays valid while
    // the node that owns this list (or the document) is held. Each node is one
    // object at one address for as long as anything of its document lives.
    virtual const IXMLNode& Item(int index) const = 0;
    // Get(index)->NodeName() and Get(index)->NodeValueView(), without handing the
    // node out: a walk over many children reads them at no cost per child.
    virtual const std::string& NameAt(int index) const = 0;
    virtual VariantView ValueAt(int index) const = 0;
    // VarToView(ValueAt(index)), with its errors, as a value to keep: a long text
    // shares the buffer the document keeps it in (and nothing else of the
    // document), a short one is copied.
    virtual TextValue KeptTextAt(int index) const = 0;
    // NameAt and the kind of ValueAt of children from, from + 1, ... into `out`,
    // at most `max` of them; returns how many (0 once from == Count()). A long
    // walk makes one call for many children instead of two for each.
    // 0 <= from <= Count(); anything else throws EXMLDocError.
    virtual int Glance(int from, TChildGlance* out, int max) const = 0;
    // Item(index).ChildNodes(), without making the child's node.
    virtual const IXMLNodeList& ChildNodesAt(int index) const = 0;
};

class IXMLNode {
public:
    virtual ~IXMLNode() = default;
    // Element tag as written (prefix included), "#text", "#comment",
    // "#cdata-section", a processing instruction's target, the doctype's name,
    // an entity reference's entity name. UTF-8.
    virtual const std::string& NodeName() const = 0;
    virtual TNodeType NodeType() const = 0;
    // The same list object on every call.
    virtual const IXMLNodeList& ChildNodes() const = 0;
    // Element: null without children; its single text child's text (null when
    // empty); otherwise EXMLDocError "Element does not contain a single text node".
    // Other nodes: their own text, null when empty.
    virtual Variant NodeValue() const = 0;
    // The same value and errors without a copy; the text lives as long as the node.
    virtual VariantView NodeValueView() const = 0;

    // Where the node sits: the node whose ChildNodes() hold it (null for the
    // document's top-level nodes), and its position there. The pointer lives as
    // long as this node does.
    virtual const IXMLNode* ParentNode() const = 0;
    virtual int IndexInParent() const = 0;
    // An element's attributes as written, in document order, namespace
    // declarations included (xmlns, xmlns:p); none for other nodes, nor
    // defaults that a DTD adds. A value has its character references and
    // predefined entities replaced and white space normalised as XML does; a
    // reference to an entity the document declares stays as written ("&name;"),
    // never expanded; one to an entity it does not declare is left out, as
    // libxml2 leaves it out.
    // 0 <= i < AttributeCount(); anything else throws EXMLDocError.
    virtual int AttributeCount() const = 0;
    virtual const std::string& AttributeName(int i) const = 0;
    virtual std::string_view AttributeValue(int i) const = 0;
    // An element's start tag in the loaded text; {0, 0} for other nodes.
    virtual TSourcePosition Position() const = 0;
};
