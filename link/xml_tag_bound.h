// SPDX-License-Identifier: Apache-2.0
// A bound on what one start tag may carry, checked on the bytes before libxml2
// reads them. libxml2 compares each attribute and namespace declaration of a
// start tag with every earlier one, and looks a prefix up through every
// declaration in scope, so its time grows with the square of what one element
// carries; as it bounds the depth, this bounds the width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iconv.h>
#include <string>
#include <string_view>
#include <vector>

namespace xml_impl {

class StartTagBound {
public:
    // Attributes and namespace declarations of one start tag.
    static constexpr std::uint32_t kMaxPerElement = 1024;
    // Namespace declarations in scope at once (on the open elements).
    static constexpr std::uint32_t kMaxInScope = 256;
    // Quoted values in the internal subset (attribute defaults, entity values;
    // "=" and "&" inside them count too, as an entity's text can hold tags).
    static constexpr std::uint32_t kMaxInSubset = 4096;

    StartTagBound() = default;
    ~StartTagBound();
    StartTagBound(const StartTagBound&) = delete;
    StartTagBound& operator=(const StartTagBound&) = delete;

    // Takes the next bytes of the document (in the encoding its declaration
    // names, as libxml2 reads it; EBCDIC when it starts with a declaration in
    // EBCDIC) and
    // returns how many of them may reach the parser: all, until the bound is
    // passed, and from then on none.
    std::size_t Scan(std::string_view piece);

    bool Exceeded() const noexcept { return !reason_.empty(); }
    // Whether the scan decodes the text (an encoding not ASCII at heart): its
    // cut then falls at the start of the piece where the bound was passed, so
    // it depends on the pieces; otherwise it falls at the byte that passed it,
    // however the text was cut into pieces after its first 512 bytes.
    bool Decodes() const noexcept { return converter_ != iconv_t(-1); }
    // Once Exceeded: whether the cut lies after the byte that passed the bound
    // (a comment's "--" and the byte after it) instead of before it.
    bool CutAfterPassingByte() const noexcept { return cutAfter_; }
    // libxml2's style: "reason", and the 1-based line (counted at LF) where the
    // bound was passed.
    const std::string& Reason() const noexcept { return reason_; }
    int Line() const noexcept { return line_; }

private:
    enum class State : std::uint8_t {
        Text,
        Open,       // after "<"
        Bang,       // after "<!"
        Skip,       // up to `until_`
        TagName,    // a start tag's name
        TagBlank,   // between a start tag's parts
        AttrName,   // an attribute's name
        AttrValue,  // inside the quotes
        TagSlash,   // "/" inside a start tag
        EndTag,     // "</...", up to ">"
        Doctype,    // "<!DOCTYPE", outside the subset
        DoctypeLit, // a quoted literal of the DOCTYPE, outside the subset
        Subset,     // the internal subset
        SubsetLit,  // a quoted literal inside the subset
        SubsetSkip, // a comment or processing instruction inside the subset
    };

    std::size_t ScanAscii(std::string_view piece);
    std::size_t ScanDecoded(std::string_view piece);
    void Refuse(std::string reason);
    void EndAttrName();
    void Pop();

    State state_ = State::Text;
    std::string_view until_;  // what ends a Skip / SubsetSkip (a literal)
    std::size_t matched_ = 0; // how much of `until_` (or of a keyword) was matched
    std::string bang_;        // what follows "<!" so far (in the subset: from "<")
    char quote_ = 0;
    std::uint32_t items_ = 0;    // of the current start tag
    std::uint32_t declared_ = 0; // namespace declarations of the current start tag
    std::uint32_t inScope_ = 0;  // on the open elements
    std::uint32_t inSubset_ = 0;
    std::vector<std::uint32_t> open_; // declarations per open element
    std::string name_;                // the first six bytes of an attribute's name
    int line_ = 1;
    std::string reason_;
    bool cutAfter_ = false;
    bool started_ = false;
    bool ebcdic_ = false;
    std::string translated_;
    iconv_t converter_ = iconv_t(-1); // to UTF-8, for encodings not ASCII at heart
    std::string carry_;               // a character cut at a piece's end
};

} // namespace xml_impl
