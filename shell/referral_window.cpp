// SPDX-License-Identifier: Apache-2.0
#include "shell/referral_window.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QStandardPaths>
#include <QTextDocument>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "display/message_file_name.h"
#include "link/exception.h"
#include "link/line_file.h"
#include "link/unique_fd.h"
#include "shell/guarded.h"
#include "shell/letter_pages.h"
#include "shell/message_boxes.h"
#include "shell/message_files.h"
#include "shell/window_gone_watch.h"

namespace {

// Shows the letters of the received referral as read-only text, and saves or prints them and opens
// or saves their attachments. The link creates the window on the first Open and feeds it: a loaded
// document or a change of the shown reading leads to Refresh, which builds the letters and hands
// them to ShowLetters. The window keeps them in letters_, and its commands work from that copy.
// The attachment box holds only labels, so its order has to stay that of the attachments in
// letters_.
const QString kTitle = QStringLiteral("Referral");

QString Q(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// "Referral letter (PDF document, 15 bytes)"; a broken one says so.
QString AttachmentLabel(const TLetterAttachment& a) {
    // A reference is named as such even when it is also broken, and neither shows a size. Without
    // a type only the size is left, as in "Scan (15 bytes)".
    QString about = Q(a.type);
    if (a.reference)
        about = QStringLiteral("reference");
    else if (a.broken)
        about = QStringLiteral("broken");
    else
        about = (about.isEmpty() ? QString() : about + QStringLiteral(", ")) +
                QStringLiteral("%1 bytes").arg(a.bytes);
    return Q(a.name) + QStringLiteral(" (") + about + u')';
}

// The attachment's file name: its name made safe, with the extension its bytes say.
std::string AttachmentFileName(const TLetterAttachment& a) {
    std::string name = FileNamePart(a.name);
    // An empty result still needs a usable name: with the extension "pdf" it becomes
    // "attachment.pdf".
    if (name.empty())
        name = "attachment";
    if (!a.extension.empty())
        name += "." + a.extension;
    return name;
}

} // namespace

TReferralWindow::TReferralWindow(QWidget* parent)
    : QWidget(parent, Qt::Window), text_(new QTextEdit(this)),
      empty_(new QLabel(QStringLiteral("No referral has been received yet."), this)),
      attachmentBar_(new QWidget(this)), attachments_(new QComboBox(attachmentBar_)),
      openAttachment_(new QPushButton(QStringLiteral("&Open"), attachmentBar_)),
      saveAttachment_(new QPushButton(QStringLiteral("Sa&ve..."), attachmentBar_)) {
    setObjectName(QStringLiteral("ReferralWindow"));
    setWindowTitle(kTitle);
    // Left open, this window does not keep the application running once the main window has
    // closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(720, 640);

    // In pixels, as the main window's text is: a high-dpi screen alone does
    // not enlarge it, QT_SCALE_FACTOR scales it with everything else.
    QFont letterFont = text_->font();
    letterFont.setPixelSize(13);
    text_->setFont(letterFont);
    text_->setObjectName(QStringLiteral("ReferralText"));
    text_->setAccessibleName(QStringLiteral("Referral letter"));
    text_->setReadOnly(true);
    // Read-only, yet the keyboard selects and copies as the mouse does.
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text_->setAcceptRichText(false);
    text_->setUndoRedoEnabled(false);
    text_->setVisible(false);

    empty_->setObjectName(QStringLiteral("ReferralPlaceholder"));
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setTextFormat(Qt::PlainText);
    // A label takes no focus by default. This one stands in for the text as the window's focus
    // proxy while no letter is shown.
    empty_->setFocusPolicy(Qt::StrongFocus);
    empty_->setAccessibleName(empty_->text());

    auto* attachmentLabel = new QLabel(QStringLiteral("&Attachment:"), attachmentBar_);
    attachmentLabel->setBuddy(attachments_);
    attachments_->setObjectName(QStringLiteral("ReferralAttachments"));
    attachments_->setAccessibleName(QStringLiteral("Attachment"));
    openAttachment_->setObjectName(QStringLiteral("ReferralOpenAttachment"));
    openAttachment_->setAccessibleName(QStringLiteral("Open the attachment"));
    saveAttachment_->setObjectName(QStringLiteral("ReferralSaveAttachment"));
    saveAttachment_->setAccessibleName(QStringLiteral("Save the attachment"));
    auto* bar = new QHBoxLayout(attachmentBar_);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->addWidget(attachmentLabel);
    bar->addWidget(attachments_, 1);
    bar->addWidget(openAttachment_);
    bar->addWidget(saveAttachment_);
    attachmentBar_->setVisible(false);
    connect(openAttachment_, &QPushButton::clicked, this,
            [this] { Guarded([this] { OpenAttachment(); }); });
    connect(saveAttachment_, &QPushButton::clicked, this,
            [this] { Guarded([this] { SaveAttachment(); }); });
    // Runs on every change of index, also when ShowLetters clears the box: the index is then -1,
    // ChosenAttachment gives null and both buttons go off. Broken attachments and references stay
    // listed, but cannot be opened or saved.
    connect(attachments_, &QComboBox::currentIndexChanged, this, [this] {
        const TLetterAttachment* a = ChosenAttachment();
        const bool usable = a && !a->broken && !a->reference;
        openAttachment_->setEnabled(usable);
        saveAttachment_->setEnabled(usable);
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(empty_, 1);
    layout->addWidget(text_, 1);
    layout->addWidget(attachmentBar_);
    setFocusProxy(empty_);

    AddWindowAction(*this, TCommand::SaveReferralPdf, [this] { SavePdf(); });
    AddWindowAction(*this, TCommand::PrintReferral, [this] { Print(); });
}

TReferralWindow::~TReferralWindow() = default;

void TReferralWindow::ShowLetters(std::vector<TReferralLetter> letters, const QString& source,
                                  bool loaded) {
    // Has to come before the box is refilled below, because the box's index handler looks its
    // choice up in letters_.
    letters_ = std::move(letters);
    loaded_ = loaded;
    setWindowTitle(source.isEmpty() ? kTitle : kTitle + QStringLiteral(" - ") + source);
    // Asked before the widgets are switched, as hiding a widget takes its focus away. The setFocus
    // at the end then goes through the new proxy to whichever of the two is visible.
    const bool hadFocus = text_->hasFocus() || empty_->hasFocus();
    if (loaded_) {
        FillLetterDocument(*text_->document(), letters_, text_->font());
        text_->moveCursor(QTextCursor::Start);
    } else {
        text_->clear();
    }
    text_->setVisible(loaded_);
    empty_->setVisible(!loaded_);
    setFocusProxy(loaded_ ? static_cast<QWidget*>(text_) : empty_);

    attachments_->clear();
    // Adds the attachments letter by letter in one flat list, the order ChosenAttachment counts
    // in.
    for (const TReferralLetter& letter : letters_) {
        for (const TLetterAttachment& a : letter.attachments)
            attachments_->addItem(AttachmentLabel(a));
    }
    attachmentBar_->setVisible(attachments_->count() > 0);
    if (hadFocus)
        setFocus(Qt::OtherFocusReason);
}

bool TReferralWindow::HasLetter() const {
    // Goes by whether a document is shown, not by the number of letters in it.
    if (loaded_)
        return true;
    ShowMessage("There is no received referral to save or print.");
    return false;
}

void TReferralWindow::SavePdf() {
    if (!HasLetter())
        return;
    const std::optional<std::string> path =
        AskFileToSave(*this, QStringLiteral("Save Referral as PDF"),
                      QStringLiteral("PDF files (*.pdf);;All files (*)"), QStringLiteral("pdf"),
                      LetterPdfFileName(letters_), folder_);
    // No path means nothing was chosen, so the letter is laid out only after this point.
    if (!path)
        return;
    const QByteArray pdf = LetterPdf(letters_);
    // Thrown before SaveLineFile is reached, so a failed layout never replaces an existing file
    // with an empty one.
    if (pdf.isEmpty())
        throw EFCreateError("Cannot save file " + *path + ": the letter could not be laid out");
    SaveLineFile(*path, std::string_view(pdf.constData(), std::size_t(pdf.size())));
}

void TReferralWindow::Print() {
    if (!HasLetter())
        return;
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(LetterTitle(letters_));
    printer.setCreator(QStringLiteral("HL7 Referral Client"));
    QPrintDialog dialog(&printer, this);
    dialog.setWindowTitle(QStringLiteral("Print Referral"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Zero from PaintLetterPages is taken as a printer that did not start.
    if (PaintLetterPages(printer, letters_) == 0)
        ShowMessage("The referral letter could not be printed: the printer did not start.");
}

// Turns the flat index of the box into a letter and a place in it. With letters of 2 and 3
// attachments, index 3 passes the first letter, becomes 3 - 2 = 1 and picks the second attachment
// of the second letter. The pointer leads into letters_, so it holds only until the next
// ShowLetters.
const TLetterAttachment* TReferralWindow::ChosenAttachment() const {
    int index = attachments_->currentIndex();
    if (index < 0)
        return nullptr;
    for (const TReferralLetter& letter : letters_) {
        if (index < int(letter.attachments.size()))
            return &letter.attachments[std::size_t(index)];
        index -= int(letter.attachments.size());
    }
    return nullptr;
}

void TReferralWindow::SaveAttachment() {
    const TLetterAttachment* a = ChosenAttachment();
    if (!a)
        return;
    // Decoded before the dialog opens. What is written afterwards is this copy, so it does not
    // matter if letters_ is replaced while the dialog is up.
    const std::optional<std::string> bytes = DecodeLetterAttachment(*a);
    if (!bytes) {
        ShowMessage("The attachment cannot be saved: " + a->problem + ".");
        return;
    }
    const std::optional<std::string> path =
        AskFileToSave(*this, QStringLiteral("Save Attachment"), QStringLiteral("All files (*)"),
                      Q(a->extension), Q(AttachmentFileName(*a)), folder_);
    if (path)
        SaveLineFile(*path, *bytes);
}

void TReferralWindow::OpenAttachment() {
    const TLetterAttachment* a = ChosenAttachment();
    if (!a)
        return;
    const std::optional<std::string> bytes = DecodeLetterAttachment(*a);
    if (!bytes) {
        ShowMessage("The attachment cannot be opened: " + a->problem + ".");
        return;
    }
    // A private file in the user's runtime folder, readable by the user alone,
    // never replacing anything: the viewer gets a copy, not the document.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty()) {
        ShowMessage("The attachment cannot be opened: there is no runtime folder "
                    "(XDG_RUNTIME_DIR) to put it in.");
        return;
    }
    const std::string folder = QFile::encodeName(runtime).toStdString() + "/referral-attachments";
    // EEXIST is no failure: the folder is not removed after use, so later openings find it there.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        ShowMessage("The attachment cannot be opened: cannot make " + folder + ": " +
                    std::strerror(errno));
        return;
    }
    std::string path;
    UniqueFd fd;
    // O_EXCL makes open fail with EEXIST when the name is taken, and the next number is tried; any
    // other error ends the loop at once. In process 4321, a second "letter.pdf" becomes
    // "4321-1-letter.pdf" while "4321-0-letter.pdf" exists.
    for (int n = 0; n < 1000 && !fd.valid(); ++n) {
        path = folder + "/" + std::to_string(::getpid()) + "-" + std::to_string(n) + "-" +
               AttachmentFileName(*a);
        fd = UniqueFd(
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid() && errno != EEXIST)
            break;
    }
    if (!fd.valid()) {
        ShowMessage("The attachment cannot be opened: cannot create " + path + ": " +
                    std::strerror(errno));
        return;
    }
    std::size_t written = 0;
    // One write may take fewer bytes than asked: of 5000 bytes it may take 4096, and the next
    // round asks for the remaining 904. A call interrupted by a signal is simply repeated.
    while (written < bytes->size()) {
        const ssize_t n = ::write(fd.get(), bytes->data() + written, bytes->size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Kept now, because unlink may change errno before the message is built.
            const int error = errno;
            ::unlink(path.c_str());
            ShowMessage("The attachment cannot be opened: cannot write " + path + ": " +
                        std::strerror(error));
            return;
        }
        written += std::size_t(n);
    }
    // Lets go of the descriptor before the viewer is asked to read the file.
    fd = UniqueFd();
    // The file stays in place whether or not a program takes it, which is why the message can name
    // its path.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(path.c_str()))))
        ShowMessage("No program on this desktop opens the attachment; it is in " + path + ".");
}

TReferralLink::TReferralLink(QWidget& form, const TReferralReading& reading)
    : QObject(&form), form_(form), reading_(reading) {
    form.installEventFilter(this);
    // The view used until SetShownReading replaces it: the whole reading, or null before a
    // document is loaded. It is evaluated at each Refresh, so it follows loaded_.
    shown_ = [this]() -> const TReferralReading* { return loaded_ ? &reading_ : nullptr; };
}

TReferralLink::~TReferralLink() {
    // The watch was made on the window and its callback uses window_, so it goes first. The window
    // has no parent to delete it, so the link does; deleting null does nothing.
    windowGone_.reset();
    delete window_.data();
}

void TReferralLink::SetShownReading(TShownReading shown) {
    shown_ = std::move(shown);
    Refresh();
}

void TReferralLink::Refresh() {
    // Without a window no letters are built; Open calls Refresh itself once it has made one.
    if (!window_)
        return;
    // Null means there is nothing to show: the letters stay empty and the window turns to its
    // placeholder.
    const TReferralReading* shown = shown_();
    std::vector<TReferralLetter> letters;
    if (shown) {
        letters = ReferralLetters(*shown);
        // Checked here, on what is shown, so a hidden view's letter quotes
        // nothing hidden.
        AddLetterProblems(letters, *shown, CheckReferral(*shown));
    }
    window_->ShowLetters(std::move(letters), source_, shown != nullptr);
}

void TReferralLink::Open() {
    if (!window_) {
        window_ = new TReferralWindow();
        windowGone_ = std::make_unique<TWindowGoneWatch>(*window_, [this] {
            // Deletion waits for the event loop, so the widget is not destroyed inside the watch's
            // callback. window_ then turns null by itself and the next Open makes a new window.
            if (window_)
                window_->deleteLater();
        });
        AddWindowActions(*window_, commands_);
        Refresh();
    }
    // Clears only the minimized bit, so a maximized window comes back maximized.
    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void TReferralLink::DocumentLoaded(const QString& source) {
    // A reading without a top node counts as no document, so the default view gives null for it.
    loaded_ = reading_.Top() != nullptr;
    source_ = source;
    Refresh();
}

bool TReferralLink::eventFilter(QObject* watched, QEvent* event) {
    // Closing only hides the window, as it is not set to delete itself; its letters stay until the
    // link goes. The event is passed on, so the main window still handles its own close.
    if (watched == &form_ && event->type() == QEvent::Close && window_)
        window_->close();
    return QObject::eventFilter(watched, event);
}

TReferralLink* InstallReferralWindow(QWidget& form, const TReferralReading& reading) {
    // The link's constructor makes the main window its QObject parent, which deletes it; callers
    // must not.
    return new TReferralLink(form, reading);
}
