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

#include "display/message_file_name.h"
#include "link/exception.h"
#include "link/line_file.h"
#include "link/xml_document.h"
#include "shell/guarded.h"
#include "shell/message_boxes.h"
#include "shell/window_actions.h"
#include "shell/window_errors.h"

namespace {

const char kFilters[] = "XML files (*.xml);;All files (*)";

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

TMessageFiles::TMessageFiles(QWidget& form, const TXMLDocument& document, TExchanging exchanging,
                             TShowLine showLine)
    : QObject(&form), form_(form), document_(document), exchanging_(std::move(exchanging)),
      showLine_(std::move(showLine)) {
    // A drop lands on whichever control is under the pointer, the address box
    // among them: the window's drops come here first, for every control.
    form.setAcceptDrops(true);
    TakeDropsOn(*this, form, [this](QDropEvent* drop) { return TakeDrop(drop); });
}

void TMessageFiles::Forget() noexcept {
    raw_.reset();
}

void TMessageFiles::Keep(std::string raw) {
    raw_ = std::move(raw);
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
    const QString name = QString::fromStdString(SuggestedMessageFileName(document_));
    NameOnlyIcons icons; // outlives the dialog
    QFileDialog dialog(&form_, QStringLiteral("Save Message"), StartFolder(),
                       QString::fromLatin1(kFilters));
    dialog.setIconProvider(&icons);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("xml"));
    dialog.selectFile(name);
    // The dialog itself asks before it replaces a file.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return;
    }
    const std::string path = ChosenPath(dialog);
    folder_ = QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).absolutePath();
    if (raw_) {
        SaveLineFile(path, *raw_);
    }
}

void TMessageFiles::Open() {
    if (exchanging_()) {
        return;
    }
    NameOnlyIcons icons; // outlives the dialog
    QFileDialog dialog(&form_, QStringLiteral("Open Message"), StartFolder(),
                       QString::fromLatin1(kFilters));
    dialog.setIconProvider(&icons);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return;
    }
    OpenLocalFile(ChosenPath(dialog));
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
    std::string raw = ReadLineFile(path);
    std::string line(WithoutFinalCr(raw));
    std::optional<std::string> kept = std::exchange(raw_, std::move(raw));
    try {
        showLine_(std::move(line), shown.fileName());
    } catch (const EAbort&) {
        // The load was ended (Escape): Ctrl+S saves what the grid still shows.
        raw_ = std::move(kept);
        throw;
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
