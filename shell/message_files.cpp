// SPDX-License-Identifier: Apache-2.0
#include "shell/message_files.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMimeData>
#include <QMimeDatabase>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <optional>
#include <utility>
#include <vector>

#include "display/er7_writer.h"
#include "display/message_file_name.h"
#include "display/message_summary.h"
#include "link/exception.h"
#include "link/line_file.h"
#include "link/parse_error_message.h"
#include "link/referral_file.h"
#include "link/xml_document.h"
#include "shell/guarded.h"
#include "shell/message_boxes.h"
#include "shell/message_chooser.h"
#include "shell/window_actions.h"
#include "shell/window_errors.h"

namespace {

const char kFilters[] = "XML files (*.xml);;All files (*)";
// What Ctrl+O and Ctrl+D read: the client's own files and ER7 ones alike.
const char kOpenFilters[] =
    "HL7 messages (*.xml *.hl7);;XML files (*.xml);;HL7 files (*.hl7);;All files (*)";
const char kEr7Filters[] = "HL7 files (*.hl7);;All files (*)";

// The document Ctrl+S keeps, loaded again to name it or write it as ER7.
// It loaded when it was shown; a load that failed now leaves it inactive,
// which names and writes nothing.
void LoadKept(const std::string& raw, TXMLDocument& document) {
    try {
        document.LoadFromXML(WithoutFinalCr(raw));
    } catch (const Exception&) {
    }
}

} // namespace

std::vector<TChooserRow> ChooserRows(const std::vector<TFileDocument>& documents) {
    std::vector<TChooserRow> rows;
    rows.reserve(documents.size());
    for (const TFileDocument& document : documents) {
        TChooserRow row;
        try {
            TXMLDocument loaded;
            loaded.LoadFromXML(document.bytes);
            const std::vector<TMessageSummary> messages = SummarizeMessages(loaded);
            if (!messages.empty())
                row.summary = messages.front();
            else
                row.problem = QStringLiteral("(no message)");
        } catch (const Exception& e) {
            const std::string& why = e.Message();
            row.problem =
                QStringLiteral("(not readable: %1)")
                    .arg(QString::fromStdString(why.substr(0, why.find_first_of("\r\n"))));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

namespace {

std::string LocalPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// A file URL's path as the bytes the file system holds: the URL carries them
// percent-encoded, where a QString would lose those that are not valid in the
// locale's encoding ("caf\xE9.xml" in a UTF-8 locale).
std::string LocalPath(const QUrl& url) {
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

// The path a dialog chose, by its URL where it gives one.
std::string ChosenPath(const QFileDialog& dialog) {
    const QList<QUrl> urls = dialog.selectedUrls();
    if (!urls.isEmpty() && urls.constFirst().isLocalFile()) {
        return LocalPath(urls.constFirst());
    }
    return LocalPath(dialog.selectedFiles().constFirst());
}

// The local files a drag carries; nothing when it carries anything else too.
std::vector<std::string> DraggedFiles(const QMimeData* mime) {
    std::vector<std::string> files;
    if (mime == nullptr || !mime->hasUrls()) {
        return files;
    }
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile()) {
            return {};
        }
        files.push_back(LocalPath(url));
    }
    return files;
}

// Icons and types from a file's name and kind alone. Qt's own provider guesses
// a file's type from its content: to list /proc it reads /proc/kmsg, which
// blocks the dialog for good (and takes the kernel's messages from their
// reader). Folders, devices and FIFOs are told apart by stat, which never
// blocks on them.
class NameOnlyIcons : public QFileIconProvider {
public:
    QIcon icon(const QFileInfo& info) const override {
        return QFileIconProvider::icon(info.isDir() ? Folder : File);
    }
    QString type(const QFileInfo& info) const override {
        if (info.isDir())
            return QFileIconProvider::type(info);
        const QMimeType mime = names_.mimeTypeForFile(info, QMimeDatabase::MatchExtension);
        return mime.comment().isEmpty() ? mime.name() : mime.comment();
    }

private:
    QMimeDatabase names_;
};

} // namespace

TMessageFiles::TMessageFiles(QWidget& form, TExchanging exchanging, TShowLine showLine)
    : QObject(&form), form_(form), exchanging_(std::move(exchanging)),
      showLine_(std::move(showLine)) {
    // A drop lands on whichever control is under the pointer, the address box
    // among them: the window's drops come here first, for every control.
    form.setAcceptDrops(true);
    TakeDropsOn(*this, form, [this](QDropEvent* drop) { return TakeDrop(drop); });
}

void TMessageFiles::Offer(std::optional<std::string> raw) {
    offered_ = std::move(raw);
    offering_ = true;
}

void TMessageFiles::Loaded() {
    if (!offering_)
        return;
    raw_ = std::exchange(offered_, std::nullopt);
    offering_ = false;
}

QString TMessageFiles::StartFolder() const {
    return folder_.isEmpty() ? QDir::homePath() : folder_;
}

void TMessageFiles::Save() {
    if (exchanging_()) {
        return;
    }
    if (!raw_) {
        ShowMessage(kNothingToSave);
        return;
    }
    TXMLDocument shown;
    LoadKept(*raw_, shown);
    SaveAs(QStringLiteral("Save Message"), QString::fromStdString(SuggestedMessageFileName(shown)),
           kFilters, QStringLiteral("xml"), *raw_);
}

void TMessageFiles::SaveEr7() {
    if (exchanging_()) {
        return;
    }
    if (!raw_) {
        ShowMessage(kNothingToExport);
        return;
    }
    TXMLDocument shown;
    LoadKept(*raw_, shown);
    std::string er7 = WriteEr7(shown);
    if (er7.empty()) {
        ShowMessage(kNothingToExport);
        return;
    }
    const std::vector<TMessageSummary> messages = SummarizeMessages(shown);
    const std::string id = messages.empty() ? std::string() : FileNamePart(messages[0].controlId);
    const QString name = QString::fromStdString((id.empty() ? "referral" : id) + ".hl7");
    SaveAs(QStringLiteral("Save Message as Pipe-Delimited HL7"), name, kEr7Filters,
           QStringLiteral("hl7"), std::move(er7));
}

void TMessageFiles::SaveAs(const QString& title, const QString& name, const char* filters,
                           const QString& suffix, std::string bytes) {
    NameOnlyIcons icons; // outlives the dialog
    QFileDialog dialog(&form_, title, StartFolder(), QString::fromLatin1(filters));
    dialog.setIconProvider(&icons);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(suffix);
    dialog.selectFile(name);
    // The dialog itself asks before it replaces a file.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return;
    }
    const std::string path = ChosenPath(dialog);
    folder_ = QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).absolutePath();
    SaveLineFile(path, bytes);
}

