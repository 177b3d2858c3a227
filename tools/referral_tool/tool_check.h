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
