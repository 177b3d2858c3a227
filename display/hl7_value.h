// SPDX-License-Identifier: Apache-2.0
// Reading an HL7 v2 field value as the message's own delimiters split it:
// repetitions, components, subcomponents, escape sequences, dates and times,
// and the message-wide facts (delimiters, version) a value is read with.
// Nothing here guesses or fails: what cannot be read is given as written. Every
// operation is linear in time and memory in the length of its input.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "display/hl7_definitions.h"
#include "link/text_encoding.h"

class IXMLNode;

// The encoding characters of a message: MSH-1 and MSH-2.
struct THl7Delimiters {
    char field = '|';
    char component = '^';
    char repetition = '~';
    char escape = '\\';
    char subcomponent = '&';
    friend bool operator==(const THl7Delimiters&, const THl7Delimiters&) = default;
};

// The delimiters MSH-1 and MSH-2 name. MSH-1 must be one printable ASCII
// character that is no letter, digit or space; MSH-2 four such characters
// (optionally a fifth, the truncation character of 2.7), all different and
// different from MSH-1. A missing or malformed MSH-1 is "|", a missing or
// malformed MSH-2 "^~\&" (and MSH-1 "|" too when that clashes with it).
THl7Delimiters Hl7DelimitersFrom(std::optional<std::string_view> msh1,
                                 std::optional<std::string_view> msh2);

// What a message's values are read with: its delimiters, its version and the
// encoding of its document (for the bytes \Xhh...\ names; null is UTF-8).
struct THl7MessageContext {
    THl7Delimiters delimiters;
    THl7Version version;
    std::shared_ptr<const TTextEncoding> encoding;
};

// The context of a message element (such as REF_I12): from its first child
// element named exactly "MSH", that segment's first children named "MSH.1",
// "MSH.2" and "MSH.12"; a field that does not hold exactly one text counts as
// missing. The version is MSH-12's first component (ResolveHl7Version).
// `encoding` is the document's (TXMLDocument::Encoding).
THl7MessageContext ReadHl7MessageContext(const IXMLNode& message,
                                         std::string_view encoding = "UTF-8");
// The text of an element that holds exactly one text node, the one form a
// field's value has; nothing for any other node.
std::optional<std::string_view> Hl7LoneText(const IXMLNode& node);

// The encoding \Xhh...\ is read in: null for UTF-8.
std::shared_ptr<const TTextEncoding> Hl7TextEncoding(std::string_view encoding);

// Replaces escape sequences of one piece of a value (a piece holds no
// delimiters; any in `raw` are taken as text): \F\ \S\ \T\ \R\ \E\ become the
// field, component, subcomponent, repetition and escape characters, \.br\ a line
// feed, \H\ and \N\ (highlighting) nothing; \Xhh...\ the bytes it names when
// they are text in `encoding` (null: UTF-8) with no NUL or control character
// other than tab, LF and CR once read as UTF-8;
// any other sequence, a malformed \X\ and an escape character without its
// closing one stay as written. Appends to `out` and stops once `out` has grown
// by `maxAppend` bytes or more; neither a sequence nor a UTF-8 character is
// split (so it may pass the bound by one of either). Returns how many bytes
// of `raw` were read.
std::size_t AppendHl7Unescaped(std::string_view raw, const THl7Delimiters& delimiters,
                               std::string& out, std::size_t maxAppend = std::string::npos,
                               const TTextEncoding* encoding = nullptr);
std::string Hl7Unescape(std::string_view raw, const THl7Delimiters& delimiters,
                        const TTextEncoding* encoding = nullptr);

// Walks a field value piece by piece: each non-empty run of text between
// delimiters, with its repetition, component and subcomponent numbers (from 1).
// Empty pieces are stepped over. The text of a piece is raw; Hl7Unescape it.
//   THl7PieceReader r(value, delimiters);
//   while (r.Next()) use(r.Repetition(), r.Component(), r.Subcomponent(), r.Raw());
class THl7PieceReader {
public:
    THl7PieceReader(std::string_view value, const THl7Delimiters& delimiters);
    bool Next();
    std::size_t Repetition() const { return rep_; }
    std::size_t Component() const { return comp_; }
    std::size_t Subcomponent() const { return sub_; }
    // Whether the piece's component is cut into subcomponents.
    bool InSubcomponents() const { return inSubcomponents_; }
    std::string_view Raw() const { return raw_; }
    // Whether the value holds more than one repetition, or more than one
    // component in any repetition.
    bool Repeats() const { return repeats_; }
    bool HasComponents() const { return hasComponents_; }

private:
    std::string_view value_;
    THl7Delimiters delimiters_;
    bool isDelimiter_[256] = {};
    std::size_t pos_ = 0;
    bool done_ = false;
    std::size_t nextRep_ = 1, nextComp_ = 1, nextSub_ = 1;
    std::size_t rep_ = 0, comp_ = 0, sub_ = 0;
    bool inSubcomponents_ = false, repeats_ = false, hasComponents_ = false;
    std::string_view raw_;
};

// One non-empty piece of a value, unescaped.
struct THl7Piece {
    std::size_t repetition = 1, component = 1, subcomponent = 1;
    std::string text;
    friend bool operator==(const THl7Piece&, const THl7Piece&) = default;
};
// The whole value as pieces (a convenience over THl7PieceReader for short values).
std::vector<THl7Piece> DecodeHl7Pieces(std::string_view value, const THl7Delimiters& delimiters,
                                       const TTextEncoding* encoding = nullptr);

// A date/time value (DTM, TS's time) YYYY[MM[DD[HH[MM[SS[.S[S[S[S]]]]]]]]][+/-ZZZZ]
// as "2026-12-21 09:30:15", "2026-12-21 09:30:15.25 +01:00", "2026-12", ...;
// nothing when it is not a valid one (also a 30 February or hour 24).
std::optional<std::string> FormatHl7DateTime(std::string_view text);
// A date (DT) YYYY[MM[DD]] as "2026-12-21"; nothing when it is not a valid one.
std::optional<std::string> FormatHl7Date(std::string_view text);
