// SPDX-License-Identifier: Apache-2.0
// The Compare window driven as a user drives it: a referral opened, Ctrl+D,
// the file dialog answered (or cancelled, and the earlier referral offered),
// the table read, "Only differences" switched off, a row selected with the
// Message window open, Ctrl+C, and the refusals.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <deque>
#include <string>
#include <vector>

#include "shell/Client_unit.h"
#include "shell/compare_window.h"
#include "shell/guarded.h"
#include "shell/message_chooser.h"
#include "shell/message_files.h"
#include "shell/message_window.h"
#include "tests/shell/form_test_support.h"
#include "tests/shell/shell_test_support.h"

namespace {

// A modal widget as the user met it: a file dialog's title, or a box's text.
struct Met {
    bool fileDialog = false;
    QString text;
};

// Answers the modal widgets in order: a file dialog takes the next of `files`
// (none left, or empty: cancelled), a Yes/No question the next of `replies`
// (none left: No), the message chooser the next of `choices` (0-based; none
// left: Escape), any other box its only button.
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

private:
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible() || modal == last_)
            return;
        last_ = modal;
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            met.push_back({true, dialog->windowTitle()});
            const QString answer = files.empty() ? QString() : files.front();
            if (!files.empty())
                files.pop_front();
            QTimer::singleShot(0, dialog, [dialog, answer] {
                auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                if (answer.isEmpty() || name == nullptr) {
                    dialog->reject();
                    return;
                }
                name->setText(answer);
                static_cast<QDialog*>(dialog)->accept();
            });
            return;
        }
        if (auto* chooser = qobject_cast<TMessageChooser*>(modal)) {
            met.push_back({false, chooser->windowTitle()});
            const int choice = choices.empty() ? -1 : choices.front();
            if (!choices.empty())
                choices.pop_front();
            QTableWidget* table = chooser->Table();
            QTimer::singleShot(0, chooser, [table, choice] {
                if (choice < 0) {
                    QTest::keyClick(table, Qt::Key_Escape);
                    return;
                }
                for (int r = table->currentRow(); r < choice; ++r)
                    QTest::keyClick(table, Qt::Key_Down);
                QTest::keyClick(table, Qt::Key_Return);
            });
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            met.push_back({false, box->text()});
            QAbstractButton* press = nullptr;
            if (QAbstractButton* yes = box->button(QMessageBox::Yes)) {
                const bool reply = !replies.empty() && replies.front();
                if (!replies.empty())
                    replies.pop_front();
                press = reply ? yes : box->button(QMessageBox::No);
            } else if (!box->buttons().isEmpty()) {
                press = box->buttons().first();
            }
            QTimer::singleShot(0, box, [press, box] {
                if (press != nullptr)
                    press->click();
                else
                    box->reject();
            });
            return;
        }
        met.push_back({false, QStringLiteral("unexpected modal ") + modal->windowTitle()});
        modal->close();
    }

    QTimer timer_;
    QPointer<QWidget> last_;
};

#define MSH_25 "MSH|^~\\&|NV|NORTHVALE|RC|CLINIC|20261221093015||REF^I12^REF_I12|M1|P|2.5"

// A referral in the server's encoding, from its segments (fields split at "|").
std::string Referral(const std::vector<std::string>& segments) {
    std::string xml = "<HL7XML><REF_I12>";
    for (const std::string& segment : segments) {
        std::vector<std::string> fields;
        std::size_t from = 0;
        for (;;) {
            const std::size_t bar = segment.find('|', from);
            fields.push_back(segment.substr(from, bar - from));
            if (bar == std::string::npos)
                break;
            from = bar + 1;
        }
        const std::string& name = fields[0];
        xml += "<" + name + ">";
        const bool msh = name == "MSH";
        if (msh)
            xml += "<MSH.1>|</MSH.1>";
        for (std::size_t i = 1; i < fields.size(); ++i) {
            if (fields[i].empty())
                continue;
            std::string value;
            for (char c : fields[i])
                value += c == '&' ? std::string("&amp;") : c == '\t' ? "&#9;" : std::string(1, c);
            const std::string tag = name + "." + std::to_string(msh ? i + 1 : i);
            xml += "<" + tag + ">" + value + "</" + tag + ">";
        }
        xml += "</" + name + ">";
    }
    return xml + "</REF_I12></HL7XML>\n";
}

const std::vector<std::string> kLeft = {
    MSH_25, "PID|||NV-1^^^NORTHVALE^MR||Quellmann^Ilse||19610402|F", "NTE|1||first", "PV1|1|O"};
