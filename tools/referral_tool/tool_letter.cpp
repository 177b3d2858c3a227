// SPDX-License-Identifier: Apache-2.0
// referral-tool letter FILE OUT.pdf: the referral letter as the Referral
// window's Ctrl+E saves it, without a display.
#include <QByteArray>
#include <QGuiApplication>
#include <QString>
#include <QtGlobal>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "display/referral_letter.h"
#include "display/referral_reading.h"
#include "link/exception.h"
#include "link/line_file.h"
#include "shell/letter_pages.h"
#include "tools/referral_tool/tool_command.h"
#include "tools/referral_tool/tool_documents.h"

namespace {

QtMessageHandler qtHandler = nullptr;

// Qt notes on standard error when no runtime folder is set (cron, a script
// over ssh); nothing here needs one, and a script's standard error is for its
// errors. Every other message goes on as before.
void WithoutRuntimeNote(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtWarningMsg &&
        text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    if (qtHandler)
        qtHandler(type, context, text);
}

} // namespace

int RunLetter(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    (void)out;
    if (args.size() != 2)
        return ToolUsageError("letter", "a FILE and an OUT.pdf are needed", err);
    std::vector<TToolDocument> documents;
    try {
        documents = LoadToolDocuments(args[0]);
    } catch (const TToolFileError& e) {
        err << "referral-tool letter: " << e.what() << "\n";
        return kToolTrouble;
    }
    // The letters point into their documents' readings: all are kept until
    // the PDF is written.
    std::vector<std::unique_ptr<TReferralReading>> readings;
    std::vector<TReferralLetter> letters;
    for (const TToolDocument& document : documents) {
        readings.push_back(std::make_unique<TReferralReading>());
        readings.back()->SetDocument(*document.document);
        std::vector<TReferralLetter> made = ReferralLetters(*readings.back());
        AddLetterProblems(made, *readings.back(), CheckReferral(*readings.back()));
        for (TReferralLetter& letter : made)
            letters.push_back(std::move(letter));
    }
    // A file of several documents is one set of letters, numbered through
    // the file as the chooser numbers its messages.
    for (std::size_t i = 0; i < letters.size(); ++i) {
        letters[i].message = int(i);
        letters[i].messages = int(letters.size());
    }
    // Laying out text needs fonts, which need a GUI application; the
    // offscreen platform needs no display.
    qtHandler = qInstallMessageHandler(WithoutRuntimeNote);
    struct Restore {
        ~Restore() { qInstallMessageHandler(qtHandler); }
    } restore;
    std::unique_ptr<QGuiApplication> app;
    if (!QGuiApplication::instance()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "referral-tool";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QGuiApplication>(argc, argv);
    }
    const QByteArray pdf = LetterPdf(letters);
    if (pdf.isEmpty()) {
        err << "referral-tool letter: the letter could not be laid out\n";
        return kToolTrouble;
    }
    try {
        SaveLineFile(args[1], std::string_view(pdf.constData(), std::size_t(pdf.size())));
    } catch (const Exception& e) {
        err << "referral-tool letter: " << e.Message() << "\n";
        return kToolTrouble;
    }
    return kToolOk;
}
