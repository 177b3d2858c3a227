// SPDX-License-Identifier: Apache-2.0
// referral-tool check: each file's problems against its HL7 version, one line
// each in the compilers' form, so editors and CI jobs can jump to the place.
#include <ostream>
#include <string>
#include <vector>

#include "display/hl7_definitions.h"
#include "display/referral_reading.h"
#include "tools/referral_tool/tool_check.h"
#include "tools/referral_tool/tool_command.h"
#include "tools/referral_tool/tool_documents.h"

namespace {

constexpr const char* kName = "check";

std::string KnownVersions() {
    std::string known;
    for (int i = 0; i < Hl7VersionCount(); ++i)
        known += (i ? ", " : "") + std::string(Hl7Version(i).Name());
    return known;
}

} // namespace

// Reads all arguments first, so a usage error is reported before any file is opened. Then it works
// file by file: problem lines go to out and one summary per file to err, which keeps out clean for
// tools that parse it.
int RunCheck(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    TReferralCheckOptions options;
    std::vector<std::string> files;
    bool optionsEnd = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" and an empty argument are passed on as file names, not refused as options.
        if (optionsEnd || a.empty() || a.front() != '-' || a == "-") {
            files.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnd = true;
            continue;
        }
        std::string value;
        if (a == "--hl7-version") {
            if (i + 1 == args.size())
                return ToolUsageError(kName, "--hl7-version needs a version", err);
            value = args[++i];
        } else if (a.rfind("--hl7-version=", 0) == 0) {
            // 14 is the length of "--hl7-version=", so "--hl7-version=2.5" leaves "2.5".
            value = a.substr(14);
        } else {
            return ToolUsageError(kName, "unknown option '" + a + "'", err);
        }
        // Cleared first so that the last --hl7-version counts, and an unknown name in it is
        // refused instead of leaving an earlier choice in force.
        options.version.reset();
        for (int v = 0; v < Hl7VersionCount(); ++v)
            if (Hl7Version(v).Name() == value)
                options.version = Hl7Version(v);
        if (!options.version)
            return ToolUsageError(
                kName, "unknown HL7 version '" + value + "' (known: " + KnownVersions() + ")", err);
    }
    if (files.empty())
        return ToolUsageError(kName, "a file is needed", err);

    bool trouble = false, errors = false;
    for (const std::string& file : files) {
        std::vector<TToolDocument> documents;
        try {
            documents = LoadToolDocuments(file, TToolLoad::kReleased);
        } catch (const TToolFileError& e) {
            // A file that can't be loaded doesn't stop the run: the others are still checked, and
            // trouble keeps the failure for the exit status.
            err << e.what() << "\n";
            trouble = true;
            continue;
        }
        // Adds up the counts over the file's documents for its one summary line. The problems
        // themselves are not collected here, as they have already been printed.
        TReferralCheck total;
        for (TToolDocument& document : documents) {
            TReferralReading reading;
            reading.SetDocument(LoadedToolDocument(document));
            const TReferralCheck check = CheckReferral(reading, options);
            for (const TReferralProblem& p : check.problems) {
                if (document.form != TFileForm::kEr7) {
                    out << ToolProblemLine(document, p) << "\n";
                    continue;
                }
                // The place in the file is the ER7 text's, not the converted XML's.
                TReferralProblem placed = p;
                // Done on a copy, as the check's own list is const, and before reading is cleared,
                // since the position is worked out from it.
                placed.position = Er7ProblemPosition(p, reading);
                out << ToolProblemLine(document, placed) << "\n";
            }
            total.errors += check.errors;
            total.warnings += check.warnings;
            total.notes += check.notes;
            total.more = total.more || check.more;
            // One document in memory at a time.
            reading.Clear();
            document.document.reset();
        }
        err << file << ": " << total.Summary();
        if (total.more)
            err << " (the first " << kMaxReferralProblems << " of each document listed)";
        err << "\n";
        errors = errors || total.errors > 0;
    }
    // Trouble outranks errors: with one unreadable file and one with errors the status is
    // kToolTrouble. Warnings and notes alone still give kToolOk.
    return trouble ? kToolTrouble : errors ? kToolFound : kToolOk;
}
