// SPDX-License-Identifier: Apache-2.0
// referral-tool er7 FILE [OUT]: every message of FILE written as
// pipe-delimited HL7 (ER7), segments ended by CR, as the client's
// Ctrl+Shift+E writes one.
#include <ostream>
#include <string>
#include <vector>

#include "display/er7_writer.h"
#include "link/exception.h"
#include "link/line_file.h"
#include "tools/referral_tool/tool_command.h"
#include "tools/referral_tool/tool_documents.h"

int RunEr7(std::span<const std::string> allArgs, std::ostream& out, std::ostream& err) {
    // "--" ends the options, so that a file named "-x.hl7" can be given.
    std::vector<std::string> args;
    bool options = true;
    for (const std::string& arg : allArgs) {
        if (options && arg == "--") {
            options = false;
        } else if (options && arg.size() > 1 && arg.front() == '-') {
            return ToolUsageError("er7", "unknown option '" + arg + "'", err);
        } else {
            args.push_back(arg);
        }
    }
    if (args.empty())
        return ToolUsageError("er7", "a FILE is needed", err);
    if (args.size() > 2)
        return ToolUsageError("er7", "unexpected argument '" + args[2] + "'", err);
    std::string er7;
    try {
        for (TToolDocument& document : LoadToolDocuments(args[0], TToolLoad::kReleased)) {
            const std::string written = WriteEr7(LoadedToolDocument(document));
            document.document.reset(); // one document in memory at a time
            if (written.empty()) {
                err << "referral-tool er7: " << ToolDocumentName(document)
                    << ": holds no HL7 message (no message element with an MSH segment)\n";
                return kToolTrouble;
            }
            er7 += written;
        }
    } catch (const TToolFileError& e) {
        err << "referral-tool er7: " << e.what() << "\n";
        return kToolTrouble;
    } catch (const EConvertError& e) {
        err << "referral-tool er7: " << args[0] << ": " << e.Message() << "\n";
        return kToolTrouble;
    }
    // "-" for OUT is standard output, as in most tools; "./-" names a file.
    if (args.size() == 1 || args[1] == "-") {
        out << er7;
        return kToolOk;
    }
    try {
        // Whole or not at all, as the client saves.
        SaveLineFile(args[1], er7);
    } catch (const Exception& e) {
        err << "referral-tool er7: " << e.Message() << "\n";
        return kToolTrouble;
    }
    return kToolOk;
}
