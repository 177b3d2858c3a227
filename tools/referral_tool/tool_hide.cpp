// SPDX-License-Identifier: Apache-2.0
// referral-tool hide FILE [OUT]: the de-identified copy of a referral, as the
// client's Ctrl+Shift+S writes it, to standard output or saved to OUT.
#include <ostream>
#include <string>

#include "display/referral_hide_copy.h"
#include "link/exception.h"
#include "link/line_file.h"
#include "tools/referral_tool/tool_command.h"
#include "tools/referral_tool/tool_documents.h"

int RunHide(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    if (args.empty())
        return ToolUsageError("hide", "a file is needed", err);
    if (args.size() > 2)
        return ToolUsageError("hide", "one file and at most one output file are taken", err);
    for (const std::string& arg : args) {
        if (arg.size() > 1 && arg.front() == '-')
            return ToolUsageError("hide", "unknown option '" + arg + "'", err);
    }
    std::string copy;
    try {
        // Each document of the file on a line of its own, as the client reads them back.
        for (TToolDocument& document : LoadToolDocuments(args[0], TToolLoad::kReleased)) {
            try {
                copy += Hl7DeidentifiedCopy(document.bytes, LoadedToolDocument(document));
            } catch (const EDeidentifyError& e) {
                throw TToolFileError(ToolDocumentName(document) + ": " + e.Message());
            }
            document.document.reset(); // one document in memory at a time
            copy += '\n';
        }
    } catch (const TToolFileError& e) {
        err << "referral-tool hide: " << e.what() << "\n";
        return kToolTrouble;
    }
    if (args.size() == 1) {
        out << copy;
        return kToolOk;
    }
    try {
        // Atomically, as the client saves: OUT is the old file or the copy, whole.
        SaveLineFile(args[1], copy);
    } catch (const Exception& e) {
        err << "referral-tool hide: " << e.Message() << "\n";
        return kToolTrouble;
    }
    return kToolOk;
}
