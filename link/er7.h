// SPDX-License-Identifier: Apache-2.0
// Pipe-delimited HL7 v2 (ER7) read into the one-line XML documents the server
// sends, one per message, so that a file from another system takes the same
// way as a received line.
//
// Each message becomes
//   <?xml version="1.0" encoding="E"?><HL7XML><NAME><SEG><SEG.N>text</SEG.N>...
// with NAME from MSH-9 (its third component, the message structure, when
// present; else its first two joined by "_": REF^I12 is REF_I12), one element
// per segment in file order, one element per non-empty field in field order.
// A field's text is kept exactly as sent: components, repetitions (`~`) and
// escape sequences (`\F\`) stay in it, and only `&`, `<` and `>` are written
// as XML's references, so the text the document holds is the field's bytes.
// MSH-1 is the field separator itself and MSH-2 the encoding characters.
//
// The bytes are never re-encoded: the declaration names the encoding they are
// in. MSH-18 decides where it names one ("UNICODE UTF-8", "8859/1" to
// "8859/9", "8859/15", or ASCII); without it a message whose bytes are
// well-formed UTF-8 is declared UTF-8, any other ISO-8859-1, which every byte
// is. XML cannot carry control characters other than tab (nor U+FFFE, U+FFFF
// in UTF-8): a message holding one is refused with its segment, field and
// column, as is anything that is not ER7 after all.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The most bytes read, and the longest document made: the client's bound on a
// received line.
inline constexpr std::size_t kEr7MaxBytes = std::size_t{64} << 20;

// Whether the bytes begin as ER7 does: MSH, FHS or BHS followed by a field
// separator (a printable ASCII character that is neither a letter, a digit nor
// a space), after a UTF-8 byte order mark if there is one.
bool LooksLikeEr7(std::string_view bytes) noexcept;

struct Er7Message {
    std::string xml;         // the one-line document, without a line end
    std::string encoding;    // the name its declaration gives
    std::size_t line = 0;    // 1-based line of its MSH segment
    std::size_t segment = 0; // 1-based count of segments up to its MSH, envelopes included
    std::size_t offset = 0;  // where its bytes begin in the input
    std::size_t length = 0;  // its bytes, from MSH to the end of its last segment
};

// A batch or file header or trailer (FHS, BHS, BTS, FTS), kept as sent.
struct Er7Envelope {
    std::string name;
    std::size_t line = 0;
    std::string text; // the segment without its line end
};

struct Er7Reading {
    std::vector<Er7Message> messages; // every message read before an error
    std::vector<Er7Envelope> envelope;
    // Empty when the whole input was read, else why it stopped, such as
    // "line 4: segment name expected, found \"hello\"". The message holding
    // the fault is not among `messages`; nothing after it is read.
    std::string error;
    std::size_t errorLine = 0;   // 1-based, 0 when no line is concerned
    std::size_t errorColumn = 0; // 1-based byte in that line, 0 when none
};

// Reads the bytes as ER7. Segments end at CR, LF or CR LF (the last one may
// have none); blank lines are skipped; each MSH starts a new message, with the
// delimiters of its own; FHS, BHS, BTS and FTS are envelope segments between
// messages, a trailer (BTS, FTS) with its header's separator or the last
// message's. Linear in the input; refuses more than kEr7MaxBytes.
Er7Reading ReadEr7(std::string_view bytes);
