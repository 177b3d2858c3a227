// SPDX-License-Identifier: Apache-2.0
// Message files of the demo server: each file becomes the one line it sends.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A file the server refuses to send. what() reads "path:line: reason" (or
// "path: reason" when there is no line to name).
class MessageFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The line to send for a file's bytes, without its line end. Bytes that hold no
// line break once one final line end is dropped are sent unchanged; anything
// else is parsed and written back on one line (see FlattenDocument). Either
// way the bytes must be well-formed XML. `name` only labels errors.
std::string MessageLine(std::string_view bytes, const std::string& name);

// Parses the document (no network, no external loads, no entity expansion) and
// writes it back on one line: white-space-only text between markup dropped,
// text kept, line breaks in text written as &#10; / &#13;, line breaks in
// comments and processing instructions turned into spaces, the XML declaration
// kept with its encoding. Encodings that are not ASCII-compatible (UTF-16 and
// the like) cannot carry a line-feed-terminated line and are written as UTF-8.
std::string FlattenDocument(std::string_view bytes, const std::string& name);

// The files to serve: each argument that names a folder becomes its *.xml
// entries (regular files, not hidden) in name order; other arguments are kept.
std::vector<std::string> ExpandMessagePaths(const std::vector<std::string>& args);

struct MessageFile {
    std::string path;
    std::string line;
};

// Reads and prepares one file. Throws MessageFileError.
MessageFile LoadMessageFile(const std::string& path);
