// SPDX-License-Identifier: Apache-2.0
#include "shell/message_files.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <vector>

#include "display/message_file_name.h"
#include "link/exception.h"
#include "link/line_file.h"
#include "link/xml_document.h"
#include "shell/guarded.h"
#include "shell/message_boxes.h"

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

} // namespace

TMessageFiles::TMessageFiles(QWidget& form, const TXMLDocument& document, TExchanging exchanging,
                             TShowLine showLine)
    : QObject(&form), form_(form), document_(document), exchanging_(std::move(exchanging)),
      showLine_(std::move(showLine)) {
    auto* save = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), &form);
    save->setContext(Qt::WindowShortcut);
    connect(save, &QShortcut::activated, this, [this] { Guarded([this] { Save(); }); });
    auto* open = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_O), &form);
    open->setContext(Qt::WindowShortcut);
    connect(open, &QShortcut::activated, this, [this] { Guarded([this] { Open(); }); });

    // A drop lands on whichever control is under the pointer, the address box
    // among them: the application's filter sees it first, for every control.
    form.setAcceptDrops(true);
    qApp->installEventFilter(this);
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
    QFileDialog dialog(&form_, QStringLiteral("Save Message"), StartFolder(),
                       QString::fromLatin1(kFilters));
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
    QFileDialog dialog(&form_, QStringLiteral("Open Message"), StartFolder(),
                       QString::fromLatin1(kFilters));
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
    Keep(std::move(raw));
    showLine_(std::move(line), shown.fileName());
}

bool TMessageFiles::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) {
        return false;
    }
    if (!watched->isWidgetType() || static_cast<QWidget*>(watched)->window() != &form_) {
        return false;
    }
    auto* drop = static_cast<QDropEvent*>(event);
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
                    throw Exception(QString::fromLatin1(kOneFileAtATime)
                                        .arg(files.size())
                                        .toStdString());
                }
                OpenLocalFile(files.front());
            });
        });
    }
    return true;
}