const std::vector<std::string> kRight = {
    "MSH|^~\\&|NV|NORTHVALE|RC|CLINIC|20261222101500||REF^I12^REF_I12|M2|P|2.5",
    "PID|||NV-1^^^NORTHVALE^MR||Quellmann^Ilsa||19610402", "NTE|1||first", "NTE|2||tab\there",
    "PV1|1|O"};

using Rows = std::vector<QStringList>;

Rows RowsOf(const TCompareWindow& window) {
    Rows rows;
    const TCompareModel& m = *window.Model();
    for (int r = 0; r < m.rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < m.columnCount(); ++c)
            cells << m.index(r, c).data().toString();
        rows.push_back(cells);
    }
    return rows;
}

TMessageFiles& FilesOf(TForm1& form) {
    return *form.findChild<TMessageFiles*>();
}
TCompareLink& CompareOf(TForm1& form) {
    return *form.findChild<TCompareLink*>();
}

void PressCompare(TForm1& form) {
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(&form, Qt::Key_D, Qt::ControlModifier);
}

} // namespace

namespace QTest {
template <> inline char* toString(const Rows& rows) {
    QString out;
    for (const QStringList& row : rows)
        out += QStringLiteral("\n|") + row.join(u'|') + u'|';
    return qstrdup(out.toUtf8().constData());
}
} // namespace QTest

class CompareWindowTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir_;

    QString Write(const QString& name, const std::string& bytes) {
        QFile file(dir_.filePath(name));
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
                static_cast<qint64>(bytes.size()))
            qFatal("cannot write %s", qPrintable(file.fileName()));
        return file.fileName();
    }
    void Open(TForm1& form, const QString& path) {
        Guarded([&] { FilesOf(form).OpenFile(path); });
    }