void TMessageFiles::SaveDeidentified(const std::function<std::string()>& makeCopy) {
    if (exchanging_()) {
        return;
    }
    if (!raw_) {
        ShowMessage(kNothingToSave);
        return;
    }
    // Made before the dialog: a copy that cannot be made is said at once.
    std::string copy = makeCopy();
    TXMLDocument shown;
    LoadKept(*raw_, shown);
    const std::vector<TMessageSummary> messages = SummarizeMessages(shown);
    const std::string id = messages.empty() ? std::string() : FileNamePart(messages[0].controlId);
    const QString name =
        QString::fromStdString((id.empty() ? "referral" : id) + "_deidentified.xml");
    SaveAs(QStringLiteral("Save De-identified Copy"), name, kFilters, QStringLiteral("xml"),
           std::move(copy));
}

void TMessageFiles::Open() {
    if (exchanging_()) {
        return;
    }
    if (const std::optional<std::string> path = AskForFile(QStringLiteral("Open Message")))
        OpenLocalFile(*path);
}

std::optional<std::string> TMessageFiles::AskForFile(const QString& title) {
    NameOnlyIcons icons; // outlives the dialog
    QFileDialog dialog(&form_, title, StartFolder(), QString::fromLatin1(kOpenFilters));
    dialog.setIconProvider(&icons);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    std::string path = ChosenPath(dialog);
    // The next dialog, for either, starts where this one ended.
    folder_ = QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).absolutePath();
    return path;
}

void TMessageFiles::OpenFile(const QString& path) {
    OpenLocalFile(LocalPath(path));
}

void TMessageFiles::OpenLocalFile(const std::string& path) {
    if (exchanging_()) {
        return;
    }
    // Shown and offered next time as Qt decodes it; opened by its bytes.
    const QFileInfo shown(QFile::decodeName(QByteArray::fromStdString(path)));
    folder_ = shown.absolutePath();
    // A refusal ends here, before anything of the window has changed.
    std::vector<TFileDocument> documents = ReadReferralFile(path);
    std::size_t chosen = 0;
    QString source = shown.fileName();
    if (documents.size() > 1) {
        const std::optional<int> row = ChooseMessage(&form_, source, ChooserRows(documents));
        if (!row)
            return;
        chosen = static_cast<std::size_t>(*row);
        source += QStringLiteral(" (%1 of %2)").arg(chosen + 1).arg(documents.size());
    }
    TFileDocument& document = documents[chosen];
    // Kept for Ctrl+S only once it has loaded: a failed load, or Escape, leaves
    // what the windows show and what Ctrl+S saves as they were.
    Offer(std::move(document.raw));
    try {
        showLine_(std::move(document.bytes), source);
    } catch (const EDOMParseError& e) {
        // Its line as the file numbers it, not as the document does.
        throw EDOMParseError(InFileLines(e.Message(), document.firstLine));
    }
}

bool TMessageFiles::TakeDrop(QDropEvent* drop) {
    const QEvent::Type type = drop->type();
    const std::vector<std::string> files = DraggedFiles(drop->mimeData());
    if (files.empty()) {
        return false; // text for the address box, say
    }
    // Taken also when there are several, so that the drop can say why it is refused.
    drop->acceptProposedAction();
    if (type == QEvent::Drop) {
        // Opened once the drop is over, so that no box shows while the program
        // the file came from still waits for the drop's end.
        QTimer::singleShot(0, this, [this, files] {
            Guarded([&] {
                if (files.size() != 1) {
                    throw Exception(
                        QString::fromLatin1(kOneFileAtATime).arg(files.size()).toStdString());
                }
                OpenLocalFile(files.front());
            });
        });
    }
    return true;
}

std::optional<std::string> AskFileToSave(QWidget& parent, const QString& title,
                                         const QString& filters, const QString& suffix,
                                         const QString& name, QString& folder) {
    NameOnlyIcons icons; // outlives the dialog
    QFileDialog dialog(&parent, title, folder.isEmpty() ? QDir::homePath() : folder, filters);
    dialog.setIconProvider(&icons);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(suffix);
    dialog.selectFile(name);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    std::string path = ChosenPath(dialog);
    folder = QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).absolutePath();
    return path;
}
