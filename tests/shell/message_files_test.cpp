// SPDX-License-Identifier: Apache-2.0
// Saving the received line and opening a saved one, driven as a user drives
// them: Ctrl+S and Ctrl+O through the file dialog, files dropped onto the
// window, and every refusal with nothing changed.
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sched.h>
#include <string>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "link/received_line.h"
#include "shell/Client_unit.h"
#include "shell/guarded.h"
#include "shell/message_chooser.h"
#include "shell/message_files.h"
#include "shell/message_window.h"
#include "tests/shell/form_test_support.h"
#include "tests/shell/shell_test_support.h"
#include "tests/support/line_server.h"
#include "tests/support/port21.h"
#include "tests/support/sample.h"

namespace {

std::string g_noMountNamespace; // why the full-disk case cannot run, if it cannot

// One modal widget as the user met it.
struct Met {
    bool fileDialog = false;
    QString title;
    QString text;        // a box's text; a file dialog's suggested file name
    QStringList filters; // a file dialog's
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    std::vector<QStringList> rows; // a chooser's rows, cell by cell
    int selected = -1;             // a chooser's row selected when it opened
};

// Answers the modal widgets the code under test opens, in order. A file dialog
// takes the next path of `files` (none left, or empty: cancelled); a question
// with Yes and No takes the next of `replies`; the message chooser takes the
// next row of `choices` and Enter (-1 or none left: Escape); any other box is
// closed with its only button. Everything met is recorded.
class Dialogs : public QObject {
public:
    Dialogs() {
        connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
        timer_.start(10);
    }
    std::deque<QString> files;
    std::deque<bool> replies;
    std::deque<int> choices;
    std::vector<Met> met;

    std::vector<Met> Take() { return std::exchange(met, {}); }

private:
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible() || modal == last_ || modal == answering_) {
            return;
        }
        last_ = modal;
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            Met m;
            m.fileDialog = true;
            m.title = dialog->windowTitle();
            m.filters = dialog->nameFilters();
            const QStringList selected = dialog->selectedFiles();
            m.text = selected.isEmpty() ? QString() : QFileInfo(selected.first()).fileName();
            met.push_back(m);
            const QString answer = files.empty() ? QString() : files.front();
            if (!files.empty()) {
                files.pop_front();
            }
            // Queued: accepting may open the dialog's own question, a modal loop
            // of its own that must not run inside this timer.
            QTimer::singleShot(0, dialog, [this, dialog, answer] {
                if (answer.isEmpty()) {
                    dialog->reject();
                } else {
                    // As a user types a whole path into the name field.
                    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                    if (name == nullptr) {
                        Met missing;
                        missing.fileDialog = true;
                        missing.title = dialog->windowTitle();
                        missing.text = QStringLiteral("no file name field");
                        met.push_back(missing);
                        dialog->reject();
                        return;
                    }
                    name->setText(answer);
                    // While accept() runs, its question's loop ends with the
                    // dialog still shown: not a dialog met again, the same one.
                    answering_ = dialog;
                    static_cast<QDialog*>(dialog)->accept();
                    answering_ = nullptr;
                    last_ = nullptr; // still shown after a "No": met again
                }
            });
            return;
        }
        if (auto* chooser = qobject_cast<TMessageChooser*>(modal)) {
            Met m;
            m.title = chooser->windowTitle();
            QTableWidget* table = chooser->Table();
            m.selected = table->currentRow();
            for (int r = 0; r < table->rowCount(); ++r) {
                QStringList cells;
                for (int c = 0; c < table->columnCount(); ++c)
                    cells << table->item(r, c)->text();
                m.rows.push_back(cells);
            }
            met.push_back(m);
            const int choice = choices.empty() ? -1 : choices.front();
            if (!choices.empty())
                choices.pop_front();
            QTimer::singleShot(0, chooser, [table, choice] {
                if (choice < 0) {
                    QTest::keyClick(table, Qt::Key_Escape);
                    return;
                }
                // As a user moves down the list and presses Enter.
                for (int r = table->currentRow(); r < choice; ++r)
                    QTest::keyClick(table, Qt::Key_Down);
                QTest::keyClick(table, Qt::Key_Return);
            });
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            Met m;
            m.title = box->windowTitle();
            m.text = box->text();
            m.icon = box->icon();
            met.push_back(m);
            QAbstractButton* press = nullptr;
            if (QAbstractButton* yes = box->button(QMessageBox::Yes)) {
                const bool reply = replies.empty() ? false : replies.front();
                if (!replies.empty()) {
                    replies.pop_front();
                }
                press = reply ? yes : box->button(QMessageBox::No);
            } else if (!box->buttons().isEmpty()) {
                press = box->buttons().first();
            }
            QTimer::singleShot(0, box, [press, box] {
                if (press != nullptr) {
                    press->click();
                } else {
                    box->reject();
                }
            });
            return;
        }
        Met unexpected;
        unexpected.title = modal->windowTitle();
        unexpected.text = QStringLiteral("unexpected modal");
        met.push_back(unexpected);
        modal->close();
    }

    QTimer timer_;
    QPointer<QWidget> last_;
    QPointer<QWidget> answering_; // the file dialog whose accept() runs
};

TMessageFiles& FilesOf(TForm1& form) {
    return *form.findChild<TMessageFiles*>();
}

// The window manager gives the focus back to the window once a box or dialog
// has closed; the offscreen platform does not.
void Press(TForm1& form, Qt::Key key) {
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(&form, key, Qt::ControlModifier);
}

void PressSave(TForm1& form) {
    Press(form, Qt::Key_S);
}

void PressOpen(TForm1& form) {
    Press(form, Qt::Key_O);
}

void PressSaveEr7(TForm1& form) {
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(&form, Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
}

// The Message window, opened with Ctrl+U.
TMessageWindow* OpenMessageWindow(TForm1& form) {
    form.activateWindow();
    if (!QTest::qWaitForWindowActive(&form))
        return nullptr;
    QTest::keyClick(&form, Qt::Key_U, Qt::ControlModifier);
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* message = qobject_cast<TMessageWindow*>(w))
            return message;
    }
    return nullptr;
}

// Drags the files over `target` and drops them, as a file manager does; returns
// whether the drop was taken. The open itself follows once the event loop runs.
bool DropUrls(QWidget* target, const QList<QUrl>& urls) {
    QMimeData mime;
    mime.setUrls(urls);
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) {
        return false;
    }
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