private slots:
    void init() {
        ResetHistory();
        QVERIFY(dir_.isValid());
    }

    // The shown referral on the left, the file picked on the right; only the
    // differences, each with its kind in words, MSH-7 and MSH-10 last.
    void comparesTheShownReferralWithAFile() {
        Dialogs dialogs;
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        Open(*form, Write("left.xml", Referral(kLeft)));
        dialogs.files = {Write("right.xml", Referral(kRight))};
        PressCompare(*form);
        QTRY_VERIFY(CompareOf(*form).Window() != nullptr);
        TCompareWindow& window = *CompareOf(*form).Window();
        QTRY_VERIFY(window.isVisible());
        QCOMPARE(dialogs.met.size(), std::size_t(1));
        QVERIFY(dialogs.met[0].fileDialog);
        QCOMPARE(dialogs.met[0].text, QStringLiteral("Compare With"));
        QCOMPARE(window.windowTitle(), QStringLiteral("Compare - left.xml - right.xml"));
        QCOMPARE(window.Summary()->text(),
                 QStringLiteral("3 differences; 2 more expected to differ (MSH-7, MSH-10)"));
        QVERIFY(window.OnlyDifferences()->isChecked());
        const Rows expected = {
            {"PID-5.2", "Given Name", "Ilse", "Ilsa", "changed"},
            {"PID-8", "Administrative Sex", "F", "", "only left"},
            {"NTE(2)", "Notes and Comments", "", "NTE|2||tab\there", "only right"},
            {"MSH-7", "Date/Time Of Message", "20261221093015", "20261222101500",
             "changed, expected to differ"},
            {"MSH-10", "Message Control ID", "M1", "M2", "changed, expected to differ"},
        };
        QCOMPARE(RowsOf(window), expected);
        // Colour besides the words, one per kind.
        const TCompareModel& m = *window.Model();
        const auto colour = [&](int row) {
            return m.index(row, TCompareModel::KindColumn).data(Qt::BackgroundRole);
        };
        for (int r = 0; r < m.rowCount(); ++r)
            QVERIFY2(colour(r).isValid(), qPrintable(QString::number(r)));
        QVERIFY(colour(0) != colour(1));
        QVERIFY(colour(1) != colour(2));
        QVERIFY(colour(0) != colour(3));
    }

    // Off, every field is listed, the equal ones plain and said to be equal;
    // on again, the differences only.
    void onlyDifferencesOffListsEveryField() {
        Dialogs dialogs;
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        Open(*form, Write("left.xml", Referral(kLeft)));
        dialogs.files = {Write("right.xml", Referral(kRight))};
        PressCompare(*form);
        QTRY_VERIFY(CompareOf(*form).Window() != nullptr);
        TCompareWindow& window = *CompareOf(*form).Window();
        const Rows differences = RowsOf(window);
        window.OnlyDifferences()->click();
        QVERIFY(!window.OnlyDifferences()->isChecked());
        const Rows all = RowsOf(window);
        const Rows start(all.begin(), all.begin() + 3);
        const Rows firstThree = {
            {"MSH-1", "Field Separator", "|", "|", "equal"},
            {"MSH-2", "Encoding Characters", "^~\\&", "^~\\&", "equal"},
            {"MSH-3", "Sending Application", "NV", "NV", "equal"},
        };
        QCOMPARE(start, firstThree);
        const TCompareModel& m = *window.Model();
        int equal = 0;
        for (int r = 0; r < m.rowCount(); ++r) {
            const bool isEqual = all[static_cast<std::size_t>(r)][4] == QLatin1String("equal");
            equal += isEqual;
            QCOMPARE(m.index(r, TCompareModel::LeftColumn).data(Qt::BackgroundRole).isValid(),
                     !isEqual);
        }
        // MSH-1 .. MSH-6, MSH-9, MSH-11, MSH-12, PID-3, PID-5 (its first component
        // differs not: the field has a difference, so it is not equal), PID-7,
        // NTE(1)-1, NTE(1)-3, PV1-1, PV1-2.
        QCOMPARE(equal, 15);
        QCOMPARE(all.size(), std::size_t(equal) + differences.size());
        window.OnlyDifferences()->click();
        QCOMPARE(RowsOf(window), differences);
        QCOMPARE(window.Summary()->text(),
                 QStringLiteral("3 differences; 2 more expected to differ (MSH-7, MSH-10)"));
    }

    // Cancelled, the dialog leads to the referral shown before this one, when
    // there is one and the user says yes.
    void offersTheReferralShownBefore() {
        Dialogs dialogs;
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        Open(*form, Write("first.xml", Referral(kLeft)));
        // Only one shown: nothing to offer, the cancel ends it.
        PressCompare(*form);
        QTRY_COMPARE(dialogs.met.size(), std::size_t(1));
        QTest::qWait(50);
        QCOMPARE(dialogs.met.size(), std::size_t(1));
        QVERIFY(CompareOf(*form).Window() == nullptr);

        Open(*form, Write("second.xml", Referral(kRight)));
        dialogs.replies = {false};
        PressCompare(*form);
        QTRY_COMPARE(dialogs.met.size(), std::size_t(3));
        QVERIFY(!dialogs.met[2].fileDialog);
        QCOMPARE(dialogs.met[2].text,
                 QStringLiteral(
                     "No file was picked. Compare with the referral shown before, first.xml?"));
        QTest::qWait(50);
        QVERIFY(CompareOf(*form).Window() == nullptr);

        dialogs.replies = {true};
        PressCompare(*form);
        QTRY_VERIFY(CompareOf(*form).Window() != nullptr);
        TCompareWindow& window = *CompareOf(*form).Window();
        QCOMPARE(window.windowTitle(), QStringLiteral("Compare - second.xml - first.xml"));
        QCOMPARE(RowsOf(window).at(0),
                 (QStringList{"PID-5.2", "Given Name", "Ilsa", "Ilse", "changed"}));
        QCOMPARE(RowsOf(window).at(1),
                 (QStringList{"PID-8", "Administrative Sex", "", "F", "only right"}));
    }

    // A file of several documents asks which one, as Ctrl+O does, and the
    // title says which was taken; a cancelled chooser compares nothing.
    void aFileOfSeveralAsksWhichOne() {
        Dialogs dialogs;
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        Open(*form, Write("left.xml", Referral(kLeft)));
        const QString several = Write("several.xml", Referral(kLeft) + Referral(kRight));
        dialogs.files = {several};
        PressCompare(*form);
        QTRY_COMPARE(dialogs.met.size(), std::size_t(2));
        QCOMPARE(dialogs.met[1].text, QStringLiteral("Choose a Message - several.xml"));
        QTest::qWait(50);
        QVERIFY(CompareOf(*form).Window() == nullptr);

        dialogs.files = {several};
        dialogs.choices = {1};
        PressCompare(*form);
        QTRY_VERIFY(CompareOf(*form).Window() != nullptr);
        TCompareWindow& window = *CompareOf(*form).Window();
        QCOMPARE(window.windowTitle(), QStringLiteral("Compare - left.xml - several.xml (2 of 2)"));
        QCOMPARE(RowsOf(window).at(0),
                 (QStringList{"PID-5.2", "Given Name", "Ilse", "Ilsa", "changed"}));

        // One that does not parse is refused with its line in the file.
        dialogs.met.clear();
        dialogs.files = {
            Write("broken-second.xml", Referral(kLeft) + "<HL7XML><REF_I12></HL7XML>\n")};
        dialogs.choices = {1};
        PressCompare(*form);
        QTRY_COMPARE(dialogs.met.size(), std::size_t(3));
        QVERIFY2(dialogs.met[2].text.contains(QStringLiteral("Line: 2")),
                 qPrintable(dialogs.met[2].text));
        QCOMPARE(window.windowTitle(), QStringLiteral("Compare - left.xml - several.xml (2 of 2)"));
    }

    // A row selects its field in the Message window while the left side is
    // the referral shown there; once another is shown, the row selects nothing.
    void aRowSelectsItsFieldInTheMessageWindow() {
        Dialogs dialogs;
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        Open(*form, Write("left.xml", Referral(kLeft)));
        auto* message = form->findChild<TMessageLink*>();
        QVERIFY(message != nullptr);
        message->Open();
        QTRY_VERIFY(message->Window() != nullptr && message->Window()->isVisible());
        TMessageWindow& tree = *message->Window();
        dialogs.files = {Write("right.xml", Referral(kRight))};
        PressCompare(*form);
        QTRY_VERIFY(CompareOf(*form).Window() != nullptr);
        TCompareWindow& window = *CompareOf(*form).Window();

        const auto nodeOfRow = [&](int row) { return window.Model()->At(row)->leftElement; };
        const auto treeAt = [&](const IXMLNode* node) {
            return tree.Model()->IndexForPath(tree.Model()->PathOf(node));
        };
        window.Table()->setCurrentIndex(window.Model()->index(1, 0)); // PID-8
        QVERIFY(nodeOfRow(1) != nullptr);
        QCOMPARE(nodeOfRow(1)->NodeName(), std::string("PID.8"));
        QCOMPARE(tree.Tree()->currentIndex(), treeAt(nodeOfRow(1)));
        window.Table()->setCurrentIndex(window.Model()->index(0, 0)); // PID-5.2
        QCOMPARE(tree.Tree()->currentIndex(), treeAt(nodeOfRow(0)));

        // The left keeps its document; the Message window moves on to the new one.
        Open(*form, Write("other.xml", Referral(kRight)));
        const QModelIndex shownNow = tree.Tree()->currentIndex();
        window.Table()->setCurrentIndex(window.Model()->index(1, 0));
        QCOMPARE(tree.Tree()->currentIndex(), shownNow);
        QCOMPARE(RowsOf(window).at(1),
                 (QStringList{"PID-8", "Administrative Sex", "F", "", "only left"}));
    }

    // Ctrl+C: the selected rows, a header row first, whole values, a tab in a
    // value quoted.
    void copiesTheSelectedRows() {
        Dialogs dialogs;
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        Open(*form, Write("left.xml", Referral(kLeft)));
        dialogs.files = {Write("right.xml", Referral(kRight))};
        PressCompare(*form);
        QTRY_VERIFY(CompareOf(*form).Window() != nullptr);
        TCompareWindow& window = *CompareOf(*form).Window();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        window.Table()->setFocus();
        window.Table()->clearSelection();
        window.Table()->selectionModel()->select(
            window.Model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        window.Table()->selectionModel()->select(
            window.Model()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QTest::keyClick(window.Table(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(
            QGuiApplication::clipboard()->text(),
            QStringLiteral("Place\tHL7 name\tLeft\tRight\tKind\n"
                           "PID-5.2\tGiven Name\tIlse\tIlsa\tchanged\n"
                           "NTE(2)\tNotes and Comments\t\t\"NTE|2||tab\there\"\tonly right\n"));
        // Nothing selected: the clipboard stays.
        window.Table()->clearSelection();
        QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
        QTest::keyClick(window.Table(), Qt::Key_Insert, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
    }

    // Refusals say why and open nothing: no referral shown, a file that
    // cannot be read, one that is not XML.
    void refusals() {
        Dialogs dialogs;
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        PressCompare(*form);
        QTRY_COMPARE(dialogs.met.size(), std::size_t(1));
        QCOMPARE(dialogs.met[0].text, QString::fromLatin1(kNothingToCompare));

        Open(*form, Write("left.xml", Referral(kLeft)));
        const QString missing = dir_.filePath(QStringLiteral("missing.xml"));
        dialogs.files = {missing, QString()};
        PressCompare(*form);
        // The dialog itself refuses a name that is not there: cancelled then.
        QTRY_VERIFY(dialogs.met.size() >= 2);
        QTest::qWait(100);
        QVERIFY(CompareOf(*form).Window() == nullptr);

        dialogs.met.clear();
        dialogs.files = {Write("broken.xml", "<HL7XML><REF_I12></HL7XML>\n")};
        PressCompare(*form);
        QTRY_COMPARE(dialogs.met.size(), std::size_t(2));
        QVERIFY(!dialogs.met[1].fileDialog);
        QVERIFY2(dialogs.met[1].text.contains(QStringLiteral("Opening and ending tag mismatch")),
                 qPrintable(dialogs.met[1].text));
        QVERIFY(CompareOf(*form).Window() == nullptr);
    }

    // A file refused by Ctrl+O leaves the referral shown, and that is the one
    // compared.
    void comparesWhatTheGridShowsAfterARefusedOpen() {
        Dialogs dialogs;
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        Open(*form, Write("left.xml", Referral(kLeft)));
        Open(*form, Write("broken.xml", "<HL7XML><REF_I12></HL7XML>\n"));
        QTRY_COMPARE(dialogs.met.size(), std::size_t(1));
        QVERIFY(form->XMLDocument1->IsEmptyDoc());
        dialogs.files = {Write("right.xml", Referral(kRight))};
        PressCompare(*form);
        QTRY_VERIFY(CompareOf(*form).Window() != nullptr);
        TCompareWindow& window = *CompareOf(*form).Window();
        QCOMPARE(window.windowTitle(), QStringLiteral("Compare - left.xml - right.xml"));
        QCOMPARE(RowsOf(window).at(0),
                 (QStringList{"PID-5.2", "Given Name", "Ilse", "Ilsa", "changed"}));
    }

    // Each side passes through the presenter before it is shown (the hidden
    // patient's view gives its own document there); Present() shows the
    // comparison again through the presenter now set.
    void sidesPassThroughThePresenter() {
        Dialogs dialogs;
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        Open(*form, Write("left.xml", Referral(kLeft)));
        dialogs.files = {Write("right.xml", Referral(kRight))};
        PressCompare(*form);
        QTRY_VERIFY(CompareOf(*form).Window() != nullptr);
        TCompareWindow& window = *CompareOf(*form).Window();
        const Rows asLoaded = RowsOf(window);

        // A presenter that shows the left document on both sides.
        TCompareLink& link = CompareOf(*form);
        const TCompareSide left = window.Left();
        link.SetPresenter([left](const TCompareSide& side) {
            TCompareSide shown = left;
            shown.name = side.name;
            return shown;
        });
        link.Present();
        QCOMPARE(window.windowTitle(), QStringLiteral("Compare - left.xml - right.xml"));
        QCOMPARE(window.Summary()->text(), QStringLiteral("No differences"));
        QCOMPARE(RowsOf(window), Rows());
        link.SetPresenter({});
        link.Present();
        QCOMPARE(RowsOf(window), asLoaded);
    }

    // Closed, the window goes (with both documents); Ctrl+D makes a new one.
    void closedItGoesAndComesBack() {
        Dialogs dialogs;
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        Open(*form, Write("left.xml", Referral(kLeft)));
        dialogs.files = {Write("right.xml", Referral(kRight))};
        PressCompare(*form);
        QTRY_VERIFY(CompareOf(*form).Window() != nullptr);
        CompareOf(*form).Window()->close();
        QTRY_VERIFY(CompareOf(*form).Window() == nullptr);
        dialogs.files = {Write("right.xml", Referral(kRight))};
        PressCompare(*form);
        QTRY_VERIFY(CompareOf(*form).Window() != nullptr);
        QCOMPARE(RowsOf(*CompareOf(*form).Window()).size(), std::size_t(5));
    }

    // The window goes with the main window.
    void closesWithTheMainWindow() {
        Dialogs dialogs;
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        Open(*form, Write("left.xml", Referral(kLeft)));
        dialogs.files = {Write("right.xml", Referral(kRight))};
        PressCompare(*form);
        QTRY_VERIFY(CompareOf(*form).Window() != nullptr);
        QPointer<TCompareWindow> window = CompareOf(*form).Window();
        QTRY_VERIFY(window->isVisible());
        form->close();
        QTRY_VERIFY(!window || !window->isVisible());
    }
};

REFERRAL_QTEST_MAIN(CompareWindowTest)
#include "compare_window_test.moc"
