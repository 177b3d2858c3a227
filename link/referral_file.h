// SPDX-License-Identifier: Apache-2.0
// A referral file as every reader of files takes it (Ctrl+O, a dropped file,
// each referral-tool subcommand): the documents it holds, each with where it
// begins in the file, so problems can name a line of the file itself.
//
// What a file holds is told by its bytes, never by its name:
//   - pipe-delimited HL7 v2 (ER7; see link/er7.h): each message one document,
//     converted to the one-line XML the server sends;
//   - a file of one-line documents (what Ctrl+S writes, one or several one
//     after another): each non-blank line a document, when the first of them
//     holds a whole document (its root element closed on that line);
//   - any other XML (pretty-printed, indented, its declaration on a line of
//     its own): the whole file one document.
// An XML document whose root is HL7XML and which holds several message
// elements (each with an MSH) is cut into one document per message: the bytes
// around the root's content kept, the other messages left out, and firstLine
// set so that the lines of the part's message are the file's lines.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

enum class TFileForm {
    kLine, // one line of a file of one-line documents
    kXml,  // a whole XML file
    kEr7,  // a pipe-delimited message, converted
};

struct TFileDocument {
    // One XML document's bytes, as the parser takes them: a line without its
    // line end, a whole XML file, or an ER7 message's XML form.
    std::string bytes;
    // What Ctrl+S keeps of this document: the line as the file holds it (a CR
    // before the line feed included), the whole XML file, or the XML form of
    // an ER7 message (so that a saved one reopens as a one-line document).
    std::string raw;
    // 1-based line of the file where the document begins (an ER7 message's
    // MSH line): a line reported for the document is firstLine - 1 + its own.
    std::size_t firstLine = 1;
    TFileForm form = TFileForm::kLine;
};

// The most bytes a referral file may have: the bound on a received line.
inline constexpr std::size_t kMaxReferralFileBytes = std::size_t{64} << 20;

// The documents of `path`, at least one, read through ReadWholeFile (a
// regular file only, never blocking). Refusals, with the file left as it was,
// all EFOpenError "Cannot open file <path>: <reason>":
//   what ReadWholeFile refuses (missing, a folder, not a regular file,
//     unreadable, larger than 64 MiB);
//   "it is empty" (nothing but white space);
//   "it is neither an HL7 XML document nor a pipe-delimited HL7 message";
//   for ER7, the reader's error with its line ("line 4: ..."), or "it holds
//     no message" (envelope segments only).
std::vector<TFileDocument> ReadReferralFile(const std::string& path);

// The same rules over bytes already read; `path` names them in refusals.
std::vector<TFileDocument> ReadReferralBytes(const std::string& path, const std::string& bytes);
