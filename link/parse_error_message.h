// SPDX-License-Identifier: Apache-2.0
// The message of a failed load, built from libxml2's report and the bytes it
// was given: libxml2 does not keep the text of the error line, so it is cut
// from the input again, decoded the way the parser decoded it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// "<reason>\r\nLine: <line>\r\n<the first 40 characters of that line>".
// `reason` is libxml2's text (one line feed at its end is dropped); `line` is
// 1-based, counted at LF, and gives no source text below 1 or past the end;
// `encoding` names the converter the parser used (null or UTF-8: the bytes are
// UTF-8). The CR of a CR LF and a leading byte order mark are not part of the
// line; bytes that do not decode become U+FFFD.
std::string ParseErrorMessage(std::string_view bytes, int line, const char* encoding,
                              std::string_view reason);

// The same message for a document that begins on line `firstLine` of a file:
// its "Line: " counted in the file (a document's line 2 on the file's line 5
// is "Line: 6"). Anything else, and a line 0, stays as it is.
std::string InFileLines(const std::string& message, std::size_t firstLine);