bool Drop(QWidget* target, const QStringList& files) {
    QList<QUrl> urls;
    for (const QString& file : files) {
        urls.append(QUrl::fromLocalFile(file));
    }
    return DropUrls(target, urls);
}

// Everything a refused open must leave as it was.
struct Shown {
    GridRows grid;
    std::string memo;
    std::optional<std::string> kept;
    std::optional<std::string> history;
    QString caption;

    static Shown Of(TForm1& form) {
        return {ReadGrid(*form.StringGrid1), form.Memo1->Text(), FilesOf(form).Kept(),
                HistoryBytes(), form.windowTitle()};
    }
    bool operator==(const Shown&) const = default;
};

} // namespace

class MessageFilesTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir_;

    QString At(const QString& name) const { return dir_.filePath(name); }
    std::string AtBytes(const QString& name) const { return At(name).toStdString(); }

private slots:
    void init() {
        ResetHistory("127.0.0.1\r\n");
        QVERIFY(dir_.isValid());
    }

    void cleanup() {
        // Each test's files go with it; the folder stays for the next.
        QDir(dir_.path()).removeRecursively();
        QDir().mkpath(dir_.path());
    }

    // The line of a Connect saved as the server sent it (its CR too), opened in
    // a second window: the same grid and memo, and saved from there, the same bytes.
    void saveThenOpenGivesTheSameGridAndBytes() {
        SKIP_WITHOUT_PORT_21();
        const std::string line = SampleLine();
        LineServer server(21, LineServer::Reply(line + "\r\n"));
        QVERIFY2(server.ok(), server.error().c_str());
        Dialogs dialogs;
        auto first = NewForm();
        QVERIFY(ShowActive(first.get()));
        QTest::mouseClick(first->Button1, Qt::LeftButton);
        QCOMPARE(dialogs.Take().size(), 0u);
        const GridRows received = ReadGrid(*first->StringGrid1);
        QCOMPARE(received.at(2).at(1), std::string("Quellmann^Ilse^Marta"));
        const std::optional<std::string> history = HistoryBytes();

        dialogs.files = {At("kept.xml")};
        PressSave(*first);
        std::vector<Met> met = dialogs.Take();
        QCOMPARE(met.size(), 1u);
        QVERIFY(met[0].fileDialog);
        QCOMPARE(met[0].text, QStringLiteral("RFC20261221-0042_20261221093015.xml"));
        QCOMPARE(met[0].filters.value(0), QStringLiteral("XML files (*.xml)"));
        QCOMPARE(met[0].filters.value(1), QStringLiteral("All files (*)"));
        QCOMPARE(ReadBytes(AtBytes("kept.xml")), std::optional<std::string>(line + "\r"));

        auto second = NewForm();
        QVERIFY(ShowActive(second.get()));
        QSignalSpy loaded(second.get(), &TForm1::DocumentLoaded);
        dialogs.files = {At("kept.xml")};
        PressOpen(*second);
        met = dialogs.Take();
        QCOMPARE(met.size(), 1u);
        QVERIFY(met[0].fileDialog);
        QCOMPARE(met[0].filters.value(0), QStringLiteral("HL7 messages (*.xml *.hl7)"));
        QCOMPARE(ReadGrid(*second->StringGrid1), received);
        QCOMPARE(second->Memo1->Text(), first->Memo1->Text());
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded.at(0).at(0).toString(), QStringLiteral("kept.xml"));
        QCOMPARE(second->windowTitle(), QStringLiteral("Client"));
        QCOMPARE(HistoryBytes(), history);
        QCOMPARE(server.connections(), 1);

        dialogs.files = {At("again.xml")};
        PressSave(*second);
        QCOMPARE(dialogs.Take().size(), 1u);
        QCOMPARE(ReadBytes(AtBytes("again.xml")), ReadBytes(AtBytes("kept.xml")));
    }

    // A line that does not parse is no document the windows show: Ctrl+S has
    // nothing to save. The same bytes in a file fail as the receipt did.
    void aFaultyLineIsNotSavedAndFailsFromAFileAsReceived() {
        SKIP_WITHOUT_PORT_21();
        const std::string line = std::string("<HL7XML><REF_I12>\0tail", 22);
        LineServer server(21, LineServer::Reply(line + "\n"));
        QVERIFY2(server.ok(), server.error().c_str());
        Dialogs dialogs;
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        std::vector<Met> received = dialogs.Take();
        QCOMPARE(received.size(), 1u);
        QCOMPARE(received[0].icon, QMessageBox::Critical);

        PressSave(*form);
        std::vector<Met> met = dialogs.Take();
        QCOMPARE(met.size(), 1u);
        QVERIFY(!met[0].fileDialog);
        QCOMPARE(met[0].text, QString::fromLatin1(kNothingToSave));

        WriteBytes(AtBytes("fault.xml"), line);
        auto other = NewForm();
        QVERIFY(ShowActive(other.get()));
        QVERIFY(Drop(other.get(), {At("fault.xml")}));
        QTRY_VERIFY(!dialogs.met.empty());
        met = dialogs.Take();
        QCOMPARE(met.size(), 1u);
        QCOMPARE(met[0].text, received[0].text);
        QCOMPARE(other->Memo1->Text(), form->Memo1->Text());
        QCOMPARE(FilesOf(*other).Kept(), std::optional<std::string>());
    }

    void replacingAFileAsksFirst() {
        SKIP_WITHOUT_PORT_21();
        LineServer server(21, LineServer::Reply(SampleLine() + "\n"));
        QVERIFY2(server.ok(), server.error().c_str());
        WriteBytes(AtBytes("old.xml"), "<old/>");
        Dialogs dialogs;
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        QCOMPARE(dialogs.Take().size(), 0u);

        // "No" goes back to the dialog, which is then cancelled: nothing written.
        dialogs.files = {At("old.xml"), QString()};
        dialogs.replies = {false};
        PressSave(*form);
        std::vector<Met> met = dialogs.Take();
        QCOMPARE(met.size(), 3u);
        QVERIFY(met[0].fileDialog);
        QVERIFY(!met[1].fileDialog);
        QVERIFY(met[1].text.contains(QStringLiteral("old.xml")));
        QVERIFY(met[2].fileDialog);
        QCOMPARE(ReadBytes(AtBytes("old.xml")), std::optional<std::string>("<old/>"));

        dialogs.files = {At("old.xml")};
        dialogs.replies = {true};
        PressSave(*form);
        QCOMPARE(dialogs.Take().size(), 2u);
        QCOMPARE(ReadBytes(AtBytes("old.xml")), std::optional<std::string>(SampleLine()));
        QCOMPARE(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("old.xml")});
    }

    // Nothing shown yet: a plain message, no dialog, nothing written. Each
    // failing exchange follows one that received a line, which stays what
    // Ctrl+S saves, as the grid still shows it. A server that closes inside
    // its line sent no line either: the empty line the client reads then is
    // not what the server sent.
    void aFailedExchangeLeavesTheShownLineToSave() {
        SKIP_WITHOUT_PORT_21();
        const std::string line = SampleLine();
        struct Row {
            const char* name;
            LineServer::Script script;
        };
        const Row rows[] = {
            {"closed without a byte", {LineServer::Close()}},
            {"closed inside the line",
             {LineServer::Send(line.substr(0, line.size() / 2)), LineServer::Close()}},
            {"a line that does not parse", LineServer::Reply("<HL7XML><REF_I12>\n")},
            {"an empty document", LineServer::Reply("<?xml version=\"1.0\"?><!-- -->\n")},
        };
        std::vector<LineServer::Script> scripts;
        for (const Row& row : rows) {
            scripts.push_back(LineServer::Reply(line + "\n"));
            scripts.push_back(row.script);
        }
        LineServer server(21, scripts);
        QVERIFY2(server.ok(), server.error().c_str());
        Dialogs dialogs;
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        PressSave(*form);
        std::vector<Met> met = dialogs.Take();
        QCOMPARE(met.size(), 1u);
        QVERIFY(!met[0].fileDialog);
        QCOMPARE(met[0].text, QString::fromLatin1(kNothingToSave));
        QCOMPARE(met[0].icon, QMessageBox::NoIcon);

        int saved = 0;
        for (const Row& row : rows) {
            QTest::mouseClick(form->Button1, Qt::LeftButton);
            QCOMPARE(dialogs.Take().size(), 0u);
            const GridRows grid = ReadGrid(*form->StringGrid1);
            QTest::mouseClick(form->Button1, Qt::LeftButton);
            QVERIFY2(dialogs.Take().size() == 1u, row.name); // the exchange's own error
            QVERIFY2(ReadGrid(*form->StringGrid1) == grid, row.name);
            QVERIFY2(FilesOf(*form).Kept() == std::optional<std::string>(line), row.name);
            const QString name = QStringLiteral("saved%1.xml").arg(++saved);
            dialogs.files = {At(name)};
            PressSave(*form);
            met = dialogs.Take();
            QVERIFY2(met.size() == 1u && met[0].fileDialog, row.name);
            QCOMPARE(met[0].text, QStringLiteral("RFC20261221-0042_20261221093015.xml"));
            QCOMPARE(ReadBytes(At(name).toStdString()), std::optional<std::string>(line));
        }
        QCOMPARE(server.connections(), 2 * int(std::size(rows)));
    }

    // A save that fails says which file and why in the default error display,
    // and the file there before stays whole.
    void aFailedSaveNamesTheFileAndTheReason() {
        SKIP_WITHOUT_PORT_21();
        LineServer server(21, LineServer::Reply(SampleLine() + "\n"));
        QVERIFY2(server.ok(), server.error().c_str());
        Dialogs dialogs;
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        QCOMPARE(dialogs.Take().size(), 0u);

        // Read-only for everyone: refused also for root.
        WriteBytes(AtBytes("locked.xml"), "<old/>");
        QVERIFY(::chmod(AtBytes("locked.xml").c_str(), 0444) == 0);
        dialogs.files = {At("locked.xml")};
        dialogs.replies = {true};
        PressSave(*form);
        std::vector<Met> met = dialogs.Take();
        QCOMPARE(met.size(), 3u);
        QCOMPARE(met[2].icon, QMessageBox::Critical);
        QCOMPARE(met[2].text, QStringLiteral("Cannot save file ") + At("locked.xml") +
                                  QStringLiteral(": the file is read-only."));
        QCOMPARE(ReadBytes(AtBytes("locked.xml")), std::optional<std::string>("<old/>"));

        if (!g_noMountNamespace.empty()) {
            QSKIP(qPrintable(QString::fromStdString(g_noMountNamespace)));
        }
        const QString disk = At("disk");
        QVERIFY(QDir().mkpath(disk));
        QVERIFY2(
            ::mount("tmpfs", disk.toLocal8Bit().constData(), "tmpfs", 0, "size=64k,mode=0700") == 0,
            std::strerror(errno));
        struct Unmount {
            std::string at;
            ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
        } unmount{disk.toStdString()};
        const std::string saved = disk.toStdString() + "/kept.xml";
        WriteBytes(saved, "<old/>");
        {
            const int fd =
                ::open((disk.toStdString() + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
            QVERIFY(fd >= 0);
            const std::string block(4096, 'f');
            while (::write(fd, block.data(), block.size()) > 0) {
            }
            ::close(fd);
        }
        dialogs.files = {QString::fromStdString(saved)};
        dialogs.replies = {true};
        PressSave(*form);
        met = dialogs.Take();
        QCOMPARE(met.size(), 3u);
        QCOMPARE(met[2].icon, QMessageBox::Critical);
        QCOMPARE(met[2].text, QStringLiteral("Cannot save file ") + QString::fromStdString(saved) +
                                  QStringLiteral(": No space left on device."));
        QCOMPARE(ReadBytes(saved), std::optional<std::string>("<old/>"));
        QCOMPARE(QDir(disk).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{QStringLiteral("filler"), QStringLiteral("kept.xml")}));
    }

    // What cannot be shown is refused with its reason, and nothing changes: not
    // the grid, the memo, the line Ctrl+S would save, the history, the caption.
    void refusalsChangeNothing() {
        SKIP_WITHOUT_PORT_21();
        LineServer server(21, LineServer::Reply(SampleLine() + "\n"));
        QVERIFY2(server.ok(), server.error().c_str());
        Dialogs dialogs;
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        QCOMPARE(dialogs.Take().size(), 0u);
        const Shown before = Shown::Of(*form);
        QSignalSpy loaded(form.get(), &TForm1::DocumentLoaded);

        QVERIFY(QDir().mkpath(At("folder.xml")));
        QVERIFY(::mkfifo(AtBytes("fifo.xml").c_str(), 0600) == 0);
        {
            const int fd = ::open(AtBytes("huge.xml").c_str(), O_WRONLY | O_CREAT, 0600);
            QVERIFY(fd >= 0);
            QVERIFY(::ftruncate(fd, static_cast<off_t>(kMaxLineBytes + 1)) == 0);
            ::close(fd);
        }
        WriteBytes(AtBytes("secret.xml"), SampleLine());
        QVERIFY(::chmod(AtBytes("secret.xml").c_str(), 0) == 0);
        WriteBytes(AtBytes("one.xml"), SampleLine());
        WriteBytes(AtBytes("two.xml"), SampleLine());
        WriteBytes(AtBytes("notes.txt"), "Referral notes\n");
        WriteBytes(AtBytes("garbage.hl7"), "MSH|^~\\&|||||||REF^I12|1|P|2.5\rPID|1\rhello\r");
        WriteBytes(AtBytes("empty.xml"), "");

        struct Row {
            const char* name;
            std::function<void()> act; // opens as a user would
            QString message;           // the stop box's text
        };
        const auto cannotOpen = [this](const char* name, const char* reason) {
            return QStringLiteral("Cannot open file ") + At(QString::fromLatin1(name)) +
                   QStringLiteral(": ") + QString::fromLatin1(reason) + QLatin1Char('.');
        };
        TForm1& f = *form;
        std::vector<Row> rows = {
            {"a folder, dropped", [&] { QVERIFY(Drop(f.StringGrid1, {At("folder.xml")})); },
             cannotOpen("folder.xml", "it is a folder")},
            {"a FIFO, dropped", [&] { QVERIFY(Drop(&f, {At("fifo.xml")})); },
             cannotOpen("fifo.xml", "it is not a regular file")},
            {"a FIFO, from the dialog",
             [&] {
                 dialogs.files = {At("fifo.xml")};
                 PressOpen(f);
             },
             cannotOpen("fifo.xml", "it is not a regular file")},
            {"a device, dropped", [&] { QVERIFY(Drop(f.Edit1, {QStringLiteral("/dev/zero")})); },
             QStringLiteral("Cannot open file /dev/zero: it is not a regular file.")},
            {"a file past 64 MiB, dropped", [&] { QVERIFY(Drop(&f, {At("huge.xml")})); },
             cannotOpen("huge.xml", "it is larger than 64 MiB")},
            {"plain text, dropped", [&] { QVERIFY(Drop(&f, {At("notes.txt")})); },
             cannotOpen("notes.txt",
                        "it is neither an HL7 XML document nor a pipe-delimited HL7 message")},
            {"an ER7 file with garbage after its message, dropped",
             [&] { QVERIFY(Drop(&f, {At("garbage.hl7")})); },
             // The box ends a text with a full stop only where it has none of its own.
             QStringLiteral("Cannot open file ") + At(QStringLiteral("garbage.hl7")) +
                 QStringLiteral(": line 3: segment name expected (three capital letters or "
                                "digits), found \"hello\"")},
            {"an empty file, dropped", [&] { QVERIFY(Drop(&f, {At("empty.xml")})); },
             cannotOpen("empty.xml", "it is empty")},
            {"a missing file, dropped", [&] { QVERIFY(Drop(&f, {At("gone.xml")})); },
             cannotOpen("gone.xml", "No such file or directory")},
            {"two files, dropped onto the address box",
             [&] {
                 QVERIFY(Drop(f.ComboBox1->lineEdit(), {At("one.xml"), At("two.xml")}));
             },
             QString::fromLatin1(kOneFileAtATime).arg(2)},
        };
        if (::geteuid() != 0) {
            rows.push_back({"an unreadable file, dropped",
                            [&] { QVERIFY(Drop(&f, {At("secret.xml")})); },
                            cannotOpen("secret.xml", "Permission denied")});
        }
        for (const Row& row : rows) {
            row.act();
            QTRY_VERIFY2(!dialogs.met.empty() && !dialogs.met.back().fileDialog, row.name);
            std::vector<Met> met = dialogs.Take();
            QVERIFY2(!met.empty(), row.name);
            const Met& box = met.back();
            QVERIFY2(box.icon == QMessageBox::Critical, row.name);
            QCOMPARE(box.text, row.message);
            QVERIFY2(Shown::Of(f) == before, row.name);
            QCOMPARE(loaded.size(), 0);
        }
        QCOMPARE(server.connections(), 1);
    }

    // One file dropped opens like Ctrl+O; the history stays as it was.
    // The Open dialog lists a folder without opening any file in it: a file
    // Qt cannot type by its name (Qt's own listing reads it to guess), a FIFO
    // and the message files keep their contents unread, as /proc/kmsg must
    // (reading it blocks for good). Seen from inotify, which reports every open.
    void theDialogListsWithoutReadingAFile() {
        const QString folder = At(QStringLiteral("listed"));
        QVERIFY(QDir().mkpath(folder));
        WriteBytes((folder + "/plain").toStdString(), "no extension tells what this is\n");
        WriteBytes((folder + "/message.xml").toStdString(), SampleLine());
        WriteBytes((folder + "/notes.txt").toStdString(), "notes\n");
        QCOMPARE(::mkfifo((folder + "/pipe").toLocal8Bit().constData(), 0600), 0);
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        struct Close {
            int fd;
            ~Close() { ::close(fd); }
        } closeWatch{watch};
        QVERIFY(::inotify_add_watch(watch, folder.toLocal8Bit().constData(), IN_OPEN | IN_ACCESS) >=
                0);

        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        bool listed = false;
        QTimer poll;
        QElapsedTimer since;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr)
                return;
            auto* model = dialog->findChild<QFileSystemModel*>();
            if (model == nullptr) {
                dialog->reject();
                return;
            }
            if (dialog->directory().absolutePath() != folder) {
                dialog->selectNameFilter(QStringLiteral("All files (*)"));
                dialog->setDirectory(folder);
                since.start();
                return;
            }
            // Every file listed with its type (its icon comes with it), then a
            // little longer. The FIFO is not listed (nor are devices), but it is
            // looked at to leave it out.
            bool all = true;
            for (const char* name : {"plain", "message.xml", "notes.txt"}) {
                const QModelIndex at = model->index(folder + "/" + name);
                all = all && at.isValid() && !model->type(at).isEmpty();
            }
            if (all && !listed) {
                listed = true;
                since.start();
            }
            if ((listed && since.elapsed() > 300) || since.elapsed() > 10000)
                dialog->reject();
        });
        poll.start(20);
        QTest::keyClick(form.get(), Qt::Key_O, Qt::ControlModifier);
        poll.stop();
        QVERIFY2(listed, "the dialog never listed the folder");

        QStringList opened;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len > 0 && !(event->mask & IN_ISDIR))
                    opened << QString::fromLocal8Bit(event->name);
                at += sizeof(inotify_event) + event->len;
            }
        }
        QCOMPARE(opened, QStringList());
    }

    // Escape while a long file loads ends the load: the grid and Ctrl+S keep
    // the file opened before, and no box shows.
    void escapeDuringAFilesLoadKeepsTheFileBefore() {
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        WriteBytes(AtBytes("first.xml"), SampleLine() + "\n");
        std::string big = "<HL7XML>";
        while (big.size() < 60'000'000)
            big += "<a/>";
        WriteBytes(AtBytes("big.xml"), big + "</HL7XML>\n");
        big = std::string();
        FilesOf(*form).OpenFile(At("first.xml"));
        const GridRows grid = ReadGrid(*form->StringGrid1);
        QCOMPARE(grid.at(2).at(1), std::string("Quellmann^Ilse^Marta"));
        BoxWatcher watcher;
        bool loading = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, form.get(), [&] {
            if (!loading && form->Exchanging()) {
                loading = true;
                QTest::keyClick(form->Button1, Qt::Key_Escape);
            }
        });
        poll.start(5);
        Guarded([&] { FilesOf(*form).OpenFile(At("big.xml")); });
        poll.stop();
        QVERIFY2(loading, "the load did not wait on its own worker");
        QVERIFY(watcher.seen().empty());
        QCOMPARE(ReadGrid(*form->StringGrid1), grid);
        QCOMPARE(FilesOf(*form).Kept(), std::optional<std::string>(SampleLine()));
    }

    void aDroppedFileOpens() {
        Dialogs dialogs;
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        QSignalSpy loaded(form.get(), &TForm1::DocumentLoaded);
        WriteBytes(AtBytes("dropped.xml"), SampleLine() + "\r\n");
        const std::optional<std::string> history = HistoryBytes();
        QVERIFY(Drop(form->StringGrid1, {At("dropped.xml")}));
        QTRY_COMPARE(loaded.size(), 1);
        QCOMPARE(loaded.at(0).at(0).toString(), QStringLiteral("dropped.xml"));
        QCOMPARE(ReadGrid(*form->StringGrid1).at(2).at(1), std::string("Quellmann^Ilse^Marta"));
        QCOMPARE(form->Memo1->Text(), SampleLine());
        QCOMPARE(FilesOf(*form).Kept(), std::optional<std::string>(SampleLine() + "\r"));
        QCOMPARE(HistoryBytes(), history);
        QCOMPARE(dialogs.Take().size(), 0u);
        QCOMPARE(form->ComboBox1->Text(), std::string("127.0.0.1"));
        // The Message window names the file the document came from.
        Press(*form, Qt::Key_U);
        TMessageWindow* message = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            message = message ? message : qobject_cast<TMessageWindow*>(w);
        }
        QVERIFY(message);
        QCOMPARE(message->windowTitle(), QStringLiteral("Message - dropped.xml"));
        QCOMPARE(form->windowTitle(), QStringLiteral("Client"));

        // Text dragged from elsewhere is not a file: the address box takes it as before.
        QMimeData text;
        text.setText(QStringLiteral("example.org"));
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form->ComboBox1->lineEdit(), &enter);
        QVERIFY(enter.isAccepted());
        QCOMPARE(loaded.size(), 1);
    }

    // The bug this rule came from: after a failed Ctrl+O (a pipe file the
    // client could not read) the grid showed the earlier patient while Ctrl+S
    // saved the failed file's bytes. Every failing open leaves what the
    // windows show and what Ctrl+S saves as they were.
    // Ctrl+O's dialog lists at first what Ctrl+S and Ctrl+Shift+E write, the
    // .hl7 files too; Ctrl+D's is the same dialog.
    void theOpenDialogListsXmlAndHl7Files() {
        Dialogs dialogs;
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        PressOpen(*form);
        std::vector<Met> met = dialogs.Take();
        QCOMPARE(met.size(), 1u);
        QVERIFY(met[0].fileDialog);
        QCOMPARE(met[0].filters.value(0), QStringLiteral("HL7 messages (*.xml *.hl7)"));
        QCOMPARE(met[0].filters.value(met[0].filters.size() - 1), QStringLiteral("All files (*)"));
    }

    void aFailedOpenChangesNothingCtrlSSaves() {
        Dialogs dialogs;
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        WriteBytes(AtBytes("first.xml"), SampleLine() + "\n");
        WriteBytes(AtBytes("bad.xml"), "<HL7XML><REF_I12><PID><PID.5>Other^Patient</PID.5>\n");
        WriteBytes(AtBytes("bad.hl7"), "MSH|^~\\&|||||||REF^I12|1|P|2.5\rPID|1\r\x01oops\r");
        WriteBytes(AtBytes("text.hl7"), "Other Patient, born 1970\n");
        FilesOf(*form).OpenFile(At("first.xml"));
        TMessageWindow* message = OpenMessageWindow(*form);
        QVERIFY(message);
        const GridRows grid = ReadGrid(*form->StringGrid1);
        const QString title = message->windowTitle();
        QCOMPARE(title, QStringLiteral("Message - first.xml"));
        int saves = 0;
        for (const char* name : {"bad.xml", "bad.hl7", "text.hl7"}) {
            dialogs.files = {At(QString::fromLatin1(name))};
            PressOpen(*form);
            std::vector<Met> met = dialogs.Take();
            QVERIFY2(met.size() == 2u && !met[1].fileDialog, name); // the dialog, then why
            QVERIFY2(ReadGrid(*form->StringGrid1) == grid, name);
            QCOMPARE(message->windowTitle(), title);
            QVERIFY2(FilesOf(*form).Kept() == std::optional<std::string>(SampleLine()), name);
            const QString saved = At(QStringLiteral("saved-%1").arg(++saves));
            dialogs.files = {saved};
            PressSave(*form);
            met = dialogs.Take();
            QVERIFY2(met.size() == 1u && met[0].fileDialog, name);
            QCOMPARE(met[0].text, QStringLiteral("RFC20261221-0042_20261221093015.xml"));
            QCOMPARE(ReadBytes((saved + ".xml").toStdString()),
                     std::optional<std::string>(SampleLine()));
        }
    }

    // A pipe-delimited file from another system: shown as a received line,
    // the memo holding its XML form, titled with the file's name; Ctrl+S
    // saves that XML form, which reopens the same; Ctrl+Shift+E writes the
    // message back as it came but for its line ends and trailing empty fields.
    void anEr7FileOpensAndSavesInBothForms() {
        Dialogs dialogs;
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        QSignalSpy loaded(form.get(), &TForm1::DocumentLoaded);
        const std::string er7 =
            "MSH|^~\\&|NORTHVALE|GP|CARDIO|HOSP|20261221093015||REF^I12|RFC-77|P|2.5\r\n"
            "PID|1||NV-1^^^NV^MR||Roe^Jane^Q||19700101|F|||1 Elm \\T\\ Co||||||\r\n"
            "OBX|1|TX|||Chest pain < 3 weeks & \\F\\ ECG normal\r\n";
        WriteBytes(AtBytes("referral.hl7"), er7);
        QVERIFY(Drop(form->StringGrid1, {At("referral.hl7")}));
        QTRY_COMPARE(loaded.size(), 1);
        QCOMPARE(dialogs.Take().size(), 0u);
        QCOMPARE(loaded.at(0).at(0).toString(), QStringLiteral("referral.hl7"));
        const GridRows grid = ReadGrid(*form->StringGrid1);
        QCOMPARE(grid.at(0).at(0), std::string("REF_I12"));
        QCOMPARE(grid.at(2).at(0), std::string("PID"));
        QVERIFY(form->Memo1->Text().starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                                "<HL7XML><REF_I12><MSH><MSH.1>|</MSH.1>"));
        QVERIFY(form->Memo1->Text().find("<OBX.5>Chest pain &lt; 3 weeks &amp; \\F\\ ECG "
                                         "normal</OBX.5>") != std::string::npos);
        TMessageWindow* message = OpenMessageWindow(*form);
        QVERIFY(message);
        QCOMPARE(message->windowTitle(), QStringLiteral("Message - referral.hl7"));

        dialogs.files = {At("kept.xml")};
        PressSave(*form);
        QCOMPARE(dialogs.Take().size(), 1u);
        QCOMPARE(ReadBytes(AtBytes("kept.xml")), std::optional<std::string>(form->Memo1->Text()));

        dialogs.files = {At("out")};
        PressSaveEr7(*form);
        std::vector<Met> met = dialogs.Take();
        QCOMPARE(met.size(), 1u);
        QCOMPARE(met[0].title, QStringLiteral("Save Message as Pipe-Delimited HL7"));
        QCOMPARE(met[0].text, QStringLiteral("RFC-77.hl7"));
        QCOMPARE(met[0].filters.value(0), QStringLiteral("HL7 files (*.hl7)"));
        QCOMPARE(ReadBytes(AtBytes("out.hl7")),
                 std::optional<std::string>(
                     "MSH|^~\\&|NORTHVALE|GP|CARDIO|HOSP|20261221093015||REF^I12|RFC-77|P|2.5\r"
                     "PID|1||NV-1^^^NV^MR||Roe^Jane^Q||19700101|F|||1 Elm \\T\\ Co\r"
                     "OBX|1|TX|||Chest pain < 3 weeks & \\F\\ ECG normal\r"));

        // Both saved forms open to the same grid.
        auto other = NewForm();
        QVERIFY(ShowActive(other.get()));
        for (const char* name : {"kept.xml", "out.hl7"}) {
            FilesOf(*other).OpenFile(At(QString::fromLatin1(name)));
            QVERIFY2(ReadGrid(*other->StringGrid1) == grid, name);
        }
        QCOMPARE(dialogs.Take().size(), 0u);
    }

    // Nothing shown: Ctrl+Shift+E says so and writes nothing.
    void nothingToSaveAsEr7SaysSo() {
        Dialogs dialogs;
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        PressSaveEr7(*form);
        const std::vector<Met> met = dialogs.Take();
        QCOMPARE(met.size(), 1u);
        QVERIFY(!met[0].fileDialog);
        QCOMPARE(met[0].text, QString::fromLatin1(kNothingToExport));
    }

    // A pretty-printed file, as other systems write XML, is read whole.
    void aPrettyPrintedFileOpensWhole() {
        Dialogs dialogs;
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        std::string pretty = SampleLine();
        // Each element on a line of its own, indented after the declaration.
        for (const char* tag : {"<HL7XML>", "<REF_I12>", "<MSH>", "<PID>", "<OBX>", "<AL1>",
                                "</REF_I12>", "</HL7XML>"}) {
            const std::size_t at = pretty.find(tag);
            QVERIFY(at != std::string::npos);
            pretty.insert(at, "\n  ");
        }
        WriteBytes(AtBytes("pretty.xml"), pretty + "\n");
        auto plain = NewForm();
        WriteBytes(AtBytes("line.xml"), SampleLine() + "\n");
        FilesOf(*plain).OpenFile(At("line.xml"));
        FilesOf(*form).OpenFile(At("pretty.xml"));
        QCOMPARE(dialogs.Take().size(), 0u);
        QCOMPARE(ReadGrid(*form->StringGrid1), ReadGrid(*plain->StringGrid1));
        QCOMPARE(form->Memo1->Text(), pretty + "\n");
        QCOMPARE(FilesOf(*form).Kept(), std::optional<std::string>(pretty + "\n"));
    }

    // A file of several messages asks which one to show: a row each with its
    // number, type, time sent, control ID and patient, the first selected;
    // Enter shows the chosen one, and the Message window says which.
    void aFileOfSeveralMessagesAsksWhichToShow() {
        Dialogs dialogs;
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        const std::string batch =
            "FHS|^~\\&\rBHS|^~\\&\r"
            "MSH|^~\\&|||||20261221093015||REF^I12|M-1|P|2.5\rPID|1||A||Roe^Jane^Q\r"
            "MSH|^~\\&|||||202612211000||REF^I12|M-2|P|2.5\rPID|1||B||Doe^John\r"
            "MSH|^~\\&|||||2026||ADT^A04|M-3|P|2.5\rPID|1||C||Smith\r"
            "BTS|3\rFTS|1\r";
        WriteBytes(AtBytes("batch.hl7"), batch);
        dialogs.choices = {1};
        dialogs.files = {At("batch.hl7")};
        PressOpen(*form);
        std::vector<Met> met = dialogs.Take();
        QCOMPARE(met.size(), 2u);
        QCOMPARE(met[1].title, QStringLiteral("Choose a Message - batch.hl7"));
        QCOMPARE(met[1].selected, 0);
        const std::vector<QStringList> rows = {
            {"1", "REF^I12", "2026-12-21 09:30:15", "M-1", "Roe, Jane Q"},
            {"2", "REF^I12", "2026-12-21 10:00", "M-2", "Doe, John"},
            {"3", "ADT^A04", "2026", "M-3", "Smith"},
        };
        QCOMPARE(met[1].rows, rows);
        QCOMPARE(ReadGrid(*form->StringGrid1).at(0).at(0), std::string("REF_I12"));
        QCOMPARE(ReadGrid(*form->StringGrid1).at(2).at(0), std::string("PID"));
        QCOMPARE(ReadGrid(*form->StringGrid1).at(2).at(3), std::string("Doe^John"));
        QVERIFY(form->Memo1->Text().find("<MSH.10>M-2</MSH.10>") != std::string::npos);
        TMessageWindow* message = OpenMessageWindow(*form);
        QVERIFY(message);
        QCOMPARE(message->windowTitle(), QStringLiteral("Message - batch.hl7 (2 of 3)"));

        // Escape shows none, and nothing changes.
        const std::optional<std::string> kept = FilesOf(*form).Kept();
        dialogs.choices = {-1};
        FilesOf(*form).OpenFile(At("batch.hl7"));
        QCOMPARE(dialogs.Take().size(), 1u);
        QCOMPARE(FilesOf(*form).Kept(), kept);
        QCOMPARE(message->windowTitle(), QStringLiteral("Message - batch.hl7 (2 of 3)"));

        // Lines of one-line documents: one that does not parse is listed with why.
        WriteBytes(AtBytes("lines.xml"), SampleLine() + "\n<HL7XML><REF_I12></HL7XML>\n" +
                                             SampleLine("referral-latin1.xml") + "\n");
        dialogs.choices = {2};
        FilesOf(*form).OpenFile(At("lines.xml"));
        met = dialogs.Take();
        QCOMPARE(met.size(), 1u);
        QCOMPARE(met[0].rows.size(), 3u);
        QCOMPARE(met[0].rows[0].value(4), QStringLiteral("Quellmann, Ilse Marta"));
        QVERIFY2(met[0].rows[1].value(1).startsWith(QStringLiteral("(not readable: ")),
                 qPrintable(met[0].rows[1].value(1)));
        QCOMPARE(met[0].rows[2].value(4), QStringLiteral("Lef\u00e8vre, Ren\u00e9e"));
        QCOMPARE(ReadGrid(*form->StringGrid1).at(2).at(1), std::string("Lef\u00e8vre^Ren\u00e9e"));
        QCOMPARE(FilesOf(*form).Kept(),
                 std::optional<std::string>(SampleLine("referral-latin1.xml")));
        QCOMPARE(message->windowTitle(), QStringLiteral("Message - lines.xml (3 of 3)"));
        // The one that does not parse, chosen all the same: refused with its
        // line as the file numbers it, and nothing changes.
        dialogs.choices = {1};
        Guarded([&] { FilesOf(*form).OpenFile(At("lines.xml")); });
        met = dialogs.Take();
        QCOMPARE(met.size(), 2u);
        QVERIFY2(met[1].text.contains(QStringLiteral("Line: 2")), qPrintable(met[1].text));
        QCOMPARE(FilesOf(*form).Kept(),
                 std::optional<std::string>(SampleLine("referral-latin1.xml")));
        QCOMPARE(message->windowTitle(), QStringLiteral("Message - lines.xml (3 of 3)"));

        // One document holding two message elements: each shown on its own.
        WriteBytes(AtBytes("two.xml"), SampleBytes("referral-two-messages.xml"));
        dialogs.choices = {0};
        FilesOf(*form).OpenFile(At("two.xml"));
        met = dialogs.Take();
        QCOMPARE(met.size(), 1u);
        QCOMPARE(met[0].rows.size(), 2u);
        QVERIFY(met[0].rows[1].value(4).startsWith(QStringLiteral("Brandauer")));
        QCOMPARE(ReadGrid(*form->StringGrid1).at(2).at(1), std::string("Quellmann^Ilse^Marta"));
        QCOMPARE(message->windowTitle(), QStringLiteral("Message - two.xml (1 of 2)"));
    }

    // A file manager names a file by its bytes, percent-encoded in the URL,
    // Ctrl+Shift+S saves the de-identified copy of the message shown, from
    // the main window and the Message window, through the same dialog and
    // save as Ctrl+S; Ctrl+S still saves the original.
    void aDeidentifiedCopyIsSaved() {
        const std::string original =
            "<HL7XML><REF_I12><MSH><MSH.1>|</MSH.1><MSH.2>^~\\&amp;</MSH.2><MSH.10>RFC/7 a"
            "</MSH.10></MSH><PID><PID.5>O&apos;Quellmann^Ilse</PID.5><PID.7>19700315</PID.7>"
            "<PID.8>F</PID.8></PID></REF_I12></HL7XML>";
        const std::string copy =
            "<HL7XML><REF_I12><MSH><MSH.1>|</MSH.1><MSH.2>^~\\&amp;</MSH.2><MSH.10>RFC/7 a"
            "</MSH.10></MSH><PID><PID.5>***********^****</PID.5><PID.7>1970</PID.7>"
            "<PID.8>F</PID.8></PID></REF_I12></HL7XML>";
        WriteBytes(AtBytes("in.xml"), original + "\r\n");
        Dialogs dialogs;
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        dialogs.files = {At("in.xml")};
        PressOpen(*form);
        QCOMPARE(dialogs.Take().size(), 1u);
        const GridRows shown = ReadGrid(*form->StringGrid1);

        dialogs.files = {At("copy.xml")};
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        QTest::keyClick(form.get(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        std::vector<Met> met = dialogs.Take();
        QCOMPARE(met.size(), 1u);
        QVERIFY(met[0].fileDialog);
        QCOMPARE(met[0].title, QStringLiteral("Save De-identified Copy"));
        QCOMPARE(met[0].text, QStringLiteral("RFC_7_a_deidentified.xml"));
        QCOMPARE(met[0].filters.value(0), QStringLiteral("XML files (*.xml)"));
        QCOMPARE(ReadBytes(AtBytes("copy.xml")), std::optional<std::string>(copy));
        // The window still shows, and Ctrl+S still saves, the original.
        QCOMPARE(ReadGrid(*form->StringGrid1), shown);
        dialogs.files = {At("kept.xml")};
        PressSave(*form);
        QCOMPARE(dialogs.Take().size(), 1u);
        QCOMPARE(ReadBytes(AtBytes("kept.xml")), std::optional<std::string>(original + "\r"));

        // From the Message window, replacing the copy (the dialog asks first).
        WriteBytes(AtBytes("copy.xml"), "<old/>");
        Press(*form, Qt::Key_U);
        QWidget* message = form->findChild<TMessageLink*>()->Window();
        QVERIFY(message);
        QVERIFY(QTest::qWaitForWindowActive(message));
        dialogs.files = {At("copy.xml")};
        dialogs.replies = {true};
        QTest::keyClick(message, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        met = dialogs.Take();
        QCOMPARE(met.size(), 2u);
        QCOMPARE(met[0].title, QStringLiteral("Save De-identified Copy"));
        QCOMPARE(ReadBytes(AtBytes("copy.xml")), std::optional<std::string>(copy));

        // With the patient hidden in the windows: Ctrl+S still saves the
        // message as it came, Ctrl+Shift+S the copy.
        Press(*form, Qt::Key_H);
        QVERIFY(form->PatientHidden());
        QCOMPARE(ReadGrid(*form->StringGrid1).at(2).at(1), std::string("***********^****"));
        dialogs.files = {At("kept-hidden.xml")};
        PressSave(*form);
        QCOMPARE(dialogs.Take().size(), 1u);
        QCOMPARE(ReadBytes(AtBytes("kept-hidden.xml")),
                 std::optional<std::string>(original + "\r"));
        dialogs.files = {At("copy-hidden.xml")};
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        QTest::keyClick(form.get(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(dialogs.Take().size(), 1u);
        QCOMPARE(ReadBytes(AtBytes("copy-hidden.xml")), std::optional<std::string>(copy));
    }

    // What Ctrl+Shift+S refuses, said before any dialog, with nothing written:
    // no message yet (also after a file that is not XML, which is not shown),
    // one in an encoding the copy cannot be made in; and a save that fails,
    // as Ctrl+S says it.
    void aDeidentifiedCopyIsRefusedWithItsReason() {
        Dialogs dialogs;
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        const auto pressCopy = [&] {
            form->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(form.get()));
            QTest::keyClick(form.get(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        };
        pressCopy();
        std::vector<Met> met = dialogs.Take();
        QCOMPARE(met.size(), 1u);
        QCOMPARE(met[0].text, QString::fromLatin1(kNothingToSave));

        const struct {
            const char* name;
            std::string bytes;
            QString said;
            QMessageBox::Icon icon;
        } rows[] = {
            {"not XML", "<HL7XML><REF_I12>", QString::fromLatin1(kNothingToSave),
             QMessageBox::NoIcon},
            {"Shift_JIS",
             "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><HL7XML><REF_I12><MSH><MSH.1>|"
             "</MSH.1></MSH></REF_I12></HL7XML>",
             QStringLiteral("A de-identified copy cannot be made of a document in Shift_JIS: only "
                            "UTF-8, US-ASCII, ISO-8859 and windows-125x documents can be "
                            "rewritten character for character."),
             QMessageBox::Critical},
        };
        for (const auto& row : rows) {
            WriteBytes(AtBytes("in.xml"), row.bytes);
            dialogs.files = {At("in.xml")};
            PressOpen(*form);
            dialogs.Take(); // the parse error, for the line that is not XML
            pressCopy();
            met = dialogs.Take();
            QVERIFY2(met.size() == 1u, row.name);
            QVERIFY2(!met[0].fileDialog, row.name);
            QCOMPARE(met[0].text, row.said);
            QCOMPARE(met[0].icon, row.icon);
        }

        WriteBytes(AtBytes("in.xml"), SampleLine());
        dialogs.files = {At("in.xml")};
        PressOpen(*form);
        QCOMPARE(dialogs.Take().size(), 1u);
        WriteBytes(AtBytes("locked.xml"), "<old/>");
        QVERIFY(::chmod(AtBytes("locked.xml").c_str(), 0444) == 0);
        dialogs.files = {At("locked.xml")};
        dialogs.replies = {true};
        pressCopy();
        met = dialogs.Take();
        QCOMPARE(met.size(), 3u);
        QCOMPARE(met[2].icon, QMessageBox::Critical);
        QCOMPARE(met[2].text, QStringLiteral("Cannot save file ") + At("locked.xml") +
                                  QStringLiteral(": the file is read-only."));
        QCOMPARE(ReadBytes(AtBytes("locked.xml")), std::optional<std::string>("<old/>"));
        QCOMPARE(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{QStringLiteral("in.xml"), QStringLiteral("locked.xml")}));
    }

    // whether or not they are valid UTF-8.
    void aFileNamedInAnyBytesOpens() {
        Dialogs dialogs;
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        QSignalSpy loaded(form.get(), &TForm1::DocumentLoaded);
        const std::string folder = dir_.path().toStdString();
        WriteBytes(folder + "/caf\xE9 #1.xml", SampleLine() + "\n");
        const QUrl url =
            QUrl::fromEncoded("file://" + QByteArray::fromStdString(folder).toPercentEncoding("/") +
                              "/caf%E9%20%231.xml");
        QVERIFY(url.isValid());
        QVERIFY(DropUrls(form->StringGrid1, {url}));
        QTRY_COMPARE(loaded.size(), 1);
        QCOMPARE(form->Memo1->Text(), SampleLine());
        QCOMPARE(dialogs.Take().size(), 0u);
        // Each caption shows the name as well as it decodes.
        QCOMPARE(loaded.at(0).at(0).toString(), QStringLiteral("caf\uFFFD #1.xml"));
    }
};

int main(int argc, char** argv) {
    // The full disk is a tmpfs in a mount namespace of this process alone,
    // entered while the process has one thread.
    if (::unshare(CLONE_NEWNS) != 0) {
        g_noMountNamespace = std::string("no private mount namespace: ") + std::strerror(errno);
    } else if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        g_noMountNamespace = std::string("cannot make mounts private: ") + std::strerror(errno);
    }
    PrepareProcessEnvironment();
    qputenv("XDG_STATE_HOME", TestStateHome().path().toUtf8());
    TApplication app(argc, argv);
    MessageFilesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "message_files_test.moc"
