// SPDX-License-Identifier: Apache-2.0
// referral-tool check's line for one problem.
#pragma once

#include <string>

#include "display/referral_check.h"
#include "tools/referral_tool/tool_documents.h"

// "FILE:LINE:COLUMN: warning: PID-8 Administrative Sex: <text>", the line
// counted in the file (the document's first line and its own line), the file
// named "FILE(3)" for its third document. A problem without an element in the
// file has no line or column to give: "FILE: error: ...".
std::string ToolProblemLine(const TToolDocument& document, const TReferralProblem& problem);

// Where a problem of a document converted from ER7 lies in the ER7 text: its
// segment's line counted from the MSH (a segment a line), the column where its
// field's text begins (the converted document holds each field's text as
// sent); the MSH's line for a problem of the message as a whole. {0, 0} when
// the problem names no element.
TSourcePosition Er7ProblemPosition(const TReferralProblem& problem,
                                   const TReferralReading& reading);
