// SPDX-License-Identifier: Apache-2.0
// referral-tool compare: two referrals field by field, one line a difference.
#include <charconv>
#include <cstdio>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "display/referral_compare.h"
#include "display/referral_reading.h"
#include "tools/referral_tool/tool_command.h"
#include "tools/referral_tool/tool_documents.h"

namespace {

// Compares one message from each of two files and prints what differs. RunCompare reads the
// arguments, then Pick loads each file and finds the message with the requested number, the same
// number in both. CompareReferrals works on the two readings, and Line and Quoted turn each
// difference into a single line of text. Usage errors return before a file is opened, while file
// errors travel as TToolFileError to the one handler at the end.
constexpr const char* kName = "compare";

// A value between double quotes on one line: a line break or other control
// character in it, a quote or a backslash, written as C writes them, so each
// difference stays one line a script can split.
std::string Quoted(std::string_view value) {
    std::string out = "\"";
    for (const char ch : value) {
        // The range test below needs the unsigned value: where char is signed, bytes from 0x80 up
        // would be negative and pass for control characters. As it is, UTF-8 text goes through
        // unchanged.
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                // An escape such as \x1B takes four characters and the terminating null, so eight
                // bytes are enough.
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            } else {
                out += ch;
            }
        }
    }
    return out + "\"";
}

// `PID-5.2 Given Name: changed "Ilse" -> "Ilsa"`; both names where the
// versions name the place differently; a whole segment by its place alone.
std::string Line(const TReferralDifference& d) {
    using K = TReferralDifference::Kind;
    std::string line = d.place;
    // Field 0 marks a whole segment, which has no field name to add and, when only one side has
    // it, no value to show.
    if (d.field != 0) {
        std::string names = d.leftName.empty() ? d.rightName : d.leftName;
        if (!d.leftName.empty() && !d.rightName.empty() && d.rightName != d.leftName)
            names += " / " + d.rightName;
        if (!names.empty())
            line += " " + names;
    }
    line += ": ";
    switch (d.kind) {
    case K::Equal:
        line += "equal " + Quoted(d.leftShown);
        break;
    case K::Changed:
        line += "changed " + Quoted(d.leftShown) + " -> " + Quoted(d.rightShown);
        break;
    case K::Removed:
        line += "only in A";
        if (d.field != 0)
            line += " " + Quoted(d.leftShown);
        break;
    case K::Added:
        line += "only in B";
        if (d.field != 0)
            line += " " + Quoted(d.rightShown);
        break;
    }
    return line;
}

bool ParseCount(std::string_view text, std::size_t& n) {
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(text.data(), last, n);
    // Requiring `end == last` refuses "3x", and a number too large for size_t comes back as an
    // error. `n` may already have been overwritten when this returns false, so a caller must not
    // go on with it.
    return error == std::errc() && end == last && !text.empty() && n > 0;
}

// The file's documents with their readings, and where its `number`th message
// is: messages are counted through the documents in order.
struct Picked {
    std::vector<TToolDocument> documents;
    std::vector<TReferralReading> readings;
    std::size_t document = 0, message = 0;
};

void Pick(const std::string& path, std::size_t number, Picked& picked) {
    picked.documents = LoadToolDocuments(path);
    // Sized up front so that a reading has the same index as its document. Those after the chosen
    // document stay unset, since the loop returns early.
    picked.readings.resize(picked.documents.size());
    std::size_t seen = 0;
    for (std::size_t d = 0; d < picked.documents.size(); ++d) {
        picked.readings[d].SetDocument(*picked.documents[d].document);
        const std::size_t here = picked.readings[d].Messages().size();
        // With documents of 2 and 3 messages, number 4 passes the first (seen becomes 2) and falls
        // in the second, as 4 <= 2 + 3; its index there is 4 - 2 - 1 = 1. A document without
        // messages cannot match.
        if (number > seen && number <= seen + here) {
            picked.document = d;
            picked.message = number - seen - 1;
            return;
        }
        seen += here;
    }
    // Reached only after all documents were counted, so `seen` is the file's total.
    throw TToolFileError(path + ": holds " + std::to_string(seen) +
                         (seen == 1 ? " message" : " messages") + ", not " +
                         std::to_string(number));
}

} // namespace

int RunCompare(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    std::size_t number = 1;
    std::vector<std::string> files;
    bool options = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (options && a == "--") {
            options = false;
        } else if (options && (a == "--message" || a.starts_with("--message="))) {
            std::string value;
            if (a == "--message") {
                if (i + 1 == args.size())
                    return ToolUsageError(kName, "option '--message' needs a number", err);
                // The next argument is taken as the value whatever it looks like, so "--message
                // --" fails as a bad number and does not end the options.
                value = args[++i];
            } else {
                value = a.substr(std::string_view("--message=").size());
            }
            if (!ParseCount(value, number))
                return ToolUsageError(
                    kName, "'--message' takes a number from 1, not '" + value + "'", err);
        } else if (options && a.size() > 1 && a.front() == '-') {
            // A lone "-" is too short to count as an option and is taken as a file name, as is
            // anything after "--".
            return ToolUsageError(kName, "unknown option '" + a + "'", err);
        } else {
            files.push_back(a);
        }
    }
    if (files.size() != 2)
        return ToolUsageError(
            kName, "two files are needed, " + std::to_string(files.size()) + " given", err);

    try {
        Picked a, b;
        // The first file is picked first, so if both have trouble only its error is reported.
        Pick(files[0], number, a);
        Pick(files[1], number, b);
        const TReferralComparison c =
            CompareReferrals(a.readings[a.document], b.readings[b.document],
                             {.withEqual = false,
                              .left = "in A",
                              .right = "in B",
                              .leftMessage = a.message,
                              .rightMessage = b.message});
        for (const std::string& note : c.notes)
            out << note << "\n";
        for (const TReferralDifference& d : c.differences)
            out << Line(d) << "\n";
        if (!c.expected.empty()) {
            out << "Expected to differ:\n";
            for (const TReferralDifference& d : c.expected)
                out << "  " << Line(d) << "\n";
        }
        // A note alone is enough for kToolFound, even when no difference is counted.
        return c.Count() > 0 || !c.notes.empty() ? kToolFound : kToolOk;
    } catch (const TToolFileError& e) {
        err << "referral-tool " << kName << ": " << e.what() << "\n";
        return kToolTrouble;
    }
}
